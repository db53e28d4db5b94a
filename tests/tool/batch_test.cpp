// Many pictures in one call of the built brisel: --to and --batch, jobs that fail or end their
// process among good ones, runs refused before any job starts, the number of jobs at once, the
// progress line, and a list run through GNU parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pictures.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsio::test::tool;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;
namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

Outcome run_in(const fs::path& dir, const std::string& program,
               const std::vector<std::string>& args, const std::string& input = "") {
  tarsio::test::ProgramStreams streams;
  if (!input.empty()) streams.input = (dir / input).string();
  streams.output = (dir / ".brisel-output").string();
  streams.errors = (dir / ".brisel-errors").string();
  Outcome run;
  run.exit_code = tarsio::test::run_program(program, args, dir, streams);
  if (run.exit_code < 0) return run;
  run.output = tarsio::test::read_text_file(streams.output);
  run.errors = tarsio::test::read_text_file(streams.errors);
  fs::remove(streams.output);
  fs::remove(streams.errors);
  return run;
}

// Whether `text` ends with the summary line of `done` and `failed` jobs, alone on its line:
// "brisel: 3 done, 1 failed in 0.04 s".
bool ends_with_summary(const std::string& text, int done, int failed) {
  const std::string head =
      "brisel: " + std::to_string(done) + " done, " + std::to_string(failed) + " failed in ";
  size_t at = text.rfind(head);
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r')) {
    return false;
  }
  std::string rest = text.substr(at + head.size());  // "0.04 s\n"
  size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
    ++digits;
  return digits > 0 && rest.size() == digits + 6 && rest[digits] == '.' &&
         std::isdigit(static_cast<unsigned char>(rest[digits + 1])) &&
         std::isdigit(static_cast<unsigned char>(rest[digits + 2])) &&
         rest.substr(digits + 3) == " s\n";
}

// Whether the progress line in `text` was cleared at its end: blanks between two carriage returns.
bool ends_cleared(const std::string& text) {
  if (text.size() < 3 || text.back() != '\r') return false;
  size_t before_blanks = text.find_last_not_of(' ', text.size() - 2);
  return before_blanks != std::string::npos && before_blanks < text.size() - 2 &&
         text[before_blanks] == '\r';
}

// Whether `text`, standard error of a run, is its progress line and the summary of `done` jobs:
// the line first drawn as `first` (after a carriage return), redrawn on that line (no line break),
// cleared at the end (blanks between two carriage returns), then the summary, alone on its line.
bool shown_and_cleared(const std::string& text, const std::string& first, int done) {
  if (!ends_with_summary(text, done, 0)) return false;
  const std::string progress = text.substr(0, text.rfind("brisel: " + std::to_string(done)));
  if (progress.rfind("\r" + first, 0) != 0 || progress.find('\n') != std::string::npos) {
    return false;
  }
  return ends_cleared(progress);
}

// Whether the lines of each job (those that begin with the same "name: ") stand together.
bool jobs_do_not_interleave(const std::string& text) {
  std::vector<std::string> labels;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    labels.push_back(line.substr(0, line.find(": ")));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::vector<std::string> seen;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0 && labels[i] == labels[i - 1]) continue;
    if (std::find(seen.begin(), seen.end(), labels[i]) != seen.end()) return false;
    seen.push_back(labels[i]);
  }
  return true;
}

// The test pictures: a different size each, so that a file written from the wrong input shows.
struct Picture {
  std::string name;
  int width, height;
};
const Picture kPictures[] = {{"a.tga", 20, 10}, {"b.tga", 21, 11}, {"sub/c.tga", 22, 12}};

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "sub");
    fs::create_directories(dir_.path() / "out");
    for (const Picture& p : kPictures)
      write_file(dir_.file(p.name), make_tga(p.width, p.height));
  }
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_in(dir_.path(), BRISEL_PATH, args, input);
  }
  Bytes output(const std::string& name) { return read_file(dir_.file(name)); }
  // Every file below the directory, as relative names.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file())
        names.push_back(fs::relative(entry.path(), dir_.path()).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The raw RGB the crop at (x, y) to the far corner makes of the picture named.
  static Bytes cropped(const std::string& input, int x, int y) {
    for (const Picture& p : kPictures) {
      if (p.name == input) return rgb_bytes(opaque_pixel, x, y, p.width - x, p.height - y);
    }
    ADD_FAILURE() << "no picture " << input;
    return {};
  }

  TempDir dir_;
};

