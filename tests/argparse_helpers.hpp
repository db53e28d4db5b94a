// Templates, argument vectors and a readable dump of value slots, shared by the parser tests.
#ifndef TARSIO_TESTS_ARGPARSE_HELPERS_HPP
#define TARSIO_TESTS_ARGPARSE_HELPERS_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tarsio/argparse.h"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace argtest {

// The crop tool's template.
inline constexpr ArgTemplate kTool[] = {
    {ARG_REQUIRED | ARG_POSITIONAL, "INFILE", "\tINFILE  = Binary File to read\n"},
    {ARG_REQUIRED | ARG_POSITIONAL, "OUTFILE", "\tOUTFILE = Binary File to write\n"},
    {ARG_LETTER | ARG_KEYWORD, "X",
     "\t-X<x coord>  X start coordinate of sub image in infile to translate (Default = 0).\n"},
    {ARG_LETTER | ARG_KEYWORD, "Y",
     "\t-Y<y coord>  Y start coordinate of sub image in infile to translate (Default = 0).\n"},
    {ARG_LETTER | ARG_KEYWORD, "W",
     "\t-W<width>    Width of sub image in infile to translate (Default = infile image width - X "
     "start coordinate).\n"},
    {ARG_LETTER | ARG_KEYWORD, "H",
     "\t-H<height>   Height of sub image in infile to translate (Default = infile image height - "
     "Y start coordinate).\n"},
    {0, nullptr, nullptr}};

inline constexpr ArgTemplate kFiles[] = {{ARG_REQUIRED | ARG_POSITIONAL, "INFILE", ""},
                                         {ARG_REQUIRED | ARG_POSITIONAL, "OUTFILE", ""},
                                         {0, nullptr, nullptr}};

inline constexpr ArgTemplate kOptionalFiles[] = {
    {ARG_POSITIONAL, "INFILE", ""}, {ARG_POSITIONAL, "OUTFILE", ""}, {0, nullptr, nullptr}};

inline constexpr ArgTemplate kMultiArray[] = {{ARG_LETTER | ARG_MULTI | ARG_KEYWORD, "I", ""},
                                              {ARG_LETTER | ARG_KEYWORD, "X", ""},
                                              {ARG_POSITIONAL, "NAME", ""},
                                              {0, nullptr, nullptr}};

inline constexpr ArgTemplate kMultiList[] = {
    {ARG_LETTER | ARG_MULTI | ARG_LIST | ARG_KEYWORD, "I", ""},
    {ARG_LETTER | ARG_KEYWORD, "X", ""},
    {ARG_POSITIONAL, "NAME", ""},
    {0, nullptr, nullptr}};

// Without a positional entry, a bare word has nowhere to go unless a pending entry takes it.
inline constexpr ArgTemplate kMultiNoBare[] = {{ARG_LETTER | ARG_MULTI | ARG_KEYWORD, "I", ""},
                                               {ARG_LETTER | ARG_KEYWORD, "X", ""},
                                               {0, nullptr, nullptr}};

inline constexpr ArgTemplate kListNoBare[] = {
    {ARG_LETTER | ARG_MULTI | ARG_LIST | ARG_KEYWORD, "I", ""},
    {ARG_LETTER | ARG_KEYWORD, "X", ""},
    {0, nullptr, nullptr}};

// An argument vector with writable texts and a closing null entry, as the process gets it.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& words) : texts_(words) {
    for (std::string& text : texts_)
      pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;
  int count() const { return static_cast<int>(texts_.size()); }
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;  // never resized, so the pointers stay valid
  std::vector<char*> pointers_;
};

inline bool slot_set(const ArgValue& slot) {
  intptr_t raw;
  std::memcpy(&raw, &slot, sizeof raw);
  return raw != 0;
}

// "#43" for a number slot holding '+'.
inline std::string number(intptr_t value) {
  return "#" + std::to_string(value);
}

// The set slots as "NAME=value" separated by blanks, NAME the entry's first name: a text as is,
// a number as #n, a multi-value array as [a,b] and a list as {a,b}.
inline std::string describe(const ArgValue* values, const ArgTemplate* argTemplate) {
  std::string out;
  for (int i = 0; argTemplate[i].flags != 0; ++i) {
    const ArgValue& slot = values[i];
    if (!slot_set(slot)) continue;
    const uint32_t flags = argTemplate[i].flags;
    std::string names = argTemplate[i].names;
    std::string text = names.substr(0, names.find('=')) + "=";
    if ((flags & ARG_MULTI) != 0 && (flags & ARG_LIST) != 0) {
      text += "{";
      bool first = true;
      for (Node* node = slot.list->list.head; node->next != nullptr; node = node->next) {
        if (!first) text += ",";
        first = false;
        text += node->name;
      }
      text += "}";
    } else if ((flags & ARG_MULTI) != 0) {
      text += "[";
      for (const char** item = slot.texts; *item != nullptr; ++item) {
        if (item != slot.texts) text += ",";
        text += *item;
      }
      text += "]";
    } else if ((flags & ARG_TYPE_MASK) == ARG_SWITCH || (flags & ARG_TYPE_MASK) == ARG_TOGGLE) {
      text += number(slot.number);
    } else {
      text += slot.text;
    }
    if (!out.empty()) out += " ";
    out += text;
  }
  return out;
}

// What a parse gave: the dump of the slots, or the error code and text.
struct Outcome {
  bool ok = false;
  std::string slots;
  int32_t code = 0;
  std::string message;
};

inline Outcome finish(ArgValue* values, const ArgTemplate* argTemplate) {
  Outcome outcome;
  outcome.ok = values != nullptr;
  if (values != nullptr) outcome.slots = describe(values, argTemplate);
  outcome.code = gErrorCode;
  outcome.message = gErrorText;
  FreeArgs(values, argTemplate);
  return outcome;
}

// ParseCommandLine over "prog" and `args`.
inline Outcome parse_command_line(const ArgTemplate* argTemplate,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> words{"prog"};
  words.insert(words.end(), args.begin(), args.end());
  Argv argv(words);
  ClearError();
  return finish(ParseCommandLine(argv.count(), argv.data(), argTemplate), argTemplate);
}

inline Outcome succeeded(const std::string& slots) {
  return {true, slots, TK_ERR_NONE, ""};
}
inline Outcome failed(int32_t code, const std::string& message) {
  return {false, "", code, message};
}

inline void expect_outcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.ok, expected.ok);
  EXPECT_EQ(actual.slots, expected.slots);
  EXPECT_EQ(actual.code, expected.code);
  EXPECT_EQ(actual.message, expected.message);
}

// Sets the process-wide allocation limit for its lifetime.
class ScopedAllocationLimit {
 public:
  explicit ScopedAllocationLimit(size_t limit)
      : previous_(tarsio::platform::set_allocation_limit(limit)) {}
  ~ScopedAllocationLimit() { tarsio::platform::set_allocation_limit(previous_); }
  ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
  ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

 private:
  size_t previous_;
};

}  // namespace argtest

#endif  // TARSIO_TESTS_ARGPARSE_HELPERS_HPP
