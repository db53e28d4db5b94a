// The PNG reader on a memory file holding the input; and the same file read row by row in both
// orders (the rows of a deflate stream turned round through a scratch file, or an interlaced
// picture held whole), which must give the whole picture's rows or fail as it fails.
//
// Both read the input with the CRC of every complete chunk made right (png_with_crcs_fixed), so
// that a mutation inside a chunk reaches the header checks and the pixels instead of the CRC
// refusal. An input whose length is a multiple of 8 is read as it is: the damaged chunks' refusals
// stay fuzzed on those.
#include <string>
#include <string_view>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/pngfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  const std::string png =
      png_with_crcs_fixed(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());
  read_picture(ReadPNG, bytes, png.size(), {TK_ERR_FAIL, TK_ERR_NOMEM});
  read_rows_both_ways(".png", bytes, png.size());
  return 0;
}