TEST_F(BatchTest, ToNamesEveryInputByItsStemAndFolder) {
  struct Case {
    std::string name_template;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;  // one per input, in the same order
  };
  const Case kCases[] = {
      {"out/{stem}.rgb", {"a.tga", "sub/c.tga"}, {"out/a.rgb", "out/c.rgb"}},
      {"{dir}/{stem}_crop.rgb", {"a.tga", "sub/c.tga"}, {"a_crop.rgb", "sub/c_crop.rgb"}},
      // A format before the template's name or the input's, and braces written doubled.
      {"rgb:out/{{{stem}}}.dat", {"b.tga", "tga:sub/c.tga"}, {"out/{b}.dat", "out/{c}.dat"}},
      {"out/{dir}_{stem}.rgb", {"b.tga"}, {"out/._b.rgb"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name_template);
    std::vector<std::string> args = {"--to", c.name_template};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    args.insert(args.end(), {"-X2", "-Y1"});
    Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(ends_with_summary(r.errors, static_cast<int>(c.inputs.size()), 0)) << r.errors;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      std::string input = c.inputs[i].substr(c.inputs[i].find(':') + 1);
      EXPECT_EQ(output(c.outputs[i]), cropped(input, 2, 1)) << c.outputs[i];
      fs::remove(dir_.path() / c.outputs[i]);
    }
  }
}

TEST_F(BatchTest, ToCutsEverySheetIntoTheNamesOfItsInput) {
  // {stem} is put in for each input, {n} left for the crop of that input; a brace in an input's
  // name stays a brace.
  write_file(dir_.file("x{1}.tga"), make_tga(20, 10));
  Outcome r = run({"--to", "out/{stem}_{n}.rgb", "--grid", "10x5", "a.tga", "x{1}.tga"});
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_TRUE(ends_with_summary(r.errors, 2, 0)) << r.errors;
  const int kTiles[][2] = {{0, 0}, {10, 0}, {0, 5}, {10, 5}};
  for (const char* stem : {"a", "x{1}"}) {
    for (int n = 0; n < 4; ++n) {
      const std::string name = "out/" + std::string(stem) + "_" + std::to_string(n) + ".rgb";
      EXPECT_EQ(output(name), rgb_bytes(opaque_pixel, kTiles[n][0], kTiles[n][1], 10, 5)) << name;
    }
  }
}

TEST_F(BatchTest, TemplatesThatDoNotFitAreRefusedBeforeAnyJob) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case kCases[] = {
      {{"--to", "out/{n}.rgb", "a.tga"},
       "ERROR: The field {n} in the name template 'out/{n}.rgb' is not available here\n"},
      {{"--to", "out/{colour}.rgb", "a.tga"},
       "ERROR: Unknown field {colour} in the name template 'out/{colour}.rgb'\n"},
      {{"--to", "out/{stem.rgb", "a.tga"},
       "ERROR: Unclosed brace in the name template 'out/{stem.rgb' (write {{ for a brace)\n"},
      {{"--to", "out/}{stem}.rgb", "a.tga"},
       "ERROR: A lone } in the name template 'out/}{stem}.rgb' (write }} for a brace)\n"},
      {{"--to", "out/x.rgb"}, "ERROR: --to needs the pictures to crop after it.\n"},
      // With a sheet, its fields are checked before any job.
      {{"--to", "out/{name}.rgb", "--grid", "10x5", "a.tga"},
       "ERROR: The field {name} in the name template 'out/{name}.rgb' needs names, and these "
       "rectangles have none\n"},
  };
  const std::vector<std::string> before = files();
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.message);
    EXPECT_EQ(files(), before);
  }
}

