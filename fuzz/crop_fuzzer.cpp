// The crop tool, streaming rows, against the whole-picture run it replaced (tests/tool/
// whole_picture.cpp), on a picture made of the input: the same exit code, the same printed text and
// the same output file (or none) every time. The first six bytes choose the input format, the
// output format and the rectangle (X, Y, W and H as signed bytes, so the range checks fail too);
// the rest is the picture. W and H are always given, so that no output is larger than 127 x 127.
// A PNG picture gets the CRC of every complete chunk made right (png_with_crcs_fixed), so that
// its mutations reach the rows, except one whose length (without the six bytes) is a multiple of
// 8, which is cropped as it is so that the refusals of damaged chunks are compared too.
//
// One difference is intended: a picture too large for memory crops instead of failing. Under the
// harness's allocation limit the whole-picture run fails for such a picture (or, when the file's
// content carries another format's signature, reads it as that format), and such inputs are not
// compared.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "brisel.h"
#include "harness.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/imagerows.h"
#include "tarsio/readgfx.h"
#include "whole_picture.hpp"

namespace {

std::string g_printed;

void collect(const char* text) {
  g_printed += text;
}

struct Outcome {
  int exit_code = -1;
  std::string printed;
  std::optional<std::string> output;
  bool operator==(const Outcome&) const = default;
};

std::optional<std::string> read_back(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::string bytes;
  char block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
    bytes.append(block, got);
  std::fclose(in);
  return bytes;
}

Outcome run(int (*tool)(int, char**), std::vector<std::string> args, const std::string& output) {
  std::filesystem::remove(output);
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  Outcome outcome;
  g_printed.clear();
  int ended = tarsio::fuzz::run_input([&] {
    TK_SetPrintHook(collect, 1);
    outcome.exit_code = tool(static_cast<int>(args.size()), argv.data());
  });
  TK_SetPrintHook(nullptr, 1);
  if (ended >= 0) outcome.exit_code = 1000 + ended;  // an intended end of the process
  outcome.printed = g_printed;
  outcome.output = read_back(output);
  // A PNG or a JPEG counts by its pixels: the streamed crop writes a picture its header says is
  // grey (or of a palette) grey (or with that palette), which the whole-picture run writes as RGB.
  // A grey JPEG's luma is coded as an RGB one's of the same grey pixels: both read back equal.
  auto ends_with = [&](const char* suffix) {
    std::string_view name(output), end(suffix);
    return name.size() > end.size() && name.substr(name.size() - end.size()) == end;
  };
  if (outcome.output && (ends_with(".png") || ends_with(".jpeg"))) {
    std::string pixels;
    if (Image32* image = LoadImage32(output.c_str())) {
      auto count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4;
      pixels.assign(reinterpret_cast<const char*>(image->pixels), count);
      pixels += std::to_string(image->width) + "x" + std::to_string(image->height);
      FreeImage32(image);
    }
    ClearError();
    outcome.output = pixels;
  }
  return outcome;
}

// ".tga", ".pcx", ... of a list of format names ("tga pcx ..."), and `more` after them.
std::vector<std::string> extensions_of(const char* names, const char* more) {
  std::vector<std::string> extensions;
  std::istringstream words(std::string(names) + " " + more);
  for (std::string word; words >> word;)
    extensions.push_back("." + word);
  return extensions;
}

bool out_of_memory(const std::string& text) {
  return text.find("Out of memory") != std::string::npos ||
         text.find("Out of Memory") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  constexpr size_t kChoices = 6;
  if (size < kChoices) return 0;
  // Every format read, and every format written and one that no writer knows.
  static const std::vector<std::string> kInputs = extensions_of(ImageFormatsRead(), "");
  static const std::vector<std::string> kOutputs = extensions_of(ImageFormatsWritten(), "bmp");
  clear_scratch_dir();
  const std::string& extension = kInputs[data[0] % kInputs.size()];
  std::string picture(reinterpret_cast<const char*>(data) + kChoices, size - kChoices);
  if (extension == ".png") picture = png_with_crcs_fixed(picture);
  const std::string input = write_scratch_file("in" + extension, picture);
  const std::string output = scratch_dir() + "/out" + kOutputs[data[1] % kOutputs.size()];
  auto number = [&](size_t at) { return std::to_string(static_cast<int8_t>(data[at])); };
  std::vector<std::string> args = {
      "brisel",         input,           output, "-X" + number(2), "-Y" + number(3),
      "-W" + number(4), "-H" + number(5)};
  // A picture whose pixels alone pass the allocation limit cannot be held whole.
  bool too_large = false;
  run_input([&] {
    if (ImageRows* rows = OpenImageRows(input.c_str())) {
      too_large =
          uint64_t(ImageRowsWidth(rows)) * uint64_t(ImageRowsHeight(rows)) * 4 > kAllocationLimit;
      CloseImageRows(rows);
    }
  });
  ClearError();
  Outcome streamed = run(RunBrisel, args, output);
  Outcome whole = run(tarsio::test::tool::RunWholePicture, args, output);
  if (too_large || out_of_memory(streamed.printed) || out_of_memory(whole.printed)) return 0;
  if (!(streamed == whole)) {
    std::fprintf(stderr, "streamed: %d %s\nwhole:    %d %s\noutputs %s\n", streamed.exit_code,
                 streamed.printed.c_str(), whole.exit_code, whole.printed.c_str(),
                 streamed.output == whole.output ? "equal" : "differ");
  }
  require(streamed == whole, "the streamed crop gives what the whole-picture crop gives");
  return 0;
}
