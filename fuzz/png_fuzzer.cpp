// The PNG reader on a memory file holding the input; and the same file read row by row from the
// bottom (the rows of a deflate stream turned round through a scratch file, or an interlaced
// picture held whole), which must give the whole picture's rows or fail as it fails.
//
// Both read the input with the CRC of every complete chunk made right (png_with_crcs_fixed), so
// that a mutation inside a chunk reaches the header checks and the pixels instead of the CRC
// refusal. An input whose length is a multiple of 8 is read as it is: the damaged chunks' refusals
// stay fuzzed on those.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/pngfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  const std::string png =
      png_with_crcs_fixed(std::string_view(reinterpret_cast<const char*>(data), size));
  read_picture(ReadPNG, reinterpret_cast<const uint8_t*>(png.data()), png.size(),
               {TK_ERR_FAIL, TK_ERR_NOMEM});
  run_input([&] {
    clear_scratch_dir();
    std::string path = write_scratch_file("in.png", png);
    ClearError();
    Image32* whole = LoadImage32(path.c_str());
    std::string whole_text = gErrorText;
    ClearError();
    ImageRows* rows = OpenImageRowsInOrder(path.c_str(), IMAGE_ROWS_BOTTOM_FIRST);
    bool good = rows != nullptr;
    if (rows != nullptr && whole != nullptr) {
      size_t row_bytes = static_cast<size_t>(ImageRowsWidth(rows)) * 4;
      void* row = std::malloc(row_bytes == 0 ? 1 : row_bytes);
      for (int32_t r = NextImageRow(rows); good && r >= 0; r = NextImageRow(rows)) {
        good = ReadImageRow(rows, static_cast<uint8_t*>(row)) == 1;
        require(!good || std::memcmp(row, whole->pixels + static_cast<size_t>(r) * row_bytes,
                                     row_bytes) == 0,
                "a row read from the bottom is the whole picture's row");
      }
      std::free(row);
    }
    if (rows != nullptr) good = FinishImageRows(rows) == 1 && good;
    CloseImageRows(rows);
    bool memory = whole_text.find("Out of memory") != std::string::npos ||
                  std::string(gErrorText).find("Out of memory") != std::string::npos;
    if (!memory) {
      require(good == (whole != nullptr), "rows and the whole picture read the same file alike");
      require(good || whole_text == gErrorText, "rows fail as the whole picture fails");
    }
    FreeImage32(whole);
  });
  return 0;
}
