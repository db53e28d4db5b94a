// The PNG reader on a memory file holding the input; and the same file read row by row in both
// orders (the rows of a deflate stream turned round through a scratch file, or an interlaced
// picture held whole), which must give the whole picture's rows or fail as it fails.
#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/pngfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  read_picture(ReadPNG, data, size, {TK_ERR_FAIL, TK_ERR_NOMEM});
  read_rows_both_ways(".png", data, size);
  return 0;
}
