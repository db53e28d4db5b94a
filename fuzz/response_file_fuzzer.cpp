// The argument parser and its response files, with a template that holds every argument type.
//
// Input: one mode byte, then parts separated by NUL bytes. Part 0 is the command line (split into
// words as a response-file line is); parts 1 to 7 become the files "1" to "7" in the scratch
// directory, which is the current directory while the input runs, so "@1" or "K=@2" reads them
// and they may name each other (or themselves). Mode bits: 1 allows a partial parse, 2 uses the
// template whose first positional entries are required, 4 reads '/' as on a system whose paths
// use backslashes.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "tarsio/argparse.h"
#include "tarsio/detail/argparse.hpp"
#include "tarsio/error.h"

namespace {

// Every type, with and without letters, case, several names, both multi-value forms, a stop entry
// and one entry of a type the parser does not know.
constexpr ArgTemplate kOptional[] = {
    {ARG_POSITIONAL, "IN=INPUT", ""},
    {ARG_POSITIONAL | ARG_STOP, "OUT", ""},
    {ARG_KEYWORD, "KEY=K", ""},
    {ARG_KEYWORD | ARG_LETTER, "X", ""},
    {ARG_KEYWORD | ARG_CASE, "Case", ""},
    {ARG_SWITCH, "SW", ""},
    {ARG_SWITCH | ARG_LETTER | ARG_CASE, "v", ""},
    {ARG_TOGGLE, "-FAST", ""},
    {ARG_TOGGLE | ARG_LETTER, "Q", ""},
    {ARG_KEYWORD | ARG_MULTI | ARG_LETTER, "I", ""},
    {ARG_KEYWORD | ARG_MULTI | ARG_LIST, "LIST=L", ""},
    {ARG_POSITIONAL | ARG_MULTI, "MORE", ""},
    {7, "ODD", ""},
    {0, nullptr, nullptr},
};
constexpr size_t kEntries = sizeof kOptional / sizeof kOptional[0];

// The same with the two single positional entries required, as the crop tool's are.
const ArgTemplate* with_required() {
  static const std::array<ArgTemplate, kEntries> kTemplate = [] {
    std::array<ArgTemplate, kEntries> entries;
    std::copy(std::begin(kOptional), std::end(kOptional), entries.begin());
    entries[0].flags |= ARG_REQUIRED;
    entries[1].flags |= ARG_REQUIRED;
    return entries;
  }();
  return kTemplate.data();
}

constexpr int kMaxWords = 64;

// Reads everything a successful parse handed back, so that a value pointing at released or
// foreign memory shows up under AddressSanitizer.
void check_values(const ArgValue* values, const ArgTemplate* argTemplate) {
  using tarsio::fuzz::require;
  for (int i = 0; argTemplate[i].flags != 0; ++i) {
    const uint32_t flags = argTemplate[i].flags;
    const ArgValue& slot = values[i];
    if (slot.pointer == nullptr) continue;
    if ((flags & ARG_MULTI) != 0 && (flags & ARG_LIST) != 0) {
      const List& list = slot.list->list;
      for (const Node* node = list.head; node->next != nullptr; node = node->next) {
        require(node->name != nullptr, "every value node has a name");
        (void)std::strlen(node->name);
      }
    } else if ((flags & ARG_MULTI) != 0) {
      for (const char* const* text = slot.texts; *text != nullptr; ++text)
        (void)std::strlen(*text);
    } else if ((flags & ARG_TYPE_MASK) == ARG_SWITCH) {
      require(slot.number == 1, "a switch holds 1");
    } else if ((flags & ARG_TYPE_MASK) == ARG_TOGGLE) {
      require(slot.number > 0 && slot.number < 256, "a toggle holds a character");
    } else {
      (void)std::strlen(slot.text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const ArgTemplate* argTemplate = (mode & 2) != 0 ? with_required() : kOptional;
  tarsio::detail::set_slash_rule((mode & 4) != 0 ? tarsio::detail::SlashRule::kAlwaysLetter
                                                 : tarsio::detail::SlashRule::kPathWhenSlashInside);

  std::vector<std::string_view> parts = split_input(data + 1, size - 1, '\0', 8);
  clear_scratch_dir();
  for (size_t i = 1; i < parts.size(); ++i)
    write_scratch_file(std::to_string(i), parts[i]);

  std::string line(parts[0]);
  std::vector<char*> words(kMaxWords + 1);
  int found = SplitWords(line.data(), kMaxWords, words.data());
  // The parser gets exactly the words, without the closing null, so that a read past the count
  // is caught.
  std::vector<char*> argv(words.begin(), words.begin() + (found < kMaxWords ? found : kMaxWords));

  run_input([&] {
    InScratchDir here;
    int count = static_cast<int>(argv.size());
    char** position = argv.data();
    ArgValue* values = ParseArgs(&count, &position, argTemplate, mode & 1);
    if (values != nullptr) {
      require(count >= 0 && count <= static_cast<int>(argv.size()) &&
                  position == argv.data() + (argv.size() - static_cast<size_t>(count)),
              "count and position give the rest of the vector");
      check_values(values, argTemplate);
      FreeArgs(values, argTemplate);
    } else {
      require(gErrorCode != TK_ERR_NONE, "a failed parse sets the error code");
    }
  });
  tarsio::detail::release_response_lines();
  return 0;
}
