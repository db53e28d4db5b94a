// The PCX reader into a true-colour image (ReadPCX32) on a memory file holding the input, and the
// same file read row by row in both orders beside the whole picture. For a
// run-length coded 256-colour file (8 bits in one plane, version 5 or later), every pixel it
// produces must be the palette entry of the same pixel read as an 8-bit picture; the other kinds
// it reads have no 8-bit reading to agree with.
#include <cstdlib>
#include <cstring>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  read_picture(ReadPCX32, data, size, {TK_ERR_FAIL, TK_ERR_NOMEM});
  read_rows_both_ways(".pcx", data, size);

  run_input([&] {
    MemFilePtr file8 = make_mem_file(data, size);
    MemFilePtr file32 = make_mem_file(data, size);
    if (!file8) return;
    Image8 indexed = {};
    Image32 colour = {};
    const int read8 = ReadPCX(&indexed, file8.get());
    const int read32 = ReadPCX32(&colour, file32.get());
    // Run-length coded: uncompressed lines (encoding 0) are read by the 32-bit reader only.
    const bool colours256 =
        size >= 128 && data[2] == 1 && data[3] == 8 && data[65] == 1 && data[1] >= 5;
    require(read8 != 0 || read32 == 0 || !colours256,
            "the 32-bit reading of a 256-colour file fails where the 8-bit one does");
    // Only memory can tell the two apart: the 32-bit array is four times as large.
    require(read8 == 0 || read32 != 0 || gErrorCode == TK_ERR_NOMEM,
            "the 32-bit reading succeeds where the 8-bit one does, memory permitting");
    if (read8 != 0 && read32 != 0) {
      require(colour.width == indexed.width && colour.height == indexed.height && colour.alpha == 0,
              "both readings give the same size");
      const size_t count = static_cast<size_t>(indexed.width) * static_cast<size_t>(indexed.height);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = indexed.palette + indexed.pixels[i] * 3;
        const uint8_t* pixel = colour.pixels + i * 4;
        require(
            pixel[0] == entry[2] && pixel[1] == entry[1] && pixel[2] == entry[0] && pixel[3] == 255,
            "each pixel is its palette entry");
      }
    }
    std::free(indexed.pixels);
    std::free(colour.pixels);
  });
  return 0;
}
