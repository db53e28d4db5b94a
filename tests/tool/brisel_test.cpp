// Runs the built brisel as a user would, in a temporary directory, and checks exit codes, the
// printed text and the bytes written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "pictures.hpp"
#include "run_tool.hpp"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace {

using namespace tarsio::test::tool;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;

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
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    return brisel(dir_.path(), args, input);
  }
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

TEST_F(BriselTest, WhatTheSystemSaidComesOnStandardErrorNamingTheFile) {
  // The messages stay as they are, on standard output; the system's reason for a file that could
  // not be opened, read or written follows on standard error.
  write_file(dir_.file("empty.tga"), std::string());
  std::filesystem::create_directory(dir_.path() / "folder.tga");
  std::filesystem::create_directory(dir_.path() / "taken.tga");
  const std::string kNotFound = "No such file or directory";
  // A directory opens on POSIX, and is refused as one; Windows refuses to open it.
  const std::string kDirectory = tarsio::test::kWindows ? "Permission denied" : "Is a directory";
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string errors;
  };
  const Case kCases[] = {
      {{"missing.tga", "out.tga"},
       "ERROR: unable to load picture missing.tga\nTrouble reading file 'missing.tga'\n",
       "brisel: missing.tga: " + kNotFound + "\n"},
      {{"empty.tga", "out.tga"},
       "ERROR: unable to load picture empty.tga\nTrouble reading file 'empty.tga'\n",
       "brisel: empty.tga: File is empty\n"},
      {{"folder.tga", "out.tga"},
       "ERROR: unable to load picture folder.tga\nTrouble reading file 'folder.tga'\n",
       "brisel: folder.tga: " + kDirectory + "\n"},
      {{"in.tga", "no/such/dir/out.tga"},
       "Couldn't open no/such/dir/out.tga\n",
       "brisel: no/such/dir/out.tga: " + kNotFound + "\n"},
      {{"in.tga", "taken.tga"},
       "Couldn't open taken.tga\n",
       "brisel: taken.tga: " + kDirectory + "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
  }
}

TEST_F(BriselTest, FilesTheUserMayNotTouchAreNamedWithTheReason) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no permission bits of this kind here";
  if (tarsio::test::ignores_permissions()) GTEST_SKIP() << "this user reads and writes every file";
  write_file(dir_.file("locked.tga"), make_tga(2, 2));
  write_file(dir_.file("kept.tga"), std::string("old"));
  std::filesystem::permissions(dir_.path() / "locked.tga", std::filesystem::perms::none);
  std::filesystem::permissions(dir_.path() / "kept.tga", std::filesystem::perms::owner_read);
  Outcome unreadable = run({"locked.tga", "out.tga"});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.errors, "brisel: locked.tga: Permission denied\n");
  Outcome read_only = run({"in.tga", "kept.tga"});
  EXPECT_EQ(read_only.exit_code, 1);
  EXPECT_EQ(read_only.output, "Couldn't open kept.tga\n");
  EXPECT_EQ(read_only.errors, "brisel: kept.tga: Permission denied\n");
  EXPECT_EQ(output("kept.tga"), Bytes({'o', 'l', 'd'}));
}

TEST_F(BriselTest, AFullDiskOrTheFileSizeLimitEndsTheRunCleanly) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no full device and no file-size limit here";
  // A device that is always full, written directly; and a limit of 512 bytes on the files the run
  // writes (a TGA of 20018 bytes), which the run meets as a failed write, not as its end by
  // signal. The old file stays as it was, and no temporary is left.
  Outcome full = run({"in.tga", "tga:/dev/full"});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.output, "Error writing to file\n");
  EXPECT_EQ(full.errors, "brisel: tga:/dev/full: No space left on device\n");

  write_file(dir_.file("out.tga"), std::string("old"));
  Outcome limited =
      run_in(dir_.path(), "/bin/sh",
             {"-c", std::string("ulimit -f 1 && exec '") + BRISEL_PATH + "' in.tga out.tga"});
  EXPECT_EQ(limited.exit_code, 1);
  EXPECT_EQ(limited.output, "Error writing to file\n");
  EXPECT_EQ(limited.errors, "brisel: out.tga: File too large\n");
  EXPECT_EQ(output("out.tga"), Bytes({'o', 'l', 'd'}));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"in.tga", "out.tga"}));
}

