// The JPEG reader on a memory file holding the input; and the same file read row by row: from the
// bottom (the rows turned round through a scratch file), and from the top keeping only some
// columns with every other row passed over. Each must give the whole picture's rows (in the
// columns kept) or fail as the whole picture fails.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/jpegfile.h"
#include "tarsio/readgfx.h"

namespace {

// Reads `path` row by row in `order`, keeping columns [first, first + count) when count > 0 and
// passing over every `skip`-th row (none when 0), against `whole` (null when it failed to load,
// with `whole_text` its message).
void read_rows(const std::string& path, int32_t order, int32_t first, int32_t count, int skip,
               const Image32* whole, const std::string& whole_text) {
  using tarsio::fuzz::require;
  ClearError();
  ImageRows* rows = OpenImageRowsInOrder(path.c_str(), order);
  bool good = rows != nullptr;
  if (rows != nullptr && whole != nullptr) {
    size_t row_bytes = static_cast<size_t>(ImageRowsWidth(rows)) * 4;
    if (count > 0) {
      first = std::min(first, ImageRowsWidth(rows) - 1);
      count = std::min(count, ImageRowsWidth(rows) - first);
      SetImageRowsColumns(rows, first, count);
    } else {
      first = 0;
      count = ImageRowsWidth(rows);
    }
    void* row = std::malloc(row_bytes == 0 ? 1 : row_bytes);
    int done = 0;
    for (int32_t r = NextImageRow(rows); good && r >= 0; r = NextImageRow(rows), ++done) {
      bool read = skip == 0 || done % skip != 0;
      good = ReadImageRow(rows, read ? static_cast<uint8_t*>(row) : nullptr) == 1;
      size_t from = static_cast<size_t>(first) * 4;
      require(!good || !read ||
                  std::memcmp(static_cast<uint8_t*>(row) + from,
                              whole->pixels + static_cast<size_t>(r) * row_bytes + from,
                              static_cast<size_t>(count) * 4) == 0,
              "a row read is the whole picture's row in the columns kept");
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  read_picture(ReadJPEG, data, size, {TK_ERR_FAIL, TK_ERR_NOMEM});
  run_input([&] {
    clear_scratch_dir();
    std::string path =
        write_scratch_file("in.jpg", std::string_view(reinterpret_cast<const char*>(data), size));
    ClearError();
    Image32* whole = LoadImage32(path.c_str());
    std::string whole_text = gErrorText;
    // A picture too large for the allocation limit has no whole picture to hold the rows against,
    // and decoding gigapixels of made-up data row by row would only cost time.
    if (whole != nullptr || whole_text.find("Out of memory") == std::string::npos) {
      read_rows(path, IMAGE_ROWS_BOTTOM_FIRST, 0, 0, 0, whole, whole_text);
      // Columns from the input's length, so that every range is met.
      auto first = static_cast<int32_t>(size % 61);
      auto count = static_cast<int32_t>(1 + size % 37);
      read_rows(path, IMAGE_ROWS_TOP_FIRST, first, count, 2, whole, whole_text);
    }
    FreeImage32(whole);
  });
  return 0;
}
