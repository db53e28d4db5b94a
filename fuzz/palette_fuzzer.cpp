// The palette-file reader on a file holding the input, named with the extension the first byte
// chooses: ".raw", ".act", ".pcx", ".qim", or one that no reader knows (".tga", ".Act" tests the
// case of the comparison).
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/readgfx.h"

namespace {

const char* const kExtensions[] = {".raw", ".act", ".pcx", ".qim", ".tga", ".Act"};
constexpr size_t kTableBytes = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  if (size == 0) return 0;
  const std::string extension = kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
  clear_scratch_dir();
  const std::string path = write_scratch_file(
      "palette" + extension, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  run_input([&] {
    int count = -1;
    uint8_t* table = LoadPalette(path.c_str(), &count);
    if (table == nullptr) {
      require(count == -1, "a failed read leaves the count alone");
      require(gErrorCode != TK_ERR_NONE, "a failed read sets the error code");
      return;
    }
    require(count >= 0 && count <= 256, "at most 256 entries are read");
    require_addressable(table, kTableBytes);
    // Entries the file does not fill are all zero.
    for (size_t i = static_cast<size_t>(count) * 4; i < kTableBytes; ++i)
      require(table[i] == 0, "entries beyond the count are zero");
    FreePalette(table);
  });
  return 0;
}
