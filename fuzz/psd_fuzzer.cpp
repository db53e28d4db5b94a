// The PSD reader on a memory file holding the input.
#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/psd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsio::fuzz::read_picture(loadPhotoshop, data, size, {TK_ERR_FAIL});
  return 0;
}
