// brisel --info and --check, run as a user runs them: the lines and the JSON they print, and the
// exit code, for good, truncated, damaged, missing and unsupported files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "test_support.hpp"

namespace {

using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;
using Bytes = std::vector<unsigned char>;

// Runs the command-line program as a separate process on small pictures in a temporary directory
// and compares its exit code, output and error text with exact expectations. The fixture fills a
// new directory before each test, and a test may add shortened or renamed copies. The helper then
// starts the program there, captures both streams in files and hands their text back as one value.
// The address-space test starts a shell itself, because the limit has to be set before the program
// begins.
struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string errors;
};

// `input` names a file inside `dir` that becomes the standard input; when it is empty the stream
// setting keeps its default.
Outcome brisel(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& input = "") {
  tarsio::test::ProgramStreams streams;
  if (!input.empty()) streams.input = dir.file(input);
  // Every call uses these same two names, so the text is copied into the result before returning
  // and an earlier Outcome stays valid after a later run.
  streams.output = dir.file(".brisel-output");
  streams.errors = dir.file(".brisel-errors");
  Outcome run;
  run.exit_code = tarsio::test::run_program(BRISEL_PATH, args, dir.path(), streams);
  run.output = tarsio::test::read_text_file(streams.output);
  run.errors = tarsio::test::read_text_file(streams.errors);
  return run;
}

class FactsTest : public ::testing::Test {
 protected:
  // Copies of committed pictures under short names, so the lines printed do not depend on where
  // the sources lie.
  void SetUp() override {
    // GoogleTest builds a new fixture for each test, so a test may overwrite or damage these
    // copies without affecting another.
    for (const auto& [name, source] : kCopies) {
      write_file(dir_.file(name), read_file(tarsio::test::data_path(source)));
    }
  }
  // `length` must be smaller than the source: resize would pad a shorter file with zero bytes
  // instead of cutting it.
  void cut(const std::string& name, const std::string& source, size_t length) {
    Bytes bytes = read_file(tarsio::test::data_path(source));
    bytes.resize(length);
    write_file(dir_.file(name), bytes);
  }

  // Short name in the temporary directory first, then the path of the source under the test data.
  // The short names appear in the expected output, so renaming one means changing those texts too.
  static constexpr std::pair<const char*, const char*> kCopies[] = {
      {"grey.png", "png/gray1_netpbm.png"},  {"mapped.tga", "tga/palette8_map32_rle.tga"},
      {"mono.pcx", "pcx/mono1.pcx"},         {"cmyk.psd", "psd/cmyka16_rle.psd"},
      {"pal.qim", "qim/pcon.qim"},           {"crc.png", "png/damaged/crc_idat.png"},
      {"rgb.tga", "tga/rgb24_top_left.tga"}, {"photo.jpg", "jpeg/ycc420_exif6_17x9_pillow.jpg"},
  };
  TempDir dir_;
};

