// The crop tool's run: answers --help and --version, parses the command line, and hands it to the
// run of its form (a crop, many pictures, picture facts).
#include "brisel.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "batch.hpp"
#include "command_line.hpp"
#include "crop.hpp"
#include "info.hpp"
#include "tarsio/argparse.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"

namespace {

// What --help adds to the usage.
constexpr const char kHelpFormats[] =
    "\nFormats read: %s\nFormats written: %s\n"
    "A name chooses its format by its extension, or as FORMAT:NAME whatever its extension; "
    "\"-\" as NAME\nis the standard input or output.\n";
constexpr const char kHelpExamples[] =
    "\nExamples:\n"
    "\tbrisel photo.psd crop.png -X100 -Y50 -W640 -H480\n"
    "\tbrisel png:- tga:- <in.png >out.tga\n"
    "\tbrisel sheet.png tiles/{row}_{col}.png --grid 32x32\n"
    "\tbrisel atlas.png sprites/{name}.png --rects atlas.json\n"
    "\tbrisel photo.jpg middle.jpg --crop 50%x50% --gravity center --lossless\n"
    "\tbrisel --to out/{stem}.png -X28 -Y28 -W200 -H200 shots/*.psd\n"
    "\tbrisel --info shots/*\n";
#ifndef BRISEL_VERSION
#define BRISEL_VERSION "unknown"
#endif

// `brisel --help` and `brisel --version`, alone on the command line; -1 for any other command line.
int answer_question(int argc, char** argv) {
  if (argc != 2) return -1;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("brisel %s\n", BRISEL_VERSION);
    return 0;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(brisel::kUsageHeader, brisel::kTemplate);
    std::printf("%s", brisel::kOptionsHelp);
    std::printf(kHelpFormats, ImageFormatsRead(), ImageFormatsWritten());
    std::printf("%s", kHelpExamples);
    return 0;
  }
  return -1;
}

// A parse's values, released with the template they were parsed with.
class Parse {
 public:
  Parse(int argc, char** argv, const ArgTemplate* with)
      : with_(with), values_(ParseCommandLine(argc, argv, with)) {}
  ~Parse() { FreeArgs(values_, with_); }
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;
  const ArgValue* values() const { return values_; }

 private:
  const ArgTemplate* with_;
  ArgValue* values_;
};

// The error state as it was, put back when the record ends: a parse that was only tried leaves
// the state the next parse starts from as it found it.
class KeptErrorState {
 public:
  KeptErrorState() : code_(gErrorCode) { std::memcpy(text_, gErrorBuffer, sizeof text_); }
  ~KeptErrorState() {
    gErrorCode = code_;
    std::memcpy(gErrorBuffer, text_, sizeof text_);
    gErrorText = gErrorBuffer;
  }
  KeptErrorState(const KeptErrorState&) = delete;
  KeptErrorState& operator=(const KeptErrorState&) = delete;

 private:
  int32_t code_;
  char text_[TK_ERROR_BUFFER_SIZE];
};

}  // namespace

int RunBrisel(int argc, char** argv) {
  int answered = answer_question(argc, argv);
  if (answered >= 0) return answered;
  std::string list_refused;  // why the list template refused the command line
  {
    // The forms that take their files as a list are told by a parse with the list template; every
    // other command line is parsed as it always was, from the same error state.
    KeptErrorState kept;
    Parse listed(argc, argv, brisel::kListTemplate);
    if (listed.values() == nullptr) {
      list_refused = gErrorText;
    } else if (brisel::TakesFileList(listed.values()) && brisel::AsksForFacts(listed.values())) {
      return brisel::RunFacts(listed.values());
    } else if (brisel::AsksForManyPictures(listed.values())) {
      return brisel::RunManyPictures(listed.values());
    }
  }
  Parse parsed(argc, argv, brisel::kTemplate);
  const ArgValue* values = parsed.values();
  if (values == nullptr) {
    TK_printf("%s\n", gErrorText);
    PrintUsage(brisel::kUsageHeader, brisel::kTemplate);
    return 1;
  }
  // --info, --check, --to or --batch with files the list refused: never taken for a crop of one
  // into the other.
  if (brisel::AsksForFacts(values) || brisel::AsksForManyPictures(values)) {
    TK_printf("%s\n", list_refused.c_str());
    PrintUsage(brisel::kUsageHeader, brisel::kTemplate);
    return 1;
  }
  auto options = brisel::ReadOptions(values);
  if (!options) return 1;
  return brisel::RunCrop(brisel::CropJobOf(values, *options));
}