TEST_F(BriselTest, ATinyFileOfAHugeTruncatedPictureIsPaddedAndMeetsLimitsCleanly) {
  // 24 bytes that claim 65535 x 65535 pixels of 24 bits, stored bottom row first and cut short:
  // the missing bytes read as 255, so the picture is 16 GiB of white but for its first pixels.
  Bytes huge = {0,    0,    2,    0,    0,  0, 0, 0, 0, 0, 0, 0,
                0xFF, 0xFF, 0xFF, 0xFF, 24, 0, 1, 2, 3, 4, 5, 6};
  write_file(dir_.file("huge.tga"), huge);
  // Its far corner, and its first stored pixels, the bottom row's first.
  ASSERT_EQ(run({"huge.tga", "corner.rgb", "-X65530", "-Y0", "-W5", "-H1"}).exit_code, 0);
  EXPECT_EQ(output("corner.rgb"), Bytes(15, 255));
  ASSERT_EQ(run({"huge.tga", "start.rgb", "-X0", "-Y65534", "-W3", "-H1"}).exit_code, 0);
  EXPECT_EQ(output("start.rgb"), Bytes({3, 2, 1, 6, 5, 4, 255, 255, 255}));
  if (tarsio::test::kWindows) return;  // no full device and no file-size limit there
  // Written whole, it meets the limits on the way: each ends the run with its reason, and the
  // old file stays as it was.
  write_file(dir_.file("out.tga"), std::string("old"));
  Outcome limited =
      run_in(dir_.path(), "/bin/sh",
             {"-c", std::string("ulimit -f 100 && exec '") + BRISEL_PATH + "' huge.tga out.tga"});
  EXPECT_EQ(limited.exit_code, 1);
  EXPECT_EQ(limited.output, "Error writing to file\n");
  EXPECT_EQ(limited.errors, "brisel: out.tga: File too large\n");
  EXPECT_EQ(output("out.tga"), Bytes({'o', 'l', 'd'}));
  Outcome full = run({"huge.tga", "rgb:/dev/full"});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.errors, "brisel: rgb:/dev/full: No space left on device\n");
}

