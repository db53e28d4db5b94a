// Whole pictures through the row sources and sinks of the formats.
#include "tarsio/detail/whole_picture.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/platform.h"

namespace tarsio::detail {

namespace {

// The pixel array of one whole-picture read, in the image record.
class RecordPixels final : public PixelArray {
 public:
  RecordPixels(const PictureFormat& format, Image32* image) : format_(format), image_(image) {}
  // Released unless the read succeeded.
  ~RecordPixels() override {
    if (!kept_) {
      std::free(image_->pixels);
      image_->pixels = nullptr;
    }
  }
  RecordPixels(const RecordPixels&) = delete;
  RecordPixels& operator=(const RecordPixels&) = delete;

  bool take(int32_t width, int32_t height, int32_t alpha) override {
    taken_ = true;
    image_->width = width;
    image_->height = height;
    image_->alpha = alpha;
    auto bytes = pixel_bytes(width, height, kPixelBytes);
    image_->pixels = bytes ? static_cast<uint8_t*>(platform::allocate(*bytes)) : nullptr;
    if (image_->pixels != nullptr) return true;
    missing_ = true;
    if (format_.checks_before_no_memory) return true;  // reported once the rows are checked
    return fail(format_.no_memory_code, "%s", format_.no_memory);
  }
  bool taken() const { return taken_; }
  // The array could not be had, and the format checks its rows before saying so.
  bool missing() const { return missing_; }
  void keep() { kept_ = true; }

 private:
  const PictureFormat& format_;
  Image32* image_;
  bool taken_ = false;
  bool missing_ = false;
  bool kept_ = false;
};

}  // namespace

int read_whole(const PictureFormat& format, Image32* image, MemFile* file) {
  return guarded([&]() -> int {
    ByteReader in(*file);
    RecordPixels pixels(format, image);
    std::unique_ptr<RowSource> source = format.open(in, &pixels);
    if (!source) return 0;
    if (!pixels.taken() && !pixels.take(source->width(), source->height(), source->alpha())) {
      return 0;
    }
    image->alpha = source->alpha();
    if (pixels.missing()) {
      // Decoded all the same, so a file that is damaged too reports that.
      if (!source->finish()) return 0;
      return fail(format.no_memory_code, "%s", format.no_memory);
    }
    if (!pull_rows(*source, image->pixels)) return 0;
    pixels.keep();
    return 1;
  });
}

int write_whole(const PictureFormat& format, int fd, const Image32* image) {
  return guarded([&]() -> int {
    if (!picture_can_save(image) || !format.can_hold(image->width, image->height)) return 0;
    // Output is collected in a block on the stack, so the writer needs no memory of that.
    uint8_t storage[16 * 1024];
    FileOutput out(fd, FileOutput::Mode::kInOrder, storage);
    OutputOptions options;
    options.alpha = image->alpha;
    std::unique_ptr<RowSink> sink = format.make_sink(out, image->width, image->height, options);
    if (!sink) return 0;
    push_rows(*sink, *image, format.bottom_up);
    if (!sink->finish() || !out.finish()) end_refused_write();
    return 1;
  });
}

}  // namespace tarsio::detail
