// The TGA reader on a memory file holding the input.
#include <cstdlib>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/tga.h"

// Holds ReadTGA to its result: a nonzero return must come with a pixel array covering the whole
// picture, zero with none and the error code set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  run_input([&] {
    MemFilePtr file = make_mem_file(data, size);
    if (!file) return;
    // Zeroed so that pixels is already null if the read fails before setting it.
    Image32 image = {};
    if (ReadTGA(&image, file.get()) != 0) {
      require(image.width >= 0 && image.height >= 0, "a loaded picture has a size");
      require(image.pixels != nullptr, "a loaded picture has its pixel array");
      // Widened before multiplying, so the product is not computed in int; 2 by 3 pixels need 24
      // bytes.
      require_addressable(image.pixels,
                          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    } else {
      require(image.pixels == nullptr, "a failed read leaves no pixel array");
      require(gErrorCode == TK_ERR_FAIL, "a failed read sets code 6");
    }
    // Both outcomes end here, since free accepts null.
    std::free(image.pixels);
  });
  return 0;
}