TEST_F(BatchTest, AListRunsEachLineAsACommandLineFromAFileOrStandardInput) {
  // Lines as a response file reads them: comments and blank lines skipped, quotes, environment
  // references expanded (so a template's field is written with its brace doubled), Windows line
  // ends.
  tarsio::test::set_env("BRISEL_BATCH_FOLDER", "out");
  write_file(dir_.file("jobs.txt"),
             std::string("; the three pictures\n"
                         "a.tga out/a.rgb -X2 -Y1\n"
                         "\n"
                         "--to out/{{stem}.rgb -X2 -Y1 b.tga sub/c.tga\r\n"
                         "  \"a.tga\" %BRISEL_BATCH_FOLDER%/again.rgb -X3 -Y2 ; the same again\n"));
  const std::map<std::string, Bytes> kExpected = {{"out/a.rgb", cropped("a.tga", 2, 1)},
                                                  {"out/b.rgb", cropped("b.tga", 2, 1)},
                                                  {"out/c.rgb", cropped("sub/c.tga", 2, 1)},
                                                  {"out/again.rgb", cropped("a.tga", 3, 2)}};
  for (const char* list : {"jobs.txt", "-"}) {
    SCOPED_TRACE(list);
    Outcome r = run({"--batch", list}, std::string(list) == "-" ? "jobs.txt" : "");
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(ends_with_summary(r.errors, 4, 0)) << r.errors;
    for (const auto& [name, bytes] : kExpected) {
      EXPECT_EQ(output(name), bytes) << name;
      fs::remove(dir_.path() / name);
    }
  }
  tarsio::test::set_env("BRISEL_BATCH_FOLDER", nullptr);
}

