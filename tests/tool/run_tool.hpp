// Running the built crop tool as a user runs it, in a directory of its own, with its standard
// output and error kept apart: for the tests of tests/tool/.
#ifndef TARSIO_TESTS_TOOL_RUN_TOOL_HPP
#define TARSIO_TESTS_TOOL_RUN_TOOL_HPP

#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "test_support.hpp"

namespace tarsio::test::tool {

struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output, as text
  std::string errors;  // standard error, as text
  Bytes bytes;         // standard output, as bytes
};

// Runs `program` with `args` in `dir`, its standard input read from the file `input` there when
// one is named, and captures its standard output and standard error apart.
inline Outcome run_in(const std::filesystem::path& dir, const std::string& program,
                      const std::vector<std::string>& args, const std::string& input = "") {
  tarsio::test::ProgramStreams streams;
  if (!input.empty()) streams.input = (dir / input).string();
  streams.output = (dir / ".brisel-output").string();
  streams.errors = (dir / ".brisel-errors").string();
  Outcome run;
  run.exit_code = tarsio::test::run_program(program, args, dir, streams);
  if (run.exit_code < 0) return run;
  // Read as text: a Windows program's standard output ends its lines with CR LF.
  run.output = tarsio::test::read_text_file(streams.output);
  run.errors = tarsio::test::read_text_file(streams.errors);
  run.bytes = read_file(streams.output);
  std::filesystem::remove(streams.output);
  std::filesystem::remove(streams.errors);
  return run;
}

inline Outcome brisel(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const std::string& input = "") {
  return run_in(dir, BRISEL_PATH, args, input);
}

}  // namespace tarsio::test::tool

#endif  // TARSIO_TESTS_TOOL_RUN_TOOL_HPP