TEST_F(FactsTest, InfoPrintsALinePerFileAndGoesOnPastFailures) {
  write_file(dir_.file("notes.txt"), std::string("no picture"));
  // The missing and the unsupported file stand between good ones, so the lines after them show
  // that a failure does not end the run.
  Outcome run = brisel(dir_, {"--info", "grey.png", "mapped.tga", "missing.png", "mono.pcx",
                              "cmyk.psd", "notes.txt", "pal.qim", "photo.jpg"});
  EXPECT_EQ(run.exit_code, 1);
  // Some facts follow from others: 5 channels of 16 bits give bits=80, and 210 one-bit pixels need
  // 26.25 bytes, hence bytes_per_line=27.
  EXPECT_EQ(run.output,
            "grey.png: png 13 x 7, no alpha, colour=grey colour_type=0 depth=1 channels=1 bits=1 "
            "compression=deflate interlace=none\n"
            "mapped.tga: tga 7 x 5, alpha, type=9 colour=palette compression=run-length bits=8 "
            "origin=bottom-left attribute_bits=0 palette=30 map_first=0 map_bits=32\n"
            "missing.png: cannot be read: Trouble reading file 'missing.png'\n"
            "mono.pcx: pcx 210 x 4, no alpha, version=5 encoding=1 compression=run-length "
            "colour=bitmap depth=1 planes=1 bits=1 bytes_per_line=27\n"
            "cmyk.psd: psd 7 x 5, alpha, version=1 colour=cmyk mode=4 depth=16 channels=5 bits=80 "
            "compression=run-length\n"
            "notes.txt: unsupported: Unsupported file type 'notes.txt'\n"
            "pal.qim: qim 7 x 5, alpha, colour=palette channels=1 depth=8 bits=8 compression=none "
            "palette=6 palette_chunk=PCON chunks=QIMG,PNDX,PCON\n"
            "photo.jpg: jpeg 17 x 9, no alpha, colour=rgb colour_space=ycbcr depth=8 channels=3 "
            "sampling=2x2,1x1,1x1 coding=sequential entropy=huffman orientation=6\n");
  // The system's reason goes to the error stream, and only for the file that could not be opened;
  // the unsupported one is reported on standard output alone.
  EXPECT_EQ(run.errors, "brisel: missing.png: No such file or directory\n");

  // The header alone is read: a picture whose pixels are damaged still tells its facts.
  Outcome damaged = brisel(dir_, {"--info", "crc.png"});
  EXPECT_EQ(damaged.exit_code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(damaged.output.rfind("crc.png: png ", 0), 0u) << damaged.output;
}

TEST_F(FactsTest, InfoJsonHoldsWhatTheLinesSay) {
  Outcome run = brisel(dir_, {"--json", "--info", "grey.png", "mapped.tga", "missing.png"});
  EXPECT_EQ(run.exit_code, 1);
  auto json = nlohmann::json::parse(run.output);
  ASSERT_TRUE(json.is_array());
  // This has to stop the test on failure, since the indexing below relies on three elements.
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["file"], "grey.png");
  EXPECT_EQ(json[0]["format"], "png");
  EXPECT_EQ(json[0]["width"], 13);
  EXPECT_EQ(json[0]["height"], 7);
  EXPECT_EQ(json[0]["alpha"], false);
  // Comparing the whole object also catches a missing or an extra fact, while the order of the
  // keys does not matter.
  EXPECT_EQ(json[0]["facts"], nlohmann::json({{"colour", "grey"},
                                              {"colour_type", 0},
                                              {"depth", 1},
                                              {"channels", 1},
                                              {"bits", 1},
                                              {"compression", "deflate"},
                                              {"interlace", "none"}}));
  EXPECT_EQ(json[1]["alpha"], true);
  EXPECT_EQ(json[1]["facts"]["palette"], 30);
  EXPECT_EQ(json[1]["facts"]["origin"], "bottom-left");
  // A file that cannot be read has no format, size or facts, and `reason` carries the text that
  // the plain listing sends to the error stream.
  EXPECT_EQ(json[2], nlohmann::json({{"file", "missing.png"},
                                     {"status", "cannot be read"},
                                     {"error", "Trouble reading file 'missing.png'"},
                                     {"reason", "missing.png: No such file or directory"}}));
}

TEST_F(FactsTest, CheckReadsEveryFileWholeAndNamesTheDamaged) {
  // Cut inside the pixels of pictures that must be complete, and a byte of the data changed.
  cut("cut.png", "png/gray8_pillow.png", 80);
  cut("cut.tga", "tga/gray8_rle.tga", 40);
  cut("cut.pcx", "pcx/colors255.pcx", 200);
  // crc.png, which --info accepts with exit code 0, has to fail here because its pixel data is
  // read as well.
  Outcome run = brisel(dir_, {"--check", "grey.png", "cut.png", "crc.png", "cut.tga", "mono.pcx",
                              "cut.pcx", "missing.tga", "cmyk.psd", "pal.qim"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output,
            "grey.png: OK\n"
            "cut.png: damaged: PNG file ends early\n"
            "crc.png: damaged: PNG chunk is damaged (its CRC does not match)\n"
            "cut.tga: damaged: TGA pixel data ends early\n"
            "mono.pcx: OK\n"
            "cut.pcx: damaged: Read256ColorPCX:Error reading file\n"
            "missing.tga: cannot be read: Trouble reading file 'missing.tga'\n"
            "cmyk.psd: OK\n"
            "pal.qim: OK\n");
  // Damaged files add nothing here; their message stands in the output line.
  EXPECT_EQ(run.errors, "brisel: missing.tga: No such file or directory\n");

  // No file is missing this time, so the exit code of 1 comes from the damage alone. A good entry
  // has no `error` key.
  Outcome good = brisel(dir_, {"--check", "--json", "grey.png", "cut.tga"});
  EXPECT_EQ(good.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(good.output),
            nlohmann::json::parse(R"([{"file": "grey.png", "status": "OK"},
                                      {"file": "cut.tga", "status": "damaged",
                                       "error": "TGA pixel data ends early"}])"));
  EXPECT_EQ(brisel(dir_, {"--check", "grey.png", "mono.pcx"}).exit_code, 0);
}

TEST_F(FactsTest, StandardInputAndNamedFormats) {
  // FORMAT:- reads the standard input, FORMAT:NAME a file whatever its extension.
  write_file(dir_.file("picture.bin"), read_file(dir_.file("rgb.tga")));
  // Both arguments deliver the same bytes, one through standard input and one through a name whose
  // extension says nothing, so the same facts must follow each label. The label is the whole
  // argument, prefix included.
  Outcome info = brisel(dir_, {"--info", "tga:-", "tga:picture.bin"}, "rgb.tga");
  EXPECT_EQ(info.exit_code, 0) << info.output;
  std::string facts =
      "tga 7 x 5, no alpha, type=2 colour=rgb compression=none bits=24 "
      "origin=top-left attribute_bits=0\n";
  EXPECT_EQ(info.output, "tga:-: " + facts + "tga:picture.bin: " + facts);
  Outcome check = brisel(dir_, {"--check", "pcx:-"}, "mono.pcx");
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.output, "pcx:-: OK\n");
}

