// Environment expansion (%NAME%, {NAME}, the mixed forms and the doubled openers) into an output
// buffer of a size the input chooses.
//
// Input: the buffer size (0 to 255), a byte whose lowest bit asks for missing variables to be
// reported, then the text up to the first NUL. A few variables are set, one with a value that
// looks like a reference and one longer than any buffer here.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/tfs_env.h"

namespace {

void set_variables() {
  static const bool done = [] {
    setenv("FZ_WORD", "word", 1);
    setenv("FZ_EMPTY", "", 1);
    setenv("FZ_PERCENT", "%FZ_WORD%", 1);
    setenv("FZ_LONG", std::string(300, 'L').c_str(), 1);
    return true;
  }();
  (void)done;
}

constexpr char kUntouched = '\x5A';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  if (size < 2) return 0;
  set_variables();
  const int out_size = data[0];
  const int report = data[1] & 1;
  const char* in_bytes = reinterpret_cast<const char*>(data + 2);
  // The input lives in a block of its exact length, so a read past its terminator is caught.
  const size_t length = strnlen(in_bytes, size - 2);
  std::unique_ptr<char[]> in(new char[length + 1]);
  std::memcpy(in.get(), in_bytes, length);
  in[length] = '\0';

  run_input([&] {
    // A zero size gets one byte that must stay untouched.
    const size_t block = out_size > 0 ? static_cast<size_t>(out_size) : 1;
    std::unique_ptr<char[]> out(new char[block]);
    std::memset(out.get(), kUntouched, block);
    char* result = TFS_ExpandEnv(out.get(), in.get(), out_size, report);
    require(std::strlen(in.get()) == length, "the input is never written to");
    if (out_size == 0) {
      require(result == out.get() && out[0] == kUntouched, "a size of 0 writes nothing");
      return;
    }
    require(std::memchr(out.get(), '\0', block) != nullptr, "the output is terminated");
    require(result == out.get() || (result == nullptr && report != 0 && gErrorCode == TK_ERR_FAIL),
            "only a reported missing variable fails");
    if (std::strpbrk(in.get(), "%{") == nullptr) {
      require(std::strncmp(out.get(), in.get(), block - 1) == 0,
              "a text without references is copied, cut to the buffer");
    }
    if (report == 0) {
      std::unique_ptr<char[]> quiet(new char[block]);
      TFS_ExpandEnvQuiet(quiet.get(), in.get(), out_size);
      require(std::strcmp(quiet.get(), out.get()) == 0, "the quiet form expands the same");
    }
  });
  return 0;
}