TEST_F(BatchTest, AFailedJobStopsNoOtherAndIsNamedWithItsReason) {
  write_file(dir_.file("bad.tga"), Bytes(18, 0x20));
  // Two header chunks: the library ends the job's process on purpose, as an assertion does.
  write_file(dir_.file("twice.qim"), tarsio::test::concat({tarsio::test::qim_header(2, 1),
                                                           tarsio::test::qim_header(2, 1)}));
  Outcome r = run({"--to", "out/{stem}.rgb", "a.tga", "bad.tga", "twice.qim", "b.tga",
                   "missing.tga", "sub/c.tga", "-X2", "-Y1", "-j", "3"});
  EXPECT_EQ(r.exit_code, 1);
  for (const char* good : {"a", "b", "c"}) {
    std::string input = std::string(good) == "c" ? "sub/c.tga" : std::string(good) + ".tga";
    EXPECT_EQ(output(std::string("out/") + good + ".rgb"), cropped(input, 2, 1)) << good;
  }
  // Nothing else is written, and no failed job leaves a temporary file.
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "out"))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a.rgb", "b.rgb", "c.rgb"}));
  // Each job's messages, whole and prefixed by its input; its failure on standard error.
  EXPECT_NE(r.output.find("bad.tga: ERROR: unable to load picture bad.tga\n"
                          "bad.tga: Invalid TGA file\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("twice.qim: ASSERTION FAILURE"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Multiple QIMG chunks in file"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("missing.tga: ERROR: unable to load picture missing.tga\n"
                          "missing.tga: Trouble reading file 'missing.tga'\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(jobs_do_not_interleave(r.output)) << r.output;
  for (const char* failed : {"bad.tga", "twice.qim", "missing.tga"}) {
    EXPECT_NE(r.errors.find(std::string("brisel: ") + failed + ": failed (exit code 1)\n"),
              std::string::npos)
        << r.errors;
  }
  EXPECT_NE(r.errors.find("missing.tga: brisel: missing.tga: No such file or directory\n"),
            std::string::npos)
      << r.errors;
  EXPECT_TRUE(ends_with_summary(r.errors, 3, 3)) << r.errors;

  // From a list, the failure names its line too.
  write_file(dir_.file("jobs.txt"), std::string("a.tga out/a2.rgb\nbad.tga out/bad.rgb\n"));
  r = run({"--batch", "jobs.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(output("out/a2.rgb"), cropped("a.tga", 0, 0));
  EXPECT_NE(r.errors.find("brisel: bad.tga (line 2 of 'jobs.txt'): failed (exit code 1)\n"),
            std::string::npos)
      << r.errors;
  EXPECT_TRUE(ends_with_summary(r.errors, 1, 1)) << r.errors;
}

TEST_F(BatchTest, ManyFailingJobsPrintTheirMessagesWhole) {
  // Jobs that each print two lines, ending together on four processes.
  std::vector<std::string> args = {"--to", "out/{stem}.rgb", "--jobs", "4"};
  for (int i = 0; i < 24; ++i) {
    std::string name = "bad" + std::to_string(i) + ".tga";
    write_file(dir_.file(name), Bytes(18, 0x20));
    args.push_back(name);
  }
  Outcome r = run(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(jobs_do_not_interleave(r.output)) << r.output;
  EXPECT_TRUE(jobs_do_not_interleave(r.errors.substr(0, r.errors.rfind("brisel: 0 done"))))
      << r.errors;
  EXPECT_TRUE(ends_with_summary(r.errors, 0, 24)) << r.errors;
}

TEST_F(BatchTest, RunsThatWouldCollideAreRefusedBeforeAnyJobStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string list;  // jobs.txt, for --batch
    std::string message;
  };
  std::vector<Case> cases = {
      {{"--to", "out/same.rgb", "a.tga", "b.tga"},
       "",
       "ERROR: 'out/same.rgb' would be written by two jobs: a.tga and b.tga\n"},
      {{"--to", "out/{n}.rgb", "--grid", "10x5", "a.tga", "b.tga"},
       "",
       "ERROR: 'out/{n}.rgb' would be written by two jobs: a.tga and b.tga\n"},
      // Names of one file, however written.
      {{"--batch", "jobs.txt"},
       "a.tga out/x.rgb\nb.tga rgb:./out/../out/x.rgb\n",
       "ERROR: 'rgb:./out/../out/x.rgb' would be written by two jobs: a.tga (line 1 of "
       "'jobs.txt') and b.tga (line 2 of 'jobs.txt')\n"},
      // One job's output is what another reads.
      {{"--batch", "jobs.txt"},
       "a.tga out/a.rgb\nb.tga out/b.rgb\nsub/c.tga a.tga\n",
       "ERROR: 'a.tga' would be written by the job of sub/c.tga (line 3 of 'jobs.txt') while the "
       "job of a.tga (line 1 of 'jobs.txt') reads it\n"},
      // The standard streams belong to no one job among many.
      {{"--to", "rgb:-", "a.tga"},
       "",
       "ERROR: a.tga: a job among many reads and writes files, not the standard input or "
       "output.\n"},
  };
  if (tarsio::test::kWindows) {
    cases.push_back({{"--to", "out/{stem}.rgb", "a.tga", "sub/A.tga"},
                     "",
                     "ERROR: 'out/A.rgb' would be written by two jobs: a.tga and sub/A.tga\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + c.list);
    if (!c.list.empty()) write_file(dir_.file("jobs.txt"), c.list);
    const std::vector<std::string> before = files();
    Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.message);
    EXPECT_EQ(r.errors, "brisel: nothing was run.\n");
    EXPECT_EQ(files(), before);
  }
}

TEST_F(BatchTest, AListWithALineThatIsNoCropRunsNothing) {
  struct Case {
    std::string list;
    std::vector<std::string> args;
    std::string output;
    std::string errors;
  };
  const Case kCases[] = {
      {"a.tga out/a.rgb\n--batch other.txt\n",
       {"--batch", "jobs.txt"},
       "ERROR: line 2 of 'jobs.txt' does not hold a crop: --batch cannot stand in a batch list\n",
       "brisel: nothing was run.\n"},
      {"--info a.tga\n",
       {"--batch", "jobs.txt"},
       "ERROR: line 1 of 'jobs.txt' does not hold a crop: --info and --check cannot stand in a "
       "batch list\n",
       "brisel: nothing was run.\n"},
      {"a.tga out/a.rgb\nb.tga\n",
       {"--batch", "jobs.txt"},
       "ERROR: line 2 of 'jobs.txt' does not hold a crop: Required Argument Missing\n",
       "brisel: nothing was run.\n"},
      {"a.tga out/a.rgb --level 10\n",
       {"--batch", "jobs.txt"},
       "ERROR: --level takes a number from 0 to 9, not '10'.\n",
       "brisel: nothing was run.\n"},
      {"a.tga out/a.rgb\n",
       {"--batch", "jobs.txt", "-X5"},
       "ERROR: --batch takes its jobs from its list only: no files, --to or crop options beside "
       "it (give them on the list's lines).\n",
       ""},
      {"",
       {"--batch", "nolist.txt"},
       "ERROR: cannot read the batch list 'nolist.txt'\n",
       "brisel: nolist.txt: No such file or directory\nbrisel: nothing was run.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.list + ::testing::PrintToString(c.args));
    write_file(dir_.file("jobs.txt"), c.list);
    Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_FALSE(fs::exists(dir_.path() / "out/a.rgb"));
  }
}

TEST_F(BatchTest, OneJobAtATimeOrManyWriteTheSameFiles) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    inputs.push_back("p" + std::to_string(i) + ".tga");
    write_file(dir_.file(inputs.back()), make_tga(10 + i, 5 + i));
  }
  const std::vector<std::string> kJobs[] = {{"-j", "1"}, {"--jobs", "4"}, {"--jobs=12"}, {}};
  for (size_t run_index = 0; run_index < std::size(kJobs); ++run_index) {
    const std::string folder = "out" + std::to_string(run_index);
    SCOPED_TRACE(::testing::PrintToString(kJobs[run_index]));
    fs::create_directory(dir_.path() / folder);
    std::vector<std::string> args = {"--to", folder + "/{stem}.tga", "-X1", "-Y1"};
    args.insert(args.end(), kJobs[run_index].begin(), kJobs[run_index].end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_TRUE(ends_with_summary(r.errors, 12, 0)) << r.errors;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(output(folder + "/p" + std::to_string(i) + ".tga"),
                tga_bytes(opaque_pixel, 1, 1, 9 + i, 4 + i))
          << i;
    }
  }
  Outcome refused = run({"--to", "out/{stem}.tga", "--jobs", "0", "a.tga"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output, "ERROR: --jobs takes a number of jobs from 1 to 1024, not '0'.\n");
}

// --- The progress line ---------------------------------------------------------------------------

// What a run showed on a terminal as its standard error (through run_on_terminal.py), and what it
// wrote to standard output.
struct TerminalRun {
  int exit_code = -1;
  std::string terminal;
  std::string output;
};

class ProgressTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    for (int i = 0; i < 12; ++i) {
      inputs_.push_back("p" + std::to_string(i) + ".tga");
      write_file(dir_.file(inputs_.back()), make_tga(8, 8));
    }
  }
  std::vector<std::string> batch(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--to", "out/{stem}.rgb"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), inputs_.begin(), inputs_.end());
    return args;
  }
  TerminalRun on_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> command = {BRISEL_TERMINAL_SCRIPT, ".output", ".terminal",
                                        BRISEL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    TerminalRun run;
    run.exit_code =
        tarsio::test::run_program("/usr/bin/python3", command, dir_.path(),
                                  tarsio::test::ProgramStreams{"", dir_.file(".python"), ""});
    run.terminal = tarsio::test::read_text_file(dir_.file(".terminal"));
    run.output = tarsio::test::read_text_file(dir_.file(".output"));
    return run;
  }
  bool can_use_terminal() { return !tarsio::test::kWindows && fs::exists("/usr/bin/python3"); }

  std::vector<std::string> inputs_;
};

const char kFirstDrawing[] = "brisel: 0 of 12 pictures (0%)";

TEST_F(ProgressTest, ABatchShowsItOnATerminalClearedAtTheEnd) {
  if (!can_use_terminal()) GTEST_SKIP() << "no pseudo-terminal here (Python's pty module)";
  TerminalRun r = on_terminal(batch({}));
  EXPECT_EQ(r.exit_code, 0) << r.terminal;
  EXPECT_TRUE(shown_and_cleared(r.terminal, kFirstDrawing, 12)) << r.terminal;
  EXPECT_EQ(r.output, "");

  // --quiet silences it; so does a single crop that takes less than a second.
  for (const auto& args : {batch({"--quiet"}), std::vector<std::string>{"a.tga", "out/a.rgb"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TerminalRun quiet = on_terminal(args);
    EXPECT_EQ(quiet.exit_code, 0) << quiet.terminal;
    EXPECT_EQ(quiet.terminal.find('\r'), std::string::npos) << quiet.terminal;
    EXPECT_EQ(quiet.output, "");
  }
}

TEST_F(ProgressTest, AbsentWhenStandardErrorIsAFileUnlessForced) {
  Outcome plain = run(batch({}));
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.errors.find('\r'), std::string::npos) << plain.errors;
  EXPECT_TRUE(plain.errors.starts_with("brisel: 12 done") && ends_with_summary(plain.errors, 12, 0))
      << plain.errors;

  Outcome forced = run(batch({"--progress"}));
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_TRUE(shown_and_cleared(forced.errors, kFirstDrawing, 12)) << forced.errors;
  EXPECT_EQ(forced.output, "");

  Outcome both = run(batch({"--progress", "--quiet"}));
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.output, "ERROR: --progress and --quiet cannot be given together.\n");
}

TEST_F(ProgressTest, OnePictureCountsItsRows) {
  // 24 bytes of a 65535 x 65535 picture stored bottom row first: every row is read, padded.
  write_file(dir_.file("huge.tga"), Bytes{0,    0,    2,    0,    0,  0, 0, 0, 0, 0, 0, 0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 24, 0, 1, 2, 3, 4, 5, 6});
  Outcome r = run({"huge.tga", "out/corner.rgb", "-X65530", "-W5", "-H1", "--progress"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.errors.starts_with("\rbrisel: 0 of 65535 rows (0%)")) << r.errors;
  EXPECT_EQ(r.errors.find('\n'), std::string::npos) << r.errors;
  EXPECT_TRUE(ends_cleared(r.errors)) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(output("out/corner.rgb"), Bytes(15, 255));
}

// --- Beyond one machine --------------------------------------------------------------------------

TEST_F(BatchTest, AListRunsThroughGnuParallelOneLineAJob) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no POSIX shell here";
  if (tarsio::test::run_program("/bin/sh", {"-c", "command -v parallel"}, dir_.path(),
                                dir_.file(".which")) != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (Debian's parallel)";
  }
  write_file(dir_.file("jobs.txt"), std::string("a.tga out/a.rgb -X2 -Y1\n"
                                                "b.tga out/b.rgb -X2 -Y1\n"
                                                "; a comment line is a job that runs nothing\n"
                                                "--to out/{{stem}.rgb -X2 -Y1 sub/c.tga\n"));
  // Each job of parallel is a brisel reading one line of the list from its standard input, as
  // `parallel --sshlogin ...` runs it on other machines.
  Outcome r = run_in(
      dir_.path(), "/bin/sh",
      {"-c", std::string("parallel --pipe -N1 -j2 '") + BRISEL_PATH + "' --batch - <jobs.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(output("out/a.rgb"), cropped("a.tga", 2, 1));
  EXPECT_EQ(output("out/b.rgb"), cropped("b.tga", 2, 1));
  EXPECT_EQ(output("out/c.rgb"), cropped("sub/c.tga", 2, 1));
}

}  // namespace
