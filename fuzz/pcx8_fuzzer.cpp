// The PCX reader into an 8-bit image (ReadPCX8, as LoadImage8 calls it) on a memory file holding
// the input.
#include <cstdlib>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/pcx.h"

// Holds both outcomes of one read to their promises: success gives a size and one addressable byte
// per pixel, failure gives no array and a known error code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  run_input([&] {
    MemFilePtr file = make_mem_file(data, size);
    if (!file) return;
    Image8 image = {};
    if (ReadPCX8(&image, file.get()) != 0) {
      require(image.width >= 0 && image.height >= 0, "a loaded picture has a size");
      // The sign check must come first, since a negative side would convert to a huge size_t.
      // Widening before multiplying matters too: 65535 * 65535 is 4294836225, beyond a 32-bit int.
      const size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
      require(image.pixels != nullptr || bytes == 0, "a loaded picture has its pixel array");
      if (image.pixels != nullptr) require_addressable(image.pixels, bytes);
      std::free(image.pixels);
    } else {
      require(image.pixels == nullptr, "a failed read leaves no pixel array");
      // run_input cleared the error state beforehand, so a code found here was set during this
      // input.
      require(gErrorCode == TK_ERR_FAIL || gErrorCode == TK_ERR_NOMEM,
              "a failed read sets code 6, or 1 when memory ran out");
    }
  });
  return 0;
}
