// The crop tool's whole run, apart from the process around it, so that tests can run it in
// process beside the picture functions it must agree with.
#ifndef BRISEL_BRISEL_H
#define BRISEL_BRISEL_H

// Parses the command line (argv[0] is the program), crops and writes the picture, prints what the
// run has to say through TK_printf and returns the exit code: 0 on success, 1 on every failure.
// The library may end the process itself on the failures it ends it for (an assertion, a
// duplicate chunk in a QIM file).
int RunBrisel(int argc, char** argv);

#endif  // BRISEL_BRISEL_H