TEST_F(FactsTest, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case kCases[] = {
      {{"--info"}, "ERROR: --info takes one file at least.\n"},
      {{"--check", "--json"}, "ERROR: --check takes one file at least.\n"},
      {{"--info", "--check", "grey.png"}, "ERROR: --info and --check cannot be given together.\n"},
      {{"--info", "grey.png", "--level", "12"},
       "ERROR: --level takes a number from 0 to 9, not '12'.\n"},
  };
  for (const Case& c : kCases) {
    // Names the arguments of the failing case, as all cases share the same two expectations.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome run = brisel(dir_, c.args);
    EXPECT_EQ(run.exit_code, 1);
    // The refusals are expected on standard output, not on the error stream.
    EXPECT_EQ(run.output, c.output);
  }
  // Two names the list does not take, around --info: refused, and never a crop of the first
  // into the second.
  Bytes before = read_file(dir_.file("mapped.tga"));
  Outcome split = brisel(dir_, {"grey.png", "--info", "mapped.tga"});
  EXPECT_EQ(split.exit_code, 1);
  EXPECT_EQ(split.output.rfind("Bad positional arguement?\nUsage: Brisel INFILE OUTFILE\n", 0), 0u)
      << split.output;
  EXPECT_EQ(read_file(dir_.file("mapped.tga")), before);
}

TEST_F(FactsTest, CheckHoldsNoPictureWhole) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no address-space limit here";
  // qemu-user reserves the whole address space of the program it runs before it starts it.
  if (tarsio::test::kEmulated)
    GTEST_SKIP() << "the emulator takes more address space than the limit";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#else
  // 28 bytes of an uncompressed 24-bit TGA of 16384 x 16384 pixels stored bottom row first, cut
  // short: the missing bytes read as 255, so it is 1 GiB of pixels, read row by row within an
  // address space of 256 MiB.
  Bytes huge = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 24, 0, 1, 2, 3, 4, 5, 6};
  write_file(dir_.file("huge.tga"), huge);
  tarsio::test::ProgramStreams streams;
  streams.output = dir_.file(".limited-output");
  streams.errors = dir_.file(".limited-errors");
  // `ulimit -v` counts in KiB, so 262144 is 256 MiB. With `&&` a shell that cannot set the limit
  // fails the test instead of running without it, and `exec` puts the program in the shell's place
  // under that limit, so the exit code is its own.
  std::string command =
      std::string("ulimit -v 262144 && exec '") + BRISEL_PATH + "' --check huge.tga";
  int code = tarsio::test::run_program("/bin/sh", {"-c", command}, dir_.path(), streams);
  EXPECT_EQ(code, 0) << tarsio::test::read_text_file(streams.errors);
  EXPECT_EQ(tarsio::test::read_text_file(streams.output), "huge.tga: OK\n");
#endif
}

}  // namespace
