// Runs the built brisel as a user would, in a temporary directory, and checks exit codes, the
// printed text and the bytes written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pictures.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsio::test::tool;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Runs brisel with `args` in `dir`; standard output and standard error are both captured.
Outcome brisel(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::string out_path = (dir / ".brisel-output").string();
  Outcome run;
  run.exit_code = tarsio::test::run_program(BRISEL_PATH, args, dir, out_path);
  if (run.exit_code < 0) return run;
  // Read as text: a Windows program's standard output ends its lines with CR LF.
  run.output = tarsio::test::read_text_file(out_path);
  std::filesystem::remove(out_path);
  return run;
}

// The raw RGB bytes brisel should write for the rectangle (x, y, w, h) of the test picture.
Bytes expected_rgb(int x0, int y0, int w, int h) {
  return rgb_bytes(opaque_pixel, x0, y0, w, h);
}

const std::string kUsage =
    "Usage: Brisel INFILE OUTFILE\n"
    "\tINFILE  = Binary File to read\n"
    "\tOUTFILE = Binary File to write\n"
    "\t-X<x coord>  X start coordinate of sub image in infile to translate (Default = 0).\n"
    "\t-Y<y coord>  Y start coordinate of sub image in infile to translate (Default = 0).\n"
    "\t-W<width>    Width of sub image in infile to translate (Default = infile image width - X "
    "start coordinate).\n"
    "\t-H<height>   Height of sub image in infile to translate (Default = infile image height - "
    "Y start coordinate).\n";

class BriselTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_.file("in.tga"), make_tga(100, 50)); }
  Outcome run(const std::vector<std::string>& args) { return brisel(dir_.path(), args); }
  std::vector<unsigned char> output(const std::string& name) { return read_file(dir_.file(name)); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_.path() / name); }

  TempDir dir_;
};

