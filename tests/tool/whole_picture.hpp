// The crop tool as it ran before it streamed rows: load the whole picture, check the rectangle,
// crop in place, save. The streamed tool must agree with it on every input and command line, byte
// for byte and message for message; the tests run both in process.
#ifndef TARSIO_TESTS_TOOL_WHOLE_PICTURE_HPP
#define TARSIO_TESTS_TOOL_WHOLE_PICTURE_HPP

namespace tarsio::test::tool {

// As RunBrisel: parses argv (argv[0] is the program), prints through TK_printf, returns the exit
// code.
int RunWholePicture(int argc, char** argv);

}  // namespace tarsio::test::tool

#endif  // TARSIO_TESTS_TOOL_WHOLE_PICTURE_HPP
