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

#include "tarsio/argparse.h"

namespace brisel {

// Whether a parse (of either template) asks for one of these forms: --to or --batch.
bool AsksForManyPictures(const ArgValue* values);

// Runs the form a parse of kListTemplate asks for; returns the exit code.
int RunManyPictures(const ArgValue* values);

}  // namespace brisel

#endif  // BRISEL_BATCH_HPP
