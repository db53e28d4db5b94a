/*
 * Checks the formatted print function, its hook and the assertion of tarsio/ensure.h by the text
 * they put on standard output. CapturedStdout collects that text until finish() hands it over, so
 * each expectation on output comes after the last call under test. The hook is a plain function
 * pointer without a context argument, which is why Record stores through the global g_texts; a
 * test must point it at its own vector before it installs the hook. Failing assertions end the
 * process and therefore run as death tests.
 */
#include "tarsio/ensure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using tarsio::test::CapturedStdout;
using tarsio::test::literal;

std::vector<std::string>* g_texts = nullptr;
void Record(const char* text) {
  g_texts->push_back(text);
}

class PrintTest : public ::testing::Test {
 protected:
  // The hook is global state and would outlive the test: Record would then push into a vector that
  // no longer exists.
  void TearDown() override { TK_SetPrintHook(nullptr, 0); }
};

TEST_F(PrintTest, PrintsToStandardOutputAndReturnsCount) {
  CapturedStdout out;
  int count = TK_printf("a%db%s", 12, "cd");
  EXPECT_EQ(out.finish(), "a12bcd");
  EXPECT_EQ(count, 6);
}

TEST_F(PrintTest, LongestMessageIsPrinted) {
  // 1022 characters are the most that TK_printf accepts; one more takes the path of
  // OverlongMessageEndsWithReportForLine283.
  std::string text(1022, 'z');
  CapturedStdout out;
  EXPECT_EQ(TK_printf("%s", text.c_str()), 1022);
  EXPECT_EQ(out.finish(), text);
}

TEST_F(PrintTest, QuietHookReceivesEachTextOnceAndNothingIsPrinted) {
  std::vector<std::string> texts;
  g_texts = &texts;
  EXPECT_EQ(TK_SetPrintHook(Record, 1), &Record);
  EXPECT_EQ(gPrintHook, &Record);
  EXPECT_EQ(gPrintQuiet, 1);
  CapturedStdout out;
  TK_printf("one %d", 1);
  TK_printf("two");
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(texts, (std::vector<std::string>{"one 1", "two"}));
}

TEST_F(PrintTest, HookWithoutQuietSeesTextAndOutputToo) {
  std::vector<std::string> texts;
  g_texts = &texts;
  TK_SetPrintHook(Record, 0);
  CapturedStdout out;
  TK_printf("both");
  EXPECT_EQ(out.finish(), "both");
  EXPECT_EQ(texts, std::vector<std::string>{"both"});
}

TEST(AssertTest, TrueConditionReturnsItAndPrintsNothing) {
  CapturedStdout out;
  EXPECT_EQ(TK_Assert(42, "file.cpp", 10, nullptr, "never shown"), 42);
  EXPECT_EQ(out.finish(), "");
}

TEST(AssertTest, CallChainLine) {
  CapturedStdout out;
  TK_PrintCallChain("<--", nullptr);
  int marker = 0;
  TK_PrintCallChain("<--", &marker);
  EXPECT_EQ(out.finish(), "\n<unknown>\n");
}

TEST(AssertDeathTest, FailedAssertionPrintsReportAndExitsWith1) {
  EXPECT_PRINTS_AND_EXITS(TK_Assert(0, "src/x.cpp", 17, nullptr, "bad thing"), 1,
                          "^" +
                              literal("ASSERTION FAILURE (In <unknown> in  src/x.cpp at 17): "
                                      "bad thing.\n       Call chain: \n") +
                              "$");
}

TEST(AssertDeathTest, NullPathAndMessageShowUnknownAndEmptyText) {
  EXPECT_PRINTS_AND_EXITS(TK_Assert(0, nullptr, 5, nullptr, nullptr), 1,
                          "^" +
                              literal("ASSERTION FAILURE (In <unknown> in  <unknown> at 5): .\n"
                                      "       Call chain: \n") +
                              "$");
}

TEST(AssertDeathTest, OverlongMessageEndsWithReportForLine283) {
  // One character past the 1022 that still print. The report's message ends in a newline of its
  // own, so the full stop that the report adds stands on a line by itself.
  std::string text(1023, 'z');
  EXPECT_PRINTS_AND_EXITS(
      TK_printf("%s", text.c_str()), 1,
      "^" +
          literal("ASSERTION FAILURE (In <unknown> in  lib/tarsio/ensure.cpp at 283): "
                  "TK_printf() needs larger string buffer!\n.\n       Call chain: \n") +
          "$");
}

}  // namespace
