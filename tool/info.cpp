// `brisel --info` and `brisel --check`: the header's facts of each file, and each file read whole.
//
// --info opens each picture as a crop does (its one open step, which reads the header and decodes
// no pixel) and prints a line of what the header said:
//
//   photo.png: png 640 x 480, no alpha, colour=rgb colour_type=2 depth=8 channels=3 ...
//
// --check reads every row of each picture into one row of memory, as a crop of the whole picture
// does, and makes the checks after the last row, so a file is called good exactly when a crop of
// it would succeed:
//
//   photo.png: OK
//   cut.tga: damaged: TGA pixel data ends early
//
// With --json either prints one JSON array of an object per file instead.
#include "info.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "tarsio/checkglu.h"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/imagerows.h"

namespace brisel {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char kNoFiles[] = "ERROR: %s takes one file at least.\n";
constexpr const char kBoth[] = "ERROR: --info and --check cannot be given together.\n";

struct RowsClose {
  void operator()(ImageRows* rows) const { CloseImageRows(rows); }
};
struct Free {
  void operator()(void* block) const { TK_Free(block); }
};
using RowsPtr = std::unique_ptr<ImageRows, RowsClose>;

// A message of the error state on one line: the messages are joined as they were appended, some
// with a line break of their own.
std::string one_line(const char* text) {
  std::string line;
  for (const char* c = text; *c != '\0'; ++c)
    line += *c == '\n' || *c == '\r' ? ' ' : *c;
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

// What became of one file.
enum class Verdict { kGood, kUnreadable, kUnsupported, kDamaged };

const char* verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::kGood:
      return "OK";
    case Verdict::kUnreadable:
      return "cannot be read";
    case Verdict::kUnsupported:
      return "unsupported";
    case Verdict::kDamaged:
      return "damaged";
  }
  return "";
}

// A file that failed: why, and what the system said of it ("" when it said nothing).
struct Failure {
  Verdict verdict = Verdict::kDamaged;
  std::string message;
  std::string reason;
};

// A picture opened, or why it could not be.
struct Opened {
  RowsPtr rows;
  Failure failure;
};

Opened open_picture(const char* name) {
  ClearError();
  Opened opened;
  opened.rows.reset(OpenImageRows(name));
  if (opened.rows) return opened;
  opened.failure.message = one_line(gErrorText);
  opened.failure.reason = ImageSystemReason();
  PictureName parsed;
  ParsePictureName(name, &parsed);
  if (!opened.failure.reason.empty()) {
    opened.failure.verdict = Verdict::kUnreadable;
  } else if (parsed.readable == 0) {
    opened.failure.verdict = Verdict::kUnsupported;
  }
  return opened;
}

// Every row read into one row of memory (passed over, still checked, when not even one row can be
// had), then the checks after the last row. Nothing when the picture is good.
std::optional<Failure> read_whole(ImageRows* rows) {
  void* block = nullptr;
  auto width = static_cast<uint64_t>(ImageRowsWidth(rows));
  if (width * 4 <= SIZE_MAX && width != 0) TK_Alloc(&block, static_cast<size_t>(width) * 4, 0);
  std::unique_ptr<uint8_t, Free> row(static_cast<uint8_t*>(block));
  while (NextImageRow(rows) >= 0) {
    if (ReadImageRow(rows, row.get()) == 0) break;
  }
  if (FinishImageRows(rows) != 0) return std::nullopt;
  Failure failure;
  failure.message = one_line(ImageRowsErrorText(rows));
  failure.reason = ImageRowsSystemReason(rows);
  if (!failure.reason.empty()) failure.verdict = Verdict::kUnreadable;
  return failure;
}

void print_reason(const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "brisel: %s\n", reason.c_str());
}

// The header's facts as "key=value" words, and as the members of a JSON object.
std::string facts_text(const ImageRows* rows) {
  std::string text;
  ImageFact fact;
  for (int32_t i = 0; ImageRowsFact(rows, i, &fact) != 0; ++i) {
    if (!text.empty()) text += ' ';
    text += fact.key;
    text += '=';
    text += fact.text;
  }
  return text;
}

