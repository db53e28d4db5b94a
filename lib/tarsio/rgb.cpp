// The raw RGB writer.
#include "tarsio/rgb.h"

#include <cstdint>
#include <memory>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/formats.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/error.h"

namespace {

// Three bytes a pixel, red, green, blue, converted a row at a time into a row of the sink's own.
class RgbSink final : public tarsio::detail::RowSink {
 public:
  RgbSink(tarsio::detail::FileOutput& out, int32_t width, tarsio::detail::Buffer<uint8_t> row)
      : out_(out), width_(static_cast<size_t>(width)), row_(std::move(row)) {}

  // A row goes out in one piece, so that rows coming in either order join into large writes.
  void put_row(int32_t row, const uint8_t* pixels) override {
    tarsio::detail::swap_red_blue<3>(pixels, width_, row_.data());
    out_.put(static_cast<uint64_t>(row) * width_ * 3, row_.data(), width_ * 3);
  }

 private:
  tarsio::detail::FileOutput& out_;
  size_t width_;
  tarsio::detail::Buffer<uint8_t> row_;
};

}  // namespace

namespace tarsio::detail {

std::unique_ptr<RowSink> make_rgb_sink(FileOutput& out, int32_t width, int32_t /*height*/,
                                       const OutputOptions& /*options*/) {
  // The file has no limit of its own, but the row must fit in memory, which on a 32-bit system
  // the row of a wide enough picture cannot.
  Buffer<uint8_t> row;
  auto row_bytes = pixel_bytes(width, 1, 3);
  if (!row_bytes || !row.allocate(*row_bytes)) return fail(TK_ERR_NOMEM, "%s", kOutOfMemory);
  return std::make_unique<RgbSink>(out, width, std::move(row));
}

// Any size: the file records none.
bool rgb_can_hold(int32_t /*width*/, int32_t /*height*/) {
  return true;
}

}  // namespace tarsio::detail

extern "C" {

int WriteRGB(int fd, const Image32* image) {
  return tarsio::detail::guarded(
      [&] { return tarsio::detail::write_whole_picture("rgb", fd, image); });
}

}  // extern "C"
