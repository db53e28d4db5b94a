// What the tests of the macro language share: expansions as a settings line, and a fixture whose
// tests start and end without the variables they define.
#ifndef TARSIO_TESTS_MACRO_TEST_SUPPORT_HPP
#define TARSIO_TESTS_MACRO_TEST_SUPPORT_HPP

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tarsio/macro.h"
#include "test_support.hpp"

namespace tarsio::test {

struct Expansion {
  bool ok;
  std::string text;
};

// `line` expanded as a line of a settings file read from `source` (null: none).
inline Expansion expand_line(const std::string& line, const char* source = nullptr) {
  char* out = ExpandMacroLine(line.c_str(), source);
  if (out == nullptr) return {false, ""};
  Expansion result{true, out};
  std::free(out);
  return result;
}

// Each test starts and ends without the variables `names`, with the error state clear, and with
// `defined` set at its start.
class MacroVariablesTest : public ErrorStateTest {
 protected:
  MacroVariablesTest(std::vector<const char*> names,
                     std::vector<std::pair<const char*, const char*>> defined)
      : names_(std::move(names)), defined_(std::move(defined)) {}
  void SetUp() override {
    forget();
    ErrorStateTest::SetUp();
    for (const auto& [name, value] : defined_)
      DefineMacroVariable(name, value);
  }
  void TearDown() override {
    forget();
    ErrorStateTest::TearDown();
  }

 private:
  void forget() {
    for (const char* name : names_)
      UndefineMacroVariable(name);
  }

  std::vector<const char*> names_;
  std::vector<std::pair<const char*, const char*>> defined_;
};

}  // namespace tarsio::test

#endif  // TARSIO_TESTS_MACRO_TEST_SUPPORT_HPP
