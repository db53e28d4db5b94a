// The raw RGB writer.
#include "tarsio/rgb.h"

#include <cstdint>
#include <memory>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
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

std::unique_ptr<tarsio::detail::RowSink> make_rgb_sink(tarsio::detail::FileOutput& out,
                                                       int32_t width, int32_t /*height*/,
                                                       const tarsio::detail::OutputOptions&) {
  // The file has no limit of its own, but the row must fit in memory, which on a 32-bit system
  // the row of a wide enough picture cannot.
  tarsio::detail::Buffer<uint8_t> row;
  auto row_bytes = tarsio::detail::pixel_bytes(width, 1, 3);
  if (!row_bytes || !row.allocate(*row_bytes)) {
    return tarsio::detail::fail(TK_ERR_NOMEM, "%s", tarsio::detail::kOutOfMemory);
  }
  return std::make_unique<RgbSink>(out, width, std::move(row));
}

// Any size: the file records none.
bool rgb_can_hold(int32_t /*width*/, int32_t /*height*/) {
  return true;
}

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kRgbFormat = {
    .name = "rgb",
    .extensions = ".rgb",
    .can_hold = rgb_can_hold,
    .make_sink = make_rgb_sink,
    .placed = true,
};

}  // namespace tarsio::detail

extern "C" {

int WriteRGB(int fd, const Image32* image) {
  return tarsio::detail::write_whole(tarsio::detail::kRgbFormat, fd, image);
}

}  // extern "C"
