// Formatted output of messages and assertion reports.
#include "tarsio/ensure.h"

#include <cstdio>

#include "tarsio/detail/diag.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/platform.h"

extern "C" {
TK_PrintHook gPrintHook = nullptr;
int32_t gPrintQuiet = 0;
}

namespace {

constexpr int kMessageBufferSize = 1024;
// The over-long-message report names this position, wherever the check happens to stand.
constexpr int kLongMessageLine = 283;
constexpr const char* kLongMessage = "TK_printf() needs larger string buffer!\n";

}  // namespace

namespace tarsio::detail {

int vprint_message(const char* format, va_list args) {
  char buffer[kMessageBufferSize];
  int count = std::vsnprintf(buffer, sizeof buffer, format, args);
  // At most 1022 characters: a message that fills the buffer counts as too long as well.
  if (count < 0 || count >= kMessageBufferSize - 1) {
    TK_Assert(0, __FILE__, kLongMessageLine, nullptr, kLongMessage);
  }
  if (gPrintQuiet == 0) {
    platform::debug_output(buffer);
    std::printf("%s", buffer);
  }
  if (gPrintHook != nullptr) gPrintHook(buffer);
  return count;
}

}  // namespace tarsio::detail

extern "C" {

int TK_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = tarsio::detail::vprint_message(format, args);
  va_end(args);
  return count;
}

TK_PrintHook TK_SetPrintHook(TK_PrintHook hook, int quiet) {
  gPrintHook = hook;
  gPrintQuiet = quiet;
  return hook;
}

int TK_Assert(int condition, const char* file, int line, const void* chainStart,
              const char* message) {
  if (condition != 0) return condition;
  TK_printf("ASSERTION FAILURE (In %s in  %s at %d): %s.\n", "<unknown>",
            file != nullptr ? file : "<unknown>", line, tarsio::detail::or_empty(message));
  TK_printf("       Call chain: ");
  TK_PrintCallChain("<--", chainStart);
  tarsio::platform::exit_process(1);
}

void TK_PrintCallChain(const char* /*separator*/, const void* chainStart) {
  // No stack frames are followed, so the chain holds at most this one entry.
  if (chainStart != nullptr) TK_printf("%s%s", "", "<unknown>");
  TK_printf("\n");
}

}  // extern "C"