Json facts_json(const ImageRows* rows) {
  Json facts = Json::object();
  ImageFact fact;
  for (int32_t i = 0; ImageRowsFact(rows, i, &fact) != 0; ++i) {
    if (fact.numeric != 0) {
      facts[fact.key] = fact.number;
    } else {
      facts[fact.key] = fact.text;
    }
  }
  return facts;
}

Json failure_json(const char* name, const Failure& failure) {
  Json entry = {
      {"file", name}, {"status", verdict_word(failure.verdict)}, {"error", failure.message}};
  if (!failure.reason.empty()) entry["reason"] = failure.reason;
  return entry;
}

// What the run says of the files goes to standard output as it is: a line holds a file's name and
// may be longer than the messages of TK_printf may be.
void put_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

void print_json(const Json& json) {
  put_line(json.dump(2, ' ', false, Json::error_handler_t::replace));
}

void print_failure(const char* name, const Failure& failure) {
  put_line(std::string(name) + ": " + verdict_word(failure.verdict) + ": " + failure.message);
  std::fflush(stdout);
  print_reason(failure.reason);
}

// --info: one line (or object) per file.
int run_info(const char* const* files, bool json) {
  int exit_code = 0;
  Json list = Json::array();
  for (const char* const* file = files; *file != nullptr; ++file) {
    const char* name = *file;
    Opened opened = open_picture(name);
    if (!opened.rows) {
      exit_code = 1;
      if (json) {
        list.push_back(failure_json(name, opened.failure));
      } else {
        print_failure(name, opened.failure);
      }
      continue;
    }
    ImageRows* rows = opened.rows.get();
    bool alpha = ImageRowsAlpha(rows) != 0;
    if (json) {
      list.push_back({{"file", name},
                      {"format", ImageRowsFormat(rows)},
                      {"width", ImageRowsWidth(rows)},
                      {"height", ImageRowsHeight(rows)},
                      {"alpha", alpha},
                      {"facts", facts_json(rows)}});
    } else {
      std::string facts = facts_text(rows);
      put_line(std::string(name) + ": " + ImageRowsFormat(rows) + " " +
               std::to_string(ImageRowsWidth(rows)) + " x " +
               std::to_string(ImageRowsHeight(rows)) + (alpha ? ", alpha" : ", no alpha") +
               (facts.empty() ? "" : ", " + facts));
    }
  }
  if (json) print_json(list);
  return exit_code;
}

// --check: each file read whole.
int run_check(const char* const* files, bool json) {
  int exit_code = 0;
  Json list = Json::array();
  for (const char* const* file = files; *file != nullptr; ++file) {
    const char* name = *file;
    Opened opened = open_picture(name);
    std::optional<Failure> failure;
    if (!opened.rows) {
      failure = opened.failure;
    } else {
      failure = read_whole(opened.rows.get());
    }
    opened.rows.reset();
    if (!failure) {
      if (json) {
        list.push_back({{"file", name}, {"status", verdict_word(Verdict::kGood)}});
      } else {
        put_line(std::string(name) + ": " + verdict_word(Verdict::kGood));
      }
      continue;
    }
    exit_code = 1;
    if (json) {
      list.push_back(failure_json(name, *failure));
    } else {
      print_failure(name, *failure);
    }
  }
  if (json) print_json(list);
  return exit_code;
}

}  // namespace

bool AsksForFacts(const ArgValue* values) {
  return values[kInfo].number != 0 || values[kCheck].number != 0;
}

int RunFacts(const ArgValue* values) {
  auto options = ReadOptions(values);
  if (!options) return 1;
  if (options->info && options->check) {
    TK_printf(kBoth);
    return 1;
  }
  const char* const* files = values[kInFile].texts;
  if (files == nullptr || files[0] == nullptr) {
    TK_printf(kNoFiles, options->info ? "--info" : "--check");
    return 1;
  }
  int exit_code = options->info ? run_info(files, options->json) : run_check(files, options->json);
  ClearError();
  return exit_code;
}

}  // namespace brisel
