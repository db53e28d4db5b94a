// The crop tool's run: answers --help and --version, parses the command line, and hands it to the
// run of its form (a crop, many pictures, picture facts).
#include "brisel.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "batch.hpp"
#include "command_line.hpp"
#include "crop.hpp"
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
    "\tbrisel png:- tga:- <in.png >out.tga\n";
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

}  // namespace

int RunBrisel(int argc, char** argv) {
  int answered = answer_question(argc, argv);
  if (answered >= 0) return answered;
  int many = brisel::RunManyPictures(argc, argv);
  if (many >= 0) return many;
  Parse parsed(argc, argv, brisel::kTemplate);
  const ArgValue* values = parsed.values();
  if (values == nullptr) {
    TK_printf("%s\n", gErrorText);
    PrintUsage(brisel::kUsageHeader, brisel::kTemplate);
    return 1;
  }
  auto options = brisel::ReadOptions(values);
  if (!options) return 1;
  return brisel::RunCrop(brisel::CropJobOf(values, *options));
}
