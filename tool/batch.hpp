// The forms that crop many pictures in one call:
//
//   brisel --to TEMPLATE [rectangle options] [output options] INFILE...
//   brisel --batch FILE        (FILE "-": the standard input)
//
// --to crops every INFILE the same way into the name TEMPLATE gives it ({stem}, {dir}); --batch
// runs the brisel command lines FILE lists, one a line, each read as a line of a response file is
// (environment references expanded, words split, blank and comment lines skipped): a crop in the
// classic form, with --grid or --rects, or a --to line with its inputs.
//
// Every job (one input picture) is planned before any starts: a line that does not parse, a job
// on a standard stream, and two jobs that would write the same file (or one that would write what
// another reads) refuse the whole run, and nothing is written. The jobs then run in processes of
// their own (jobs.hpp), as many at once as --jobs says (default: every core the process may use);
// each job's messages are printed whole when it ends, every line prefixed with its input's name,
// and a failed job is named with how it ended. One failing job stops no other. A summary line
// ends the run on standard error; the exit code is 0 when every job succeeded, 1 otherwise.
#ifndef BRISEL_BATCH_HPP
#define BRISEL_BATCH_HPP

namespace brisel {

// Runs the command line (argv[0] is the program) when it is one of these forms and returns its
// exit code; -1 when it is not (a parse of kListTemplate that fails or has neither --to nor
// --batch), with the error state cleared.
int RunManyPictures(int argc, char** argv);

}  // namespace brisel

#endif  // BRISEL_BATCH_HPP
