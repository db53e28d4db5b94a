// The PIC reader on a memory file holding the input.
#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/pic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsio::fuzz::read_picture(ReadPIC, data, size, {TK_ERR_FAIL});
  return 0;
}
