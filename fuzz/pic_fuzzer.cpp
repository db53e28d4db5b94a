// The PIC reader on a memory file holding the input, and the same file read row by row in
// both orders beside the whole picture.
#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/pic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsio::fuzz::read_picture(ReadPIC, data, size, {TK_ERR_FAIL});
  tarsio::fuzz::read_rows_both_ways(".pic", data, size);
  return 0;
}
