// The PNG reader (over libspng) and writer (over zlib).
//
// Reading: libspng reads the chunks and inflates and unfilters the scanlines, one at a time, from
// the library's byte reader; this side turns each scanline into image pixels. Palette pictures are
// taken as their indices, so that an index outside the palette is refused rather than shown as
// black. An interlaced picture's rows are complete only after its last pass: it is decoded whole
// into memory when its first row is asked for. A deflate stream cannot be set back, so a
// non-interlaced source cannot turn round (the image layer turns it through a scratch file).
//
// Writing: the signature and header, then the image data as the deflater (png_deflate.hpp) hands
// it out, one IDAT chunk a piece, and IEND.
#include "tarsio/pngfile.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/png_deflate.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::Buffer;
using tarsio::detail::ByteReader;
using tarsio::detail::fail;

constexpr const char kNotPng[] = "Not a PNG file";
constexpr const char kBadCrc[] = "PNG chunk is damaged (its CRC does not match)";
constexpr const char kFileEnds[] = "PNG file ends early";
constexpr const char kDataEnds[] = "PNG image data ends early";
constexpr const char kBadData[] = "PNG image data is damaged (%s)";
constexpr const char kBadIndex[] = "PNG colour index %u outside the palette of %u colours";
constexpr const char kInvalid[] = "Invalid PNG file (%s)";
constexpr const char kNoMemory[] = "Out of memory reading png";
constexpr const char kCannotSave[] = "Picture of %d x %d pixels cannot be saved as png";

// What the chunks other than the picture's may take in memory (text, profiles, Exif): files with
// more are refused rather than read into memory without end.
constexpr size_t kChunkMemory = size_t{16} << 20;

// Adam7: where each pass's pixels start and how far apart they lie.
constexpr uint32_t kPassX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};

// libspng's memory comes from the library's allocator, so that its limit holds there too.
void* spng_malloc(size_t size) {
  return tarsio::platform::allocate(size);
}
void* spng_realloc(void* block, size_t size) {
  return tarsio::platform::reallocate(block, size);
}
void* spng_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return tarsio::platform::allocate_zeroed(count * size);
}
void spng_release(void* block) {
  std::free(block);
}
spng_alloc kAllocator = {spng_malloc, spng_realloc, spng_calloc, spng_release};

struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// 16-bit samples to 8 bits, rounded.
uint8_t narrow16(uint32_t value) {
  return static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

// How the decoded scanlines are laid out: as libspng widens them (RGBA of 8 or 16 bits, the tRNS
// applied), or as stored: palette indices, and 8-bit RGB and RGBA without tRNS, which need no
// more than their bytes turned round (the common pictures, decoded without a pass of libspng's).
enum class Layout { kRgba8, kRgba16, kIndexed, kStoredRgb, kStoredRgba };

class PngSource final : public tarsio::detail::RowSource {
 public:
  explicit PngSource(ByteReader& in) : in_(in) {}

  // Everything before the first row: the signature, the header, the chunks before the image data.
  bool open();

 protected:
  bool decode_row(uint8_t* out) override;
  bool finish_checks() override;
  // Only an interlaced picture, held whole, can give its rows in another order.
  bool can_turn() const override { return interlaced_; }

 private:
  static int read(spng_ctx* context, void* user, void* out, size_t length);
  // Reports libspng's `error` (and rethrows a read the system refused).
  tarsio::detail::Failed report(int error) const;
  // The scanline just decoded, `count` pixels, into image pixels `step` pixels apart at `out`
  // (only checked when `out` is null).
  bool convert(uint8_t* out, size_t count, size_t step) const;
  bool decode_interlaced();

  ByteReader& in_;
  std::unique_ptr<spng_ctx, ContextFree> context_;
  Layout layout_ = Layout::kRgba8;
  uint8_t depth_ = 8;
  bool interlaced_ = false;
  Buffer<uint8_t> scanline_;
  std::array<std::array<uint8_t, 4>, 256> palette_{};  // blue, green, red, alpha
  uint32_t palette_size_ = 0;
  Buffer<uint8_t> picture_;  // an interlaced picture, whole
  // What the reader met: a read the system refused, memory refused.
  std::optional<tarsio::detail::StreamReadError> read_error_;
  bool out_of_memory_ = false;
};

int PngSource::read(spng_ctx*, void* user, void* out, size_t length) {
  auto* self = static_cast<PngSource*>(user);
  try {
    auto bytes = self->in_.take(length);
    if (!bytes) return SPNG_IO_EOF;
    std::memcpy(out, bytes->data(), length);
    return 0;
  } catch (const tarsio::detail::StreamReadError& error) {
    // Nothing may leave through libspng's C frames: the failure is kept and raised again after.
    self->read_error_ = error;
  } catch (const tarsio::detail::OutOfMemory&) {
    self->out_of_memory_ = true;
  }
  return SPNG_IO_ERROR;
}

tarsio::detail::Failed PngSource::report(int error) const {
  if (read_error_) throw *read_error_;
  if (out_of_memory_ || error == SPNG_EMEM) throw tarsio::detail::OutOfMemory{};
  switch (error) {
    case SPNG_ESIGNATURE:
      return fail(TK_ERR_FAIL, kNotPng);
    case SPNG_ECHUNK_CRC:
      return fail(TK_ERR_FAIL, kBadCrc);
    case SPNG_IO_EOF:
    case SPNG_EOF:
      return fail(TK_ERR_FAIL, kFileEnds);
    case SPNG_EIDAT_TOO_SHORT:
      return fail(TK_ERR_FAIL, kDataEnds);
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER:
      return fail(TK_ERR_FAIL, kBadData, spng_strerror(error));
    default:
      return fail(TK_ERR_FAIL, kInvalid, spng_strerror(error));
  }
}

bool PngSource::open() {
  context_.reset(spng_ctx_new2(&kAllocator, 0));
  if (!context_) throw tarsio::detail::OutOfMemory{};
  spng_ctx* context = context_.get();
  // Pictures as large as PNG allows (and an Image32 holds); the other chunks bounded.
  spng_set_image_limits(context, INT32_MAX, INT32_MAX);
  spng_set_chunk_limits(context, kChunkMemory, kChunkMemory);
  // A damaged critical chunk is refused; a damaged ancillary one (text, time) is passed over, as
  // the common decoders do.
  spng_set_crc_action(context, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_png_stream(context, read, this);
  spng_ihdr header{};
  if (int error = spng_get_ihdr(context, &header)) return report(error);
  interlaced_ = header.interlace_method != 0;
  depth_ = header.bit_depth;
  int format = SPNG_FMT_RGBA8;
  int flags = SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS;
  // Reads the chunks up to the image data: the palette and tRNS among them.
  if (int error = spng_decode_chunks(context)) return report(error);
  spng_trns transparency{};
  bool has_trns = spng_get_trns(context, &transparency) == 0;
  if (header.color_type == SPNG_COLOR_TYPE_INDEXED) {
    layout_ = Layout::kIndexed;
    format = SPNG_FMT_PNG;  // the indices as stored: checked against the palette here
    flags = SPNG_DECODE_PROGRESSIVE;
  } else if (header.bit_depth == 16) {
    layout_ = Layout::kRgba16;
    format = SPNG_FMT_RGBA16;
  } else if (header.bit_depth == 8 && !has_trns &&
             (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
              header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)) {
    layout_ = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? Layout::kStoredRgb
                                                             : Layout::kStoredRgba;
    format = SPNG_FMT_PNG;
    flags = SPNG_DECODE_PROGRESSIVE;
  }
  if (int error = spng_decode_image(context, nullptr, 0, format, flags)) return report(error);
  if (layout_ == Layout::kIndexed) {
    spng_plte palette{};
    if (int error = spng_get_plte(context, &palette)) return report(error);
    palette_size_ = palette.n_entries;
    for (uint32_t i = 0; i < palette.n_entries && i < 256; ++i) {
      uint8_t alpha = has_trns && i < transparency.n_type3_entries ? transparency.type3_alpha[i] : 255;
      palette_[i] = {palette.entries[i].blue, palette.entries[i].green, palette.entries[i].red, alpha};
    }
  }
  // The widest scanline in the layout decoded: four 8-bit or 16-bit samples a pixel, or the
  // packed indices.
  size_t bytes = 0;
  if (int error = spng_decoded_image_size(context, format, &bytes)) {
    if (error != SPNG_EOVERFLOW) return report(error);
  }
  uint64_t pixel_bytes = layout_ == Layout::kRgba16 ? 8 : layout_ == Layout::kStoredRgb ? 3 : 4;
  uint64_t scanline = layout_ == Layout::kIndexed
                          ? (uint64_t{header.width} * header.bit_depth + 7) / 8
                          : uint64_t{header.width} * pixel_bytes;
  if (scanline > SIZE_MAX || !scanline_.allocate(static_cast<size_t>(scanline))) {
    return fail(TK_ERR_FAIL, kNoMemory);
  }
  bool alpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
  set_size(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height), alpha ? 1 : 0,
           false);
  return true;
}

bool PngSource::convert(uint8_t* out, size_t count, size_t step) const {
  const uint8_t* in = scanline_.data();
  size_t stride = step * 4;
  switch (layout_) {
    case Layout::kStoredRgb:
      if (out == nullptr) return true;
      for (size_t x = 0; x < count; ++x, in += 3, out += stride) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
      return true;
    case Layout::kRgba8:
    case Layout::kStoredRgba:
      if (out == nullptr) return true;
      for (size_t x = 0; x < count; ++x, in += 4, out += stride) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
      return true;
    case Layout::kRgba16: {
      if (out == nullptr) return true;
      for (size_t x = 0; x < count; ++x, in += 8, out += stride) {
        uint16_t sample[4];
        std::memcpy(sample, in, 8);  // in the machine's byte order
        out[0] = narrow16(sample[2]);
        out[1] = narrow16(sample[1]);
        out[2] = narrow16(sample[0]);
        out[3] = narrow16(sample[3]);
      }
      return true;
    }
    case Layout::kIndexed: {
      unsigned bits = depth_;
      unsigned mask = (1u << bits) - 1;
      for (size_t x = 0; x < count; ++x) {
        size_t bit = x * bits;  // indices of fewer than 8 bits packed from each byte's top down
        unsigned index = bits == 8 ? in[x] : (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
        if (index >= palette_size_) return fail(TK_ERR_FAIL, kBadIndex, index, palette_size_);
        if (out != nullptr) std::memcpy(out + x * stride, palette_[index].data(), 4);
      }
      return true;
    }
  }
  return true;
}

bool PngSource::decode_interlaced() {
  auto width = static_cast<size_t>(this->width());
  auto bytes = tarsio::detail::pixel_bytes(this->width(), height(), 4);
  if (!bytes || !picture_.allocate(*bytes)) return fail(TK_ERR_FAIL, kNoMemory);
  for (;;) {
    spng_row_info row{};
    int error = spng_get_row_info(context_.get(), &row);
    if (error == SPNG_EOI) return true;
    if (error != 0) return report(error);
    error = spng_decode_scanline(context_.get(), scanline_.data(), scanline_.size());
    if (error != 0 && error != SPNG_EOI) return report(error);
    uint32_t x0 = kPassX[row.pass], dx = kPassDx[row.pass];
    if (x0 < width) {
      size_t count = (width - x0 + dx - 1) / dx;
      uint8_t* out = picture_.data() + (size_t{row.row_num} * width + x0) * 4;
      if (!convert(out, count, dx)) return false;
    }
    if (error == SPNG_EOI) return true;
  }
}

bool PngSource::decode_row(uint8_t* out) {
  auto width = static_cast<size_t>(this->width());
  if (interlaced_) {
    if (!picture_ && !decode_interlaced()) return false;
    if (out != nullptr) {
      std::memcpy(out, picture_.data() + static_cast<size_t>(stored_row()) * width * 4, width * 4);
    }
    return true;
  }
  int error = spng_decode_scanline(context_.get(), scanline_.data(), scanline_.size());
  if (error != 0 && error != SPNG_EOI) return report(error);
  return convert(out, width, 1);
}

bool PngSource::finish_checks() {
  // The chunks after the image data, to IEND: the whole file is checked. A file that ends inside
  // IEND's CRC passes libspng (it takes that end for a CRC to pass over), so any read that met the
  // end counts too.
  int error = spng_decode_chunks(context_.get());
  if (error != 0) return report(error);
  if (in_.truncated()) return fail(TK_ERR_FAIL, kFileEnds);
  return true;
}

// ---- Writing ----

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
class PngSink final : public tarsio::detail::RowSink {
 public:
  PngSink(tarsio::detail::FileOutput& out, int32_t width, int32_t height, bool alpha,
          bool one_thread)
      : out_(out),
        one_thread_(one_thread),
        bpp_(alpha ? 4 : 3),
        row_bytes_(static_cast<size_t>(width) * bpp_),
        width_(static_cast<size_t>(width)),
        height_(height),
        alpha_(alpha) {}

  // The deflater's memory and the header; false when the memory cannot be had.
  bool start();

  void put_row(int32_t, const uint8_t* pixels) override;
  bool finish() override;

 private:
  void put(const void* data, size_t count) {
    out_.put(at_, data, count);
    at_ += count;
  }
  // A chunk of `type` whose data is the parts one after the other.
  void put_chunk(const char* type, std::initializer_list<std::span<const uint8_t>> parts);

  tarsio::detail::FileOutput& out_;
  bool one_thread_;
  size_t bpp_;
  size_t row_bytes_;
  size_t width_;
  int32_t height_;
  bool alpha_;
  uint64_t at_ = 0;
  tarsio::detail::PngDeflater deflater_;
};

bool PngSink::start() {
  // Two rows must fit in memory, which on a 32-bit system those of a wide enough picture cannot:
  // refused as memory that cannot be had, as on any system.
  if (!tarsio::detail::pixel_bytes(static_cast<int64_t>(width_), 2, static_cast<int64_t>(bpp_))) {
    return false;
  }
  // Each piece of the zlib stream is one IDAT chunk.
  bool started = deflater_.start(
      row_bytes_, bpp_, height_, one_thread_,
      [this](std::span<const uint8_t> head, std::span<const uint8_t> data,
             std::span<const uint8_t> tail) {
        if (!head.empty() || !data.empty() || !tail.empty()) put_chunk("IDAT", {head, data, tail});
      });
  if (!started) return false;
  // The signature and the header.
  put(kSignature, sizeof kSignature);
  uint8_t header[13];
  tarsio::detail::store_u32be(header, static_cast<uint32_t>(width_));
  tarsio::detail::store_u32be(header + 4, static_cast<uint32_t>(height_));
  header[8] = 8;                 // bits a sample
  header[9] = alpha_ ? 6 : 2;    // RGBA or RGB
  header[10] = header[11] = 0;   // deflate, adaptive filtering
  header[12] = 0;                // not interlaced
  put_chunk("IHDR", {header});
  return true;
}

void PngSink::put_chunk(const char* type, std::initializer_list<std::span<const uint8_t>> parts) {
  size_t length = 0;
  for (auto part : parts)
    length += part.size();
  uint8_t head[8];
  tarsio::detail::store_u32be(head, static_cast<uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  put(head, sizeof head);
  for (auto part : parts) {
    if (part.empty()) continue;
    crc = crc32(crc, part.data(), static_cast<uInt>(part.size()));
    put(part.data(), part.size());
  }
  uint8_t crc_bytes[4];
  tarsio::detail::store_u32be(crc_bytes, static_cast<uint32_t>(crc));
  put(crc_bytes, sizeof crc_bytes);
}

void PngSink::put_row(int32_t, const uint8_t* pixels) {
  uint8_t* row = deflater_.next_row();
  if (alpha_) {
    tarsio::detail::swap_red_blue<4>(pixels, width_, row);
  } else {
    tarsio::detail::swap_red_blue<3>(pixels, width_, row);
  }
  deflater_.row_done();
}

bool PngSink::finish() {
  bool deflated = deflater_.finish();
  put_chunk("IEND", {});
  return deflated;
}

// The one open step.
std::unique_ptr<tarsio::detail::RowSource> open_png(ByteReader& in, tarsio::detail::PixelArray*) {
  auto source = std::make_unique<PngSource>(in);
  if (!source->open()) return nullptr;
  return source;
}

std::unique_ptr<tarsio::detail::RowSink> make_png_sink(tarsio::detail::FileOutput& out,
                                                       int32_t width, int32_t height,
                                                       const tarsio::detail::OutputOptions& options) {
  auto sink = std::make_unique<PngSink>(out, width, height, options.alpha != 0, options.one_thread);
  if (!sink->start()) return fail(TK_ERR_NOMEM, "%s", tarsio::detail::kOutOfMemory);
  return sink;
}

bool png_can_hold(int32_t width, int32_t height) {
  // PNG has no picture without pixels. (Rows too wide for memory are the sink's to refuse.)
  if (width < 1 || height < 1) {
    return fail(TK_ERR_FAIL, kCannotSave, width, height);
  }
  return true;
}

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kPngFormat = {
    .name = "png",
    .extensions = ".png",
    .signature = kSignature,
    .open = open_png,
    .reads_forward = true,
    .no_memory = kNoMemory,
    .can_hold = png_can_hold,
    .make_sink = make_png_sink,
};

}  // namespace tarsio::detail

extern "C" {

int ReadPNG(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kPngFormat, image, file);
}

int WritePNG(int fd, const Image32* image) {
  return tarsio::detail::write_whole(tarsio::detail::kPngFormat, fd, image);
}

}  // extern "C"