TEST_F(BriselTest, CropsTheRectangleInEveryWriting) {
  struct Case {
    std::vector<std::string> args;
    int x, y, w, h;
  };
  const Case kCases[] = {
      {{"in.tga", "out.rgb"}, 0, 0, 100, 50},
      {{"in.tga", "out.rgb", "-X10", "-Y20"}, 10, 20, 90, 30},
      {{"in.tga", "out.rgb", "-x10", "/Y", "20"}, 10, 20, 90, 30},
      {{"in.tga", "out.rgb", "/x10", "-y", "20", "-W5", "-H3"}, 10, 20, 5, 3},
      {{"in.tga", "out.rgb", "-X0", "-W99"}, 0, 0, 99, 50},
      {{"in.tga", "out.rgb", "-X99", "-Y49"}, 99, 49, 1, 1},
      {{"in.tga", "out.rgb", "-Xabc", "-Y 7xyz"}, 0, 7, 100, 43},
      {{"OUTFILE=out.rgb", "in.tga", "-H", "+2"}, 0, 0, 100, 2},
      {{"infile", "in.tga", "out.rgb", "-W", " 4"}, 0, 0, 4, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(output("out.rgb"), expected_rgb(c.x, c.y, c.w, c.h));
  }
}

TEST_F(BriselTest, WritesTargaOfTheCroppedSize) {
  Outcome r = run({"in.tga", "out.tga", "-X10", "-Y20", "-W3", "-H2"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(output("out.tga"), tga_bytes(opaque_pixel, 10, 20, 3, 2));
}

TEST_F(BriselTest, AbsolutePathsAreFileNamesNotSwitches) {
  std::string in = dir_.file("in.tga");
  std::string out = dir_.file("abs.rgb");
  Outcome r = run({in, out, "/X2", "-W1", "-H1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(output("abs.rgb"), expected_rgb(2, 0, 1, 1));
}

TEST_F(BriselTest, RangeFailuresPrintOneMessage) {
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  };
  const Case kCases[] = {
      {{"-X100"}, "ERROR: -X 100 is out of range (0..99) for image in.tga.\n"},
      {{"-X-1"}, "ERROR: -X -1 is out of range (0..99) for image in.tga.\n"},
      {{"-Y50"}, "ERROR: -Y 50 is out of range (0..49) for image in.tga.\n"},
      {{"-W0"}, "ERROR: -W 0 is out of range (1..100) for image in.tga.\n"},
      {{"-X10", "-W91"}, "ERROR: -W 91 is out of range (1..90) for image in.tga.\n"},
      {{"-H0"}, "ERROR: -H 0 is out of range (1..50) for image in.tga.\n"},
      {{"-Y20", "-H31"}, "ERROR: -H 31 is out of range (1..30) for image in.tga.\n"},
      // The checks run in the order X, Y, W, H: only the first failure is reported.
      {{"-X200", "-W0", "-Y-5"}, "ERROR: -X 200 is out of range (0..99) for image in.tga.\n"},
      {{"-W0", "-H0"}, "ERROR: -W 0 is out of range (1..100) for image in.tga.\n"},
      // Values beyond 32 bits are clamped, and the range arithmetic cannot overflow.
      {{"-X-2147483648"}, "ERROR: -X -2147483648 is out of range (0..99) for image in.tga.\n"},
      {{"-X99999999999"}, "ERROR: -X 2147483647 is out of range (0..99) for image in.tga.\n"},
      {{"-W-2147483648"}, "ERROR: -W -2147483648 is out of range (1..100) for image in.tga.\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"in.tga", "out.rgb"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.message);
    EXPECT_FALSE(exists("out.rgb"));
  }
}

TEST_F(BriselTest, CommandLinesThatDoNotFitPrintTheReasonAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case kCases[] = {
      {{}, "Required Argument Missing"},
      {{"in.tga"}, "Required Argument Missing"},
      {{"in.tga", "out.rgb", "X=5"}, "Bad positional arguement?"},
      {{"in.tga", "out.rgb", "extra"}, "Bad positional arguement?"},
      {{"in.tga", "out.rgb", "-X"}, "Missing Argument after KEYWORD"},
      {{"in.tga", "OUTFILE"}, "Missing Argument after KEYWORD"},
      {{"in.tga", "out.rgb", "@missing.txt"}, "Couldn't open responce file 'missing.txt'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.reason + "\n" + kUsage);
  }
}

TEST_F(BriselTest, LoadFailuresNameThePicture) {
  write_file(dir_.file("picture.bmp"), std::string("BM not read"));
  write_file(dir_.file("empty.tga"), std::string());
  write_file(dir_.file("bad.tga"), std::vector<unsigned char>(18, 0x20));
  struct Case {
    std::string input;
    std::string output;
  };
  const Case kCases[] = {
      {"missing.tga",
       "ERROR: unable to load picture missing.tga\nTrouble reading file 'missing.tga'\n"},
      {"empty.tga", "ERROR: unable to load picture empty.tga\nTrouble reading file 'empty.tga'\n"},
      {"picture.bmp",
       "ERROR: unable to load picture picture.bmp\nUnsupported file type 'picture.bmp'\n"},
      {"bad.tga", "ERROR: unable to load picture bad.tga\nInvalid TGA file\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    Outcome r = run({c.input, "out.rgb"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(BriselTest, UnsupportedOutputIsReportedAndNothingWritten) {
  Outcome r = run({"in.tga", "out.bmp", "-X1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "Unsupported 32bit save format 'out.bmp'\n");
  EXPECT_FALSE(exists("out.bmp"));
}

TEST_F(BriselTest, OutputThatCannotBeCreatedEndsTheProgram) {
  Outcome r = run({"in.tga", "no/such/dir/out.tga"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "Couldn't open no/such/dir/out.tga\n");
}

TEST_F(BriselTest, ResponseFilesActAsTypedArguments) {
  write_file(dir_.file("args"), std::string("in.tga out.rgb -X5 ; a comment\n"));
  Outcome r = run({"@args"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(output("out.rgb"), expected_rgb(5, 0, 95, 50));

  // A file written on Windows reads the same; a response file may name another.
  write_file(dir_.file("inner"), std::string("-Y 2\r\n-W \"3\"\r\n"));
  write_file(dir_.file("outer"), std::string("in.tga out.rgb @inner -H1\r\n"));
  r = run({"@outer"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(output("out.rgb"), expected_rgb(0, 2, 3, 1));
}

TEST_F(BriselTest, EveryResponseFileLineMustCompleteTheRequiredArguments) {
  write_file(dir_.file("args"), std::string("in.tga\nout.rgb -X5\n"));
  Outcome r = run({"@args"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output,
            "Required Argument Missing\nError reading responce file 'args' at line #1\n" + kUsage);
}

TEST_F(BriselTest, ResponseFileThatNamesItselfStops) {
  write_file(dir_.file("self"), std::string("@self\n"));
  Outcome r = run({"in.tga", "out.rgb", "@self"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Response files nested more than"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - kUsage.size()), kUsage);
}

// --- Every input format through the tool ---------------------------------------------------------

TEST(BriselFormats, EveryInputFormatCropsToEveryOutputFormat) {
  TempDir dir;
  struct Output {
    const char* name;
    Bytes (*expected)(Bgra (*)(int, int), int, int, int, int);
  };
  const Output kOutputs[] = {
      {"out.rgb", rgb_bytes}, {"out.tga", tga_bytes}, {"out.qim", qim_bytes}};
  for (const InputPicture& input : input_pictures()) {
    write_file(dir.file(input.name), input.file);
    for (const Output& output : kOutputs) {
      SCOPED_TRACE(input.name + " -> " + output.name);
      Outcome cropped = brisel(dir.path(), {input.name, output.name, "-X2", "-Y1", "-W5", "-H4"});
      EXPECT_EQ(cropped.exit_code, 0) << cropped.output;
      EXPECT_EQ(read_file(dir.file(output.name)), output.expected(input.pixel, 2, 1, 5, 4));
      Outcome whole = brisel(dir.path(), {input.name, output.name});
      EXPECT_EQ(whole.exit_code, 0) << whole.output;
      EXPECT_EQ(read_file(dir.file(output.name)), output.expected(input.pixel, 0, 0, kW, kH));
    }
  }
}

TEST(BriselFormats, ReaderFailureWithoutErrorCodePrintsOnlyTheLoadMessage) {
  TempDir dir;
  // A header chunk without pixel chunks: the reader gives up without a message.
  write_file(dir.file("nopixels.qim"), tarsio::test::qim_header(2, 2));
  Outcome r = brisel(dir.path(), {"nopixels.qim", "out.tga"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "ERROR: unable to load picture nopixels.qim\n");
}

TEST(BriselFormats, ReaderMessagesOfEachFormatReachTheUser) {
  TempDir dir;
  Bytes psd = make_psd();
  psd[13] = 2;  // two channels
  write_file(dir.file("grey.psd"), psd);
  Bytes pcx = make_pcx();
  pcx[2] = 2;  // no encoding PCX knows
  write_file(dir.file("unknown.pcx"), pcx);
  Bytes pic = make_pic();
  pic[93] = 0;  // width 0
  write_file(dir.file("empty.pic"), pic);
  struct Case {
    const char* input;
    const char* message;
  };
  const Case kCases[] = {
      {"grey.psd", "loadPhotoshop:Wrong number of channels (2)"},
      {"unknown.pcx", "ReadPCX:Can't read PCX files with type 2 encoding (yet)"},
      {"empty.pic", "Invalid PIC file (3), bad size"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    Outcome r = brisel(dir.path(), {c.input, "out.tga"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output,
              std::string("ERROR: unable to load picture ") + c.input + "\n" + c.message + "\n");
  }
}

}  // namespace
