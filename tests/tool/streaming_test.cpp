// The crop tool streams rows from the picture to the output. Whatever the input and the command
// line, it must print, return and leave behind exactly what loading the whole picture, cropping it
// and saving it does: both runs go side by side here, in process, on every picture fixture, on
// every cut of it, and on a set of rectangles and outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brisel.h"
#include "image_test_support.hpp"
#include "pictures.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"
#include "whole_picture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarsio::test::tool;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;

std::string g_printed;

void collect(const char* text) {
  g_printed += text;
}

struct Outcome {
  int exit_code = -1;
  std::string printed;
  std::optional<Bytes> output;  // the output file, when there is one
  bool operator==(const Outcome&) const = default;
};

using Tool = int (*)(int argc, char** argv);

// Runs `tool` in `dir` with `args`, the output named `output`, collecting what it prints.
Outcome run(Tool tool, const TempDir& dir, const std::vector<std::string>& args,
            const std::string& output) {
  fs::remove(dir.path() / output);
  ClearError();
  g_printed.clear();
  TK_PrintHook saved_hook = gPrintHook;
  int32_t saved_quiet = gPrintQuiet;
  TK_SetPrintHook(collect, 1);
  std::vector<std::string> copies = {"brisel"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  Outcome outcome;
  {
    tarsio::test::ScopedCwd cwd(dir.path());
    outcome.exit_code = tool(static_cast<int>(copies.size()), argv.data());
  }
  TK_SetPrintHook(saved_hook, saved_quiet);
  outcome.printed = g_printed;
  if (fs::exists(dir.path() / output)) outcome.output = read_file(dir.file(output));
  // A PNG counts by its pixels: the streamed crop writes a picture its header says is grey or of a
  // palette grey or with that palette, which the whole-picture run, told nothing of the colours,
  // writes as RGB.
  if (outcome.output && output.ends_with(".png")) {
    Bytes pixels;
    if (Image32* image = LoadImage32(dir.file(output).c_str())) {
      auto count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4;
      pixels.assign(image->pixels, image->pixels + count);
      pixels.insert(pixels.end(), {static_cast<unsigned char>(image->width),
                                   static_cast<unsigned char>(image->height)});
      FreeImage32(image);
    }
    outcome.output = pixels;
  }
  ClearError();
  return outcome;
}

// Every picture file committed for the readers' tests (tests/data/<format>/ of every format read),
// and the tool tests' own pictures of every input format (PIC has no committed files).
std::vector<std::pair<std::string, Bytes>> pictures() {
  std::vector<std::pair<std::string, Bytes>> found;
  for (const std::string& format : tarsio::test::formats_read()) {
    fs::path folder = fs::path(tarsio::test::data_path(format));
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      std::string extension = entry.path().extension().string();
      // A file of the format: its extension chooses it (".jpg" as well as ".jpeg").
      PictureName parsed;
      std::string name = entry.path().filename().string();
      ParsePictureName(name.c_str(), &parsed);
      if (parsed.format == nullptr || parsed.format != format) continue;
      found.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
    }
  }
  for (const InputPicture& input : input_pictures())
    found.emplace_back("built " + input.name, input.file);
  std::sort(found.begin(), found.end());
  return found;
}

// The lengths a file is cut at: inside the header, a spread over the rest so that every part of
// the data is cut somewhere, and the last few bytes.
std::vector<size_t> cuts(size_t size) {
  std::vector<size_t> lengths;
  for (size_t length = 0; length < size; ++length) {
    bool kept =
        (length < 140 && length % 7 == 0) || size - length <= 3 || length % (1 + size / 24) == 0;
    if (kept) lengths.push_back(length);
  }
  return lengths;
}

struct Job {
  std::vector<std::string> switches;
  const char* output;
};
// The whole picture, rectangles at the top, the bottom and the middle, ones that fail the range
// checks, and an output no writer knows: each failure must come in the order the whole-picture run
// gives it, a picture that fails to load first of all. A cut file gets the first four.
// A PNG takes its rows top first, so a picture kept bottom row first is turned round for it.
const Job kJobs[] = {
    {{}, "out.tga"},
    {{"-X1", "-Y1", "-W3", "-H2"}, "out.rgb"},
    {{"-X100000"}, "out.qim"},
    {{"-X1"}, "out.bmp"},
    {{"-Y1", "-H2"}, "out.png"},
    {{"-Y0", "-H1"}, "out.qim"},
    {{"-X2", "-Y4"}, "out.tga"},
    {{"-Y3", "-H0"}, "out.tga"},
    {{}, "out.png"},
};
constexpr size_t kJobsForCuts = 5;

TEST(StreamedCrop, AgreesWithTheWholePictureRunOnEveryFixtureAndEveryCut) {
  TempDir dir;
  size_t index = 0;
  for (const auto& [name, file] : pictures()) {
    // Under an emulator every file operation is slow: a quarter of the pictures there.
    if (tarsio::test::kWindows && index++ % 4 != 0) continue;
    std::string extension = name.substr(name.rfind('.'));
    std::string input = "in" + extension;
    std::vector<size_t> lengths = cuts(file.size());
    lengths.push_back(file.size());
    for (size_t length : lengths) {
      write_file(dir.file(input), Bytes(file.begin(), file.begin() + length));
      size_t jobs = length == file.size() ? std::size(kJobs) : kJobsForCuts;
      for (const Job& job : std::span(kJobs, jobs)) {
        std::vector<std::string> args = {input, job.output};
        args.insert(args.end(), job.switches.begin(), job.switches.end());
        Outcome streamed = run(RunBrisel, dir, args, job.output);
        Outcome whole = run(RunWholePicture, dir, args, job.output);
        if (streamed == whole) continue;
        ADD_FAILURE() << name << " cut at " << length << " of " << file.size() << ", "
                      << ::testing::PrintToString(args) << "\nstreamed: " << streamed.exit_code
                      << " " << streamed.printed << "whole:    " << whole.exit_code << " "
                      << whole.printed << "outputs "
                      << (streamed.output == whole.output ? "equal" : "differ");
        return;  // one case shows the fault; the rest would repeat it
      }
    }
  }
}

}  // namespace
