/*
 * Checks the shared error state (text, code and counters) and the Sys functions that print.
 * SetErrorMessage with a first argument of 1 appends to the text, with 0 it starts afresh behind
 * an "ERROR: " prefix; neither touches gErrorCode. That state is global, so the text tests run on
 * the ErrorStateTest fixture, and counts are compared with their values at the start. SysError and
 * SysWarning print and return, whereas SysFailed and SysOutOfMemory end the process and need death
 * tests.
 */
#include "tarsio/error.h"

#include <gtest/gtest.h>

#include <string>

#include "tarsio/ensure.h"
#include "test_support.hpp"

namespace {

using tarsio::test::CapturedStdout;
using tarsio::test::literal;

using ErrorStateTest = tarsio::test::ErrorStateTest;

TEST_F(ErrorStateTest, ClearErrorEmptiesTextAndCode) {
  gErrorCode = TK_ERR_FAIL;
  SetErrorMessage(1, "something");
  ClearError();
  EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  EXPECT_EQ(gErrorText, gErrorBuffer);
  EXPECT_STREQ(gErrorText, "");
}

TEST_F(ErrorStateTest, AppendAddsWithoutPrefixOrSeparator) {
  SetErrorMessage(1, "Unsupported file type '%s'", "a.bmp");
  EXPECT_STREQ(gErrorText, "Unsupported file type 'a.bmp'");
  SetErrorMessage(1, "\n");
  SetErrorMessage(1, "second %d", 2);
  EXPECT_STREQ(gErrorText, "Unsupported file type 'a.bmp'\nsecond 2");
}

TEST_F(ErrorStateTest, FreshMessageReplacesTextWithPrefix) {
  SetErrorMessage(1, "earlier text");
  SetErrorMessage(0, "new %s", "message");
  EXPECT_STREQ(gErrorText, "ERROR: new message");
}

TEST_F(ErrorStateTest, MessagesNeverChangeTheCode) {
  gErrorCode = TK_ERR_OPEN;
  SetErrorMessage(1, "x");
  SetErrorMessage(0, "y");
  EXPECT_EQ(gErrorCode, TK_ERR_OPEN);
}

TEST_F(ErrorStateTest, TextBeyondTheBufferIsCutOff) {
  std::string chunk(600, 'a');
  SetErrorMessage(1, "%s", chunk.c_str());
  SetErrorMessage(1, "%s", chunk.c_str());
  SetErrorMessage(1, "%s", "more");
  // The two chunks make 1200 characters, of which 1023 stay; the later "more" finds no room and
  // changes nothing.
  EXPECT_EQ(std::string(gErrorText), std::string(1023, 'a'));

  SetErrorMessage(0, "%s", std::string(2000, 'b').c_str());
  // The prefix counts towards the same limit: the 7 characters of "ERROR: " leave 1016 for the
  // message.
  EXPECT_EQ(std::string(gErrorText), "ERROR: " + std::string(1016, 'b'));
}

// gErrorText is both an argument and the destination here, so the message must be formatted before
// the text it quotes is overwritten.
TEST_F(ErrorStateTest, MessageMayQuoteTheCurrentText) {
  SetErrorMessage(1, "first");
  SetErrorMessage(1, "\nagain: %s", gErrorText);
  EXPECT_STREQ(gErrorText, "first\nagain: first");
  SetErrorMessage(0, "wrapped (%s)", gErrorText);
  EXPECT_STREQ(gErrorText, "ERROR: wrapped (first\nagain: first)");
}

std::vector<std::string>* g_hooked = nullptr;
void RecordText(const char* text) {
  g_hooked->push_back(text);
}

TEST_F(ErrorStateTest, SysErrorAndWarningPrintPrefixAndMessageApartAndCount) {
  std::vector<std::string> hooked;
  g_hooked = &hooked;
  int errors = gErrorCount;
  int warnings = gWarningCount;
  CapturedStdout out;
  TK_SetPrintHook(RecordText, 0);
  SysError("x=%d\n", 5);
  SysWarning("careful\n");
  // Unhooked before the local vector goes away, since RecordText writes through g_hooked.
  TK_SetPrintHook(nullptr, 0);
  EXPECT_EQ(out.finish(), "ERROR: x=5\nWARNING: careful\n");
  // Two hook calls for each message: the prefix goes out by itself.
  EXPECT_EQ(hooked, (std::vector<std::string>{"ERROR: ", "x=5\n", "WARNING: ", "careful\n"}));
  EXPECT_EQ(gErrorCount, errors + 1);
  EXPECT_EQ(gWarningCount, warnings + 1);
}

TEST_F(ErrorStateTest, SysDebugPrintsOnlyWhenSwitchedOn) {
  CapturedStdout out;
  SysDebug("hidden\n");
  gDebugMessages = 1;
  SysDebug("shown %d\n", 1);
  gDebugMessages = 0;
  EXPECT_EQ(out.finish(), "shown 1\n");
}

TEST_F(ErrorStateTest, PlaceholdersSayTheyAreNotImplemented) {
  CapturedStdout out;
  freemem();
  SetSysErrorFunc(nullptr);
  EXPECT_EQ(out.finish(), "freemem not implemented\nSetSysErrorFunc not implemented\n");
}

TEST(ErrorStateDeathTest, FatalMessagesEndWithCode20) {
  EXPECT_PRINTS_AND_EXITS(SysFailed("broken %d\n", 7), 20, "^FAILED: broken 7\n$");
  EXPECT_PRINTS_AND_EXITS(SysOutOfMemory("Couldn't duplicate string '%s'\n", "abc"), 20,
                          "^" + literal("OUT OF MEMORY: Couldn't duplicate string 'abc'\n") + "$");
}

}  // namespace
