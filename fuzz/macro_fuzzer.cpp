// Macro expansion: the same text through ExpandMacroLine and through ExpandMacros into a buffer
// of a size the input chooses; the two must agree.
//
// Input: one byte of spare room (the buffer holds the text, its terminator and that many bytes
// more), then the text up to the first NUL. The source file named for "fexists" and
// "ffilelength" lies in the scratch directory beside a 10-byte "data.bin"; a few environment
// variables are set for the variable lookup's fallback.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "harness.hpp"
#include "tarsio/detail/macro_internal.hpp"
#include "tarsio/error.h"
#include "tarsio/macro.h"

namespace {

const std::string& source_path() {
  static const std::string path = [] {
    tarsio::fuzz::write_scratch_file("data.bin", "0123456789");
    setenv("FZ_WORD", "word", 1);
    setenv("FZ_EMPTY", "", 1);
    // A value that looks like a reference: it must be inserted as it is, never expanded again.
    setenv("FZ_PERCENT", "%FZ_WORD%", 1);
    setenv("FZ_LONG", std::string(300, 'L').c_str(), 1);
    return tarsio::fuzz::scratch_dir() + "/settings.ini";
  }();
  return path;
}

// Every run starts from the same store and the same random sequence, so that the two expansions
// of one input, and any replay of it, see the same state.
void reset_state() {
  tarsio::detail::clear_macro_variables();
  tarsio::detail::reset_macro_random();
}

struct Free {
  void operator()(char* text) const { std::free(text); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  if (size == 0) return 0;
  const char* source = source_path().c_str();
  const size_t spare = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  std::unique_ptr<char, Free> line;
  run_input([&] {
    reset_state();
    line.reset(ExpandMacroLine(text.c_str(), source));
    // (A copy that cannot be allocated also gives null, without an error; no input of a few
    // kilobytes comes near the allocation limit, and if one did, that would be worth a look.)
    require(line != nullptr || gErrorCode != TK_ERR_NONE, "a failed expansion sets the error code");
  });

  // A buffer of exactly the chosen size, so a write past it is caught.
  const size_t buffer_size = text.size() + 1 + spare;
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  int ok = 0;
  run_input([&] {
    reset_state();
    ok = ExpandMacros(buffer.get(), buffer_size, source);
  });
  if (ok != 0) {
    require(line != nullptr && std::strcmp(line.get(), buffer.get()) == 0,
            "ExpandMacros gives what ExpandMacroLine gives");
  } else {
    require(std::strcmp(buffer.get(), text.c_str()) == 0, "a failed expansion leaves the text");
    require(line == nullptr || std::strlen(line.get()) >= buffer_size,
            "ExpandMacros fails only where ExpandMacroLine fails or the result does not fit");
  }
  reset_state();
  return 0;
}