TEST_F(BriselTest, HelpAndVersionAnswerWhenAloneOnTheCommandLine) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output.substr(0, kUsage.size()), kUsage);
  EXPECT_NE(help.output.find("Formats read: tga pcx psd pic qim png jpeg\n"), std::string::npos);
  EXPECT_NE(help.output.find("Formats written: tga qim rgb png jpeg\n"), std::string::npos);
  EXPECT_NE(help.output.find("\tbrisel photo.psd crop.png -X100"), std::string::npos);
  Outcome version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.output.starts_with("brisel ")) << version.output;
  EXPECT_EQ(version.output.find('\n'), version.output.size() - 1);
  // With anything else they are file names again, as before.
  Outcome named = run({"--help", "out.tga"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_TRUE(named.output.starts_with("ERROR: unable to load picture --help\n")) << named.output;
}

TEST_F(BriselTest, AFormatBeforeTheNameChoosesTheFormatAndDashIsAStandardStream) {
  write_file(dir_.file("picture.dat"), make_tga(100, 50));
  ASSERT_EQ(run({"in.tga", "ref.png", "-X3", "-Y4"}).exit_code, 0);
  ASSERT_EQ(run({"in.tga", "ref.tga", "-X3", "-Y4"}).exit_code, 0);
  // A format named before a file name, whatever its extension; in either case.
  EXPECT_EQ(run({"TGA:picture.dat", "rgb:out.dat", "-X3", "-Y4"}).exit_code, 0);
  EXPECT_EQ(output("out.dat"), expected_rgb(3, 4, 97, 46));
  // Any of a format's extensions names it as well as its name: jpg as jpeg.
  ASSERT_EQ(run({"in.tga", "ref.jpg"}).exit_code, 0);
  EXPECT_EQ(run({"in.tga", "JPG:photo.dat"}).exit_code, 0);
  EXPECT_EQ(output("photo.dat"), output("ref.jpg"));
  // The standard input and output.
  Outcome to_png = run({"tga:-", "png:-", "-X3", "-Y4"}, "in.tga");
  EXPECT_EQ(to_png.exit_code, 0) << to_png.errors;
  EXPECT_EQ(to_png.bytes, output("ref.png"));
  Outcome to_tga = run({"png:-", "tga:-"}, "ref.png");
  EXPECT_EQ(to_tga.exit_code, 0) << to_tga.errors;
  EXPECT_EQ(to_tga.bytes, output("ref.tga"));
  // While the picture goes to standard output, the messages go to standard error.
  Outcome refused = run({"in.tga", "tga:-", "-X100"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors, "ERROR: -X 100 is out of range (0..99) for image in.tga.\n");
  // A name that only looks like one: one letter (a drive), or no format known.
  Outcome unknown = run({"bmp:in.tga", "out.tga"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(unknown.output.starts_with("ERROR: unable to load picture bmp:in.tga\n"));
  Outcome drive = run({"in.tga", "x:out.bmp"});
  EXPECT_EQ(drive.output, "Unsupported 32bit save format 'x:out.bmp'\n");
}

TEST_F(BriselTest, PipesAreReadAndWrittenInTheOrderTheOutputTakes) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no POSIX shell here";
  // Through real pipes: a bottom-up TGA into a PNG (top row first), a PSD (which is read back and
  // forth, so the pipe is copied aside) into a TGA (bottom row first), a PNG into a TGA (its rows
  // turned round through a scratch file). Each gives what the same crop of files gives.
  write_file(dir_.file("in.psd"), make_psd());
  ASSERT_EQ(run({"in.tga", "ref.png", "-X2", "-Y1"}).exit_code, 0);
  ASSERT_EQ(run({"in.psd", "psd.tga", "-X2", "-Y1"}).exit_code, 0);
  ASSERT_EQ(run({"ref.png", "png.tga", "-W7", "-H3"}).exit_code, 0);
  struct Case {
    std::string input, output, reference;
    std::vector<std::string> switches;
  };
  const Case kCases[] = {
      {"in.tga", "png:-", "ref.png", {"-X2", "-Y1"}},
      {"in.psd", "tga:-", "psd.tga", {"-X2", "-Y1"}},
      {"ref.png", "tga:-", "png.tga", {"-W7", "-H3"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    std::string format = c.input.substr(c.input.rfind('.') + 1);
    std::string command =
        "cat " + c.input + " | '" + BRISEL_PATH + "' " + format + ":- " + c.output;
    for (const std::string& s : c.switches)
      command += " " + s;
    Outcome r = run_in(dir_.path(), "/bin/sh", {"-c", command});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.bytes, output(c.reference));
  }
}

TEST_F(BriselTest, APipeThatIsNoFileOfItsFormatIsRefusedBeforeItIsKept) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no POSIX shell here";
  // A format read back and forth keeps a pipe in a scratch file first: a pipe whose first bytes
  // show it is no such file is refused at once, the format's own message and the reason given.
  // The scratch file may hold 512 bytes here, so a pipe kept whole would fail otherwise.
  struct Case {
    std::string format, message;
  };
  const Case kCases[] = {
      {"psd", "loadPhotoshop:Cannot identify signature (00000000)\n"},
      {"pcx", "ReadPCX:Can only 256 color PCX files (currently)\n"},
      {"qim", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    std::string command = "ulimit -f 1; head -c 3000000 /dev/zero | '" + std::string(BRISEL_PATH) +
                          "' " + c.format + ":- out.tga";
    Outcome r = run_in(dir_.path(), "/bin/sh", {"-c", command});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "ERROR: unable to load picture " + c.format + ":-\n" + c.message);
    EXPECT_EQ(r.errors, "brisel: " + c.format + ":-: its first bytes are not those of a " +
                            c.format + " file\n");
    EXPECT_FALSE(exists("out.tga"));
  }
  // A PSD that is one needs its scratch file, and says so when it cannot have it: this one, with
  // 4000 bytes after its picture, is larger than the 1 KiB a file may hold here (the messages are
  // smaller).
  Bytes psd = make_psd();
  psd.resize(psd.size() + 4000);
  write_file(dir_.file("in.psd"), psd);
  Outcome r =
      run_in(dir_.path(), "/bin/sh",
             {"-c", "ulimit -f 2; cat in.psd | '" + std::string(BRISEL_PATH) + "' psd:- out.tga"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "ERROR: unable to load picture psd:-\nTrouble reading file 'psd:-'\n");
  EXPECT_EQ(r.errors.rfind("brisel: psd:-: could not be kept in a scratch file to be read (", 0),
            0u)
      << r.errors;
  EXPECT_FALSE(exists("out.tga"));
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
  // The bytes each format written makes of a rectangle; PNG, whose bytes are its deflater's, is
  // read back instead, and JPEG, which is lossy, has a test of its own
  // (JpegCropsInAndOutWithItsNotesOnStandardError). Every format the library writes is here.
  using Expected = Bytes (*)(Bgra(*)(int, int), int, int, int, int);
  const std::map<std::string, Expected> kExpected = {{"rgb", rgb_bytes},
                                                     {"tga", tga_bytes},
                                                     {"qim", qim_bytes},
                                                     {"png", nullptr},
                                                     {"jpeg", nullptr}};
  struct Output {
    std::string name;
    Expected expected;
  };
  std::vector<Output> outputs;
  for (const std::string& format : tarsio::test::formats_written()) {
    auto known = kExpected.find(format);
    if (known == kExpected.end()) {
      ADD_FAILURE() << "no expected bytes for the format written " << format;
    } else if (known->second != nullptr) {
      outputs.push_back({"out." + format, known->second});
    }
  }
  for (const InputPicture& input : input_pictures()) {
    write_file(dir.file(input.name), input.file);
    // A PNG holds the rectangle's pixels, with alpha where the input has it.
    Outcome png = brisel(dir.path(), {input.name, "out.png", "-X2", "-Y1", "-W5", "-H4"});
    EXPECT_EQ(png.exit_code, 0) << png.output;
    std::unique_ptr<Image32, decltype(&FreeImage32)> back(LoadImage32(dir.file("out.png").c_str()),
                                                          &FreeImage32);
    ASSERT_NE(back, nullptr) << input.name;
    Bytes expected = bgra_of(input.pixel, 2, 1, 5, 4);
    if (back->alpha == 0) {
      for (size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 255;
    }
    EXPECT_EQ(Bytes(back->pixels, back->pixels + expected.size()), expected) << input.name;
    for (const Output& output : outputs) {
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

TEST(BriselFormats, APictureIsReadByItsContentWhenItsNameSaysOtherwise) {
  TempDir dir;
  Bytes png = read_file(tarsio::test::data_path("png/rgba8_pillow.png"));
  Bytes jpeg = read_file(tarsio::test::data_path("jpeg/ycc420_80x40_cjpeg.jpg"));
  struct Case {
    std::string name;
    Bytes file;
    std::string note;  // on standard error; empty for none
    int exit_code;
    std::string printed;
  };
  const Case kCases[] = {
      {"png.tga", png, "brisel: note: png.tga is read as png: its content is a png file, not tga\n",
       0, ""},
      {"photo", jpeg, "brisel: note: photo is read as jpeg, by its content\n", 0, ""},
      {"jpeg.png", jpeg,
       "brisel: note: jpeg.png is read as jpeg: its content is a jpeg file, not png\n", 0, ""},
      // Content of no known signature: the name's reader's refusal stands.
      {"plain.tga", Bytes(40, 0x55), "", 1, "ERROR: unable to load picture plain.tga\n"},
      {"plain", Bytes(40, 0x55), "", 1,
       "ERROR: unable to load picture plain\nUnsupported file type 'plain'\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file(c.name), c.file);
    Outcome run = brisel(dir.path(), {c.name, "out.tga", "-W4", "-H3"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_EQ(run.errors, c.note);
    if (c.exit_code != 0) {
      EXPECT_EQ(run.output.substr(0, c.printed.size()), c.printed);
      continue;
    }
    // What the tool wrote is what the whole picture, read the same way, holds.
    std::unique_ptr<Image32, decltype(&FreeImage32)> whole(LoadImage32(dir.file(c.name).c_str()),
                                                           &FreeImage32);
    ASSERT_NE(whole, nullptr);
    std::unique_ptr<Image32, decltype(&FreeImage32)> out(LoadImage32(dir.file("out.tga").c_str()),
                                                         &FreeImage32);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 3; ++y) {
      EXPECT_TRUE(std::equal(out->pixels + y * 16, out->pixels + y * 16 + 16,
                             whole->pixels + size_t(y) * size_t(whole->width) * 4));
    }
  }
}

// A file read by its content whose rows turn out damaged: the name's reader's refusal stands, as
// when the name's reader alone had read it (and as loading the whole picture reports it).
TEST(BriselFormats, DamageFoundInTheRowsOfAPictureReadByItsContentLeavesTheNamesRefusal) {
  TempDir dir;
  Bytes psd = read_file(tarsio::test::data_path("psd/cmyk8_rle.psd"));
  // The first packet of the last row (its count ends the table of counts before the data) made a
  // literal run of 128 bytes, past the end of that 7-pixel row.
  auto u32 = [&](size_t at) {
    return size_t{psd[at]} << 24 | size_t{psd[at + 1]} << 16 | size_t{psd[at + 2]} << 8 |
           psd[at + 3];
  };
  size_t channels = size_t{psd[12]} << 8 | psd[13], height = u32(14);
  size_t at = 26;
  for (int section = 0; section < 3; ++section)
    at += 4 + u32(at);
  size_t data = at + 2 + 2 * height * channels;
  size_t last_row = psd.size() - (size_t{psd[data - 2]} << 8 | psd[data - 1]);
  psd[last_row] = 0x7F;
  write_file(dir.file("bad.pcx"), psd);
  Outcome run = brisel(dir.path(), {"bad.pcx", "out.tga"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output,
            "ERROR: unable to load picture bad.pcx\n"
            "ReadPCX:Can't read PCX files with type 80 encoding (yet)\n");
  std::unique_ptr<Image32, decltype(&FreeImage32)> whole(LoadImage32(dir.file("bad.pcx").c_str()),
                                                         &FreeImage32);
  EXPECT_EQ(whole, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.tga"));
}

// A file whose header the name's reader takes but whose rows it refuses, while its content is a
// good file of the format its first bytes name: it is read as that format, as loading the whole
// picture reads it, from a file and from standard input.
TEST(BriselFormats, APictureWhoseNamesReaderFailsInItsRowsIsReadByItsContent) {
  TempDir dir;
  constexpr int kW = 3, kH = 2;
  // An RGB PSD, raw, whose image resources (skipped by its reader) hold what a PIC header needs
  // where the PIC reader looks: 200 x 200 pixels of one run-length RGB packet, whose counts run
  // out long before the rows do.
  Bytes planes;
  for (int i = 0; i < kW * kH * 3; ++i)
    planes.push_back(static_cast<uint8_t>(10 * i + 1));
  tarsio::test::PsdFields fields{.width = kW, .height = kH, .data = planes};
  Bytes& resources = fields.sections[1];
  resources.assign(80, 0);
  const size_t at = 26 + 4 + 4;  // where the resources begin in the file
  const Bytes pic_size = {0, 200, 0, 200}, pic_packet = {0, 8, 2, 0xE0};
  std::copy(pic_size.begin(), pic_size.end(), resources.begin() + (92 - at));
  std::copy(pic_packet.begin(), pic_packet.end(), resources.begin() + (104 - at));
  Bytes psd = tarsio::test::psd(fields);
  write_file(dir.file("both.pic"), psd);

  std::unique_ptr<Image32, decltype(&FreeImage32)> whole(LoadImage32(dir.file("both.pic").c_str()),
                                                         &FreeImage32);
  ASSERT_NE(whole, nullptr) << gErrorText;
  for (int i = 0; i < kW * kH; ++i) {
    const uint8_t* pixel = whole->pixels + 4 * i;
    EXPECT_EQ(Bytes(pixel, pixel + 3),
              (Bytes{planes[2 * kW * kH + i], planes[kW * kH + i], planes[i]}));
  }
  const struct {
    std::vector<std::string> args;
    std::string input, note;
  } kRuns[] = {
      {{"both.pic", "out.tga"},
       "",
       "brisel: note: both.pic is read as psd: its content is a psd file, not pic\n"},
      {{"pic:-", "out.tga"},
       "both.pic",
       "brisel: note: pic:- is read as psd: its content is a psd file, not pic\n"},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.args[0]);
    Outcome cropped = brisel(dir.path(), run.args, run.input);
    ASSERT_EQ(cropped.exit_code, 0) << cropped.output;
    EXPECT_EQ(cropped.errors, run.note);
    std::unique_ptr<Image32, decltype(&FreeImage32)> out(LoadImage32(dir.file("out.tga").c_str()),
                                                         &FreeImage32);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out->pixels, out->pixels + 4 * kW * kH),
              Bytes(whole->pixels, whole->pixels + 4 * kW * kH));
  }
}

TEST(BriselFormats, NoVerifyStopsOnceTheLastRowWantedIsWritten) {
  TempDir dir;
  // A run-length TGA stored top row first, cut short: its first rows are whole, the rest is
  // missing.
  Bytes tga = read_file(tarsio::test::data_path("tga/encoders/ffmpeg-rgba32-top-left-rle.tga"));
  write_file(dir.file("cut.tga"), Bytes(tga.begin(), tga.begin() + long(tga.size() * 3 / 4)));
  Outcome checked = brisel(dir.path(), {"cut.tga", "out.tga", "-W4", "-H1"});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(checked.output, "ERROR: unable to load picture cut.tga\nTGA pixel data ends early\n");
  Outcome unchecked = brisel(dir.path(), {"cut.tga", "out.tga", "-W4", "-H1", "--no-verify"});
  EXPECT_EQ(unchecked.exit_code, 0) << unchecked.output;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out.tga"));
  Outcome tiles =
      brisel(dir.path(), {"cut.tga", "t{n}.tga", "--grid", "2x1", "-W4", "-H1", "--no-verify"});
  EXPECT_EQ(tiles.exit_code, 0) << tiles.output;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t1.tga"));
  // Rows wanted beyond the part that is there fail as they would.
  Outcome too_far = brisel(dir.path(), {"cut.tga", "out2.tga", "--no-verify"});
  EXPECT_EQ(too_far.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out2.tga"));
}

TEST(BriselFormats, LosslessCropIsJpegtransAndSaysWhatWasCut) {
  TempDir dir;
  write_file(dir.file("in.jpg"), read_file(tarsio::test::data_path("jpegcrop/baseline_420.jpg")));
  Outcome run =
      brisel(dir.path(), {"in.jpg", "out.jpg", "-X29", "-Y13", "-W30", "-H25", "--lossless"});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  // jpegtran -crop 30x25+29+13 moved the origin to the 16-pixel grid of this 4:2:0 file.
  EXPECT_EQ(run.errors,
            "brisel: note: cut 43 x 38 at 16,0 losslessly (the origin moved to the grid of the "
            "file's blocks)\n");
  auto pixels = [](const std::string& path) {
    std::unique_ptr<Image32, decltype(&FreeImage32)> picture(LoadImage32(path.c_str()),
                                                             &FreeImage32);
    if (!picture) return Bytes();
    return Bytes(picture->pixels,
                 picture->pixels + size_t(picture->width) * size_t(picture->height) * 4);
  };
  Bytes ours = pixels(dir.file("out.jpg"));
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, pixels(tarsio::test::data_path("jpegcrop/baseline_420.crop-30x25+29+13.jpg")));
  struct Refusal {
    std::vector<std::string> args;
    std::string printed;
  };
  const Refusal kRefusals[] = {
      {{"in.jpg", "out.png", "--lossless"},
       "ERROR: --lossless crops a JPEG file into a JPEG file.\n"},
      {{"in.jpg", "t_{n}.jpg", "--grid", "8x8", "--lossless"},
       "ERROR: --lossless cuts one rectangle: --grid and --rects cannot be given with it.\n"},
      {{"in.jpg", "out2.jpg", "-X200", "--lossless"},
       "ERROR: -X 200 is out of range (0..74) for image in.jpg.\n"},
  };
  for (const Refusal& refusal : kRefusals) {
    Outcome refused = brisel(dir.path(), refusal.args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, refusal.printed);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out2.jpg"));
}

TEST(BriselFormats, JpegCropsInAndOutWithItsNotesOnStandardError) {
  TempDir dir;
  auto copy = [&](const std::string& from, const std::string& to) {
    write_file(dir.file(to), read_file(tarsio::test::data_path(from)));
  };
  copy("jpeg/ycc420_80x40_cjpeg.jpg", "in.jpg");
  tarsio::test::Expected whole =
      tarsio::test::read_pam(tarsio::test::data_path("jpeg/ycc420_80x40_cjpeg.jpg.pam"));
  // The rectangle's pixels as djpeg decodes them (only its columns are decoded here).
  const int x = 17, y = 9, w = 30, h = 20;
  Bytes expected;
  for (int r = y; r < y + h; ++r) {
    auto row = whole.pixels.begin() + (long(r) * whole.width + x) * 4;
    expected.insert(expected.end(), row, row + w * 4);
  }
  auto loaded = [&](const std::string& name) {
    std::unique_ptr<Image32, decltype(&FreeImage32)> back(LoadImage32(dir.file(name).c_str()),
                                                          &FreeImage32);
    EXPECT_NE(back, nullptr) << name;
    if (!back) return Bytes();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    return Bytes(back->pixels, back->pixels + size_t(back->width) * size_t(back->height) * 4);
  };
  std::vector<std::string> rectangle = {"-X17", "-Y9", "-W30", "-H20"};
  auto args = [&](std::vector<std::string> files) {
    files.insert(files.end(), rectangle.begin(), rectangle.end());
    return files;
  };
  Outcome to_tga = brisel(dir.path(), args({"in.jpg", "out.tga"}));
  EXPECT_EQ(to_tga.exit_code, 0) << to_tga.output;
  EXPECT_EQ(to_tga.errors, "");
  EXPECT_EQ(loaded("out.tga"), expected);
  // Written as JPEG: the rectangle again, within what the lossy coding changes.
  Outcome to_jpeg = brisel(dir.path(), args({"in.jpg", "out.jpg"}));
  EXPECT_EQ(to_jpeg.exit_code, 0) << to_jpeg.output;
  EXPECT_EQ(to_jpeg.errors, "");
  Bytes back = loaded("out.jpg");
  ASSERT_EQ(back.size(), expected.size());
  long total = 0;  // the blue's sharp edges lose most to the halved chroma: the mean is small
  for (size_t i = 0; i < back.size(); ++i)
    total += std::abs(int(back[i]) - int(expected[i]));
  EXPECT_LE(total / long(back.size()), 4);
  // From the standard input, to the standard output.
  Outcome piped = brisel(dir.path(), args({"jpeg:-", "tga:-"}), "in.jpg");
  EXPECT_EQ(piped.exit_code, 0) << piped.errors;
  EXPECT_EQ(piped.bytes, read_file(dir.file("out.tga")));
  // A picture with alpha loses it, and says so; a warning of the reader's is shown, the picture
  // read all the same; damage refuses the picture.
  copy("png/rgba8_pillow.png", "alpha.png");
  Outcome dropped = brisel(dir.path(), {"alpha.png", "alpha.jpg"});
  EXPECT_EQ(dropped.exit_code, 0) << dropped.output;
  EXPECT_EQ(dropped.errors, "brisel: note: the alpha channel is dropped in alpha.jpg\n");
  copy("jpeg/damaged/extraneous_bytes.jpg", "stray.jpg");
  Outcome warned = brisel(dir.path(), {"stray.jpg", "out.tga"});
  EXPECT_EQ(warned.exit_code, 0) << warned.output;
  EXPECT_EQ(warned.errors,
            "brisel: warning: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb\n");
  copy("jpeg/damaged/bad_huffman.jpg", "bad.jpg");
  Outcome refused = brisel(dir.path(), {"bad.jpg", "out.png", "-W1", "-H1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output,
            "ERROR: unable to load picture bad.jpg\n"
            "JPEG image data is damaged (Corrupt JPEG data: bad Huffman code)\n");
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
