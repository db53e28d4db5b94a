// The QIM picture reader on a memory file holding the input, and the same file read row by row
// in both orders beside the whole picture. A file without the chunks it needs
// fails without an error code; a repeated chunk ends the process on purpose (an assertion).
#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/readqim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsio::fuzz::read_picture(ReadQIM, data, size, {TK_ERR_NONE, TK_ERR_FAIL});
  tarsio::fuzz::read_rows_both_ways(".qim", data, size);
  return 0;
}
