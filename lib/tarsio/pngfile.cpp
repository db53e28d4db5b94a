// The PNG reader (over libspng) and writer (over libdeflate and zlib).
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
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/png_deflate.hpp"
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
constexpr uint32_t kPassY[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t kPassDy[7] = {8, 8, 8, 4, 4, 2, 2};

// An interlaced picture of at most this many bytes of pixels is held in memory while its passes
// are decoded; a larger one is held in a scratch file of its passes, so that memory does not grow
// with the picture.
constexpr uint64_t kHeldInterlacedBytes = uint64_t{32} << 20;

// The pixels of pass `pass` of a picture `width` x `height` in each of its rows, and its rows.
uint64_t pass_columns(uint32_t pass, uint64_t width) {
  return width > kPassX[pass] ? (width - kPassX[pass] + kPassDx[pass] - 1) / kPassDx[pass] : 0;
}
uint64_t pass_rows(uint32_t pass, uint64_t height) {
  return height > kPassY[pass] ? (height - kPassY[pass] + kPassDy[pass] - 1) / kPassDy[pass] : 0;
}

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

  void tell_facts(tarsio::detail::PictureFacts& facts) const override;
  void tell_colours(tarsio::detail::Colours& colours) const override;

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
  // Decodes every pass of an interlaced picture: into memory when the picture is small enough,
  // into a scratch file of the passes' pixels otherwise.
  bool decode_interlaced();
  // The row `row` of an interlaced picture from the passes in the scratch file.
  void assemble_row(int32_t row, uint8_t* out);

  ByteReader& in_;
  std::unique_ptr<spng_ctx, ContextFree> context_;
  Layout layout_ = Layout::kRgba8;
  uint8_t depth_ = 8;
  uint8_t colour_type_ = 0;
  bool interlaced_ = false;
  bool has_trns_ = false;
  uint16_t grey_key_ = 0;  // the grey sample tRNS makes transparent (colour type 0)
  Buffer<uint8_t> scanline_;
  std::array<std::array<uint8_t, 4>, 256> palette_{};  // blue, green, red, alpha
  uint32_t palette_size_ = 0;
  Buffer<uint8_t> picture_;   // an interlaced picture, whole, when it is held in memory
  bool passes_held_ = false;  // or its passes are in the scratch file
  int passes_fd_ = -1;
  uint64_t pass_at_[7] = {};  // where each pass's pixels begin in the scratch file
  Buffer<uint8_t> pass_row_;  // one row of a pass, read back
 public:
  ~PngSource() override {
    if (passes_fd_ >= 0) tarsio::platform::close(passes_fd_);
  }

 private:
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
  colour_type_ = header.color_type;
  int format = SPNG_FMT_RGBA8;
  int flags = SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS;
  // Reads the chunks up to the image data: the palette and tRNS among them.
  if (int error = spng_decode_chunks(context)) return report(error);
  spng_trns transparency{};
  bool has_trns = spng_get_trns(context, &transparency) == 0;
  has_trns_ = has_trns;
  grey_key_ = transparency.gray;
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
    layout_ =
        header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? Layout::kStoredRgb : Layout::kStoredRgba;
    format = SPNG_FMT_PNG;
    flags = SPNG_DECODE_PROGRESSIVE;
  }
  if (int error = spng_decode_image(context, nullptr, 0, format, flags)) return report(error);
  if (layout_ == Layout::kIndexed) {
    spng_plte palette{};
    if (int error = spng_get_plte(context, &palette)) return report(error);
    palette_size_ = palette.n_entries;
    for (uint32_t i = 0; i < palette.n_entries && i < 256; ++i) {
      uint8_t alpha =
          has_trns && i < transparency.n_type3_entries ? transparency.type3_alpha[i] : 255;
      palette_[i] = {palette.entries[i].blue, palette.entries[i].green, palette.entries[i].red,
                     alpha};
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

// Channels a pixel of each colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA).
int64_t channels_of(uint8_t colour_type) {
  switch (colour_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;
  }
}

void PngSource::tell_facts(tarsio::detail::PictureFacts& facts) const {
  namespace fact = tarsio::detail::fact;
  bool grey =
      colour_type_ == SPNG_COLOR_TYPE_GRAYSCALE || colour_type_ == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  bool indexed = colour_type_ == SPNG_COLOR_TYPE_INDEXED;
  facts.add(fact::kColour, grey ? fact::kGrey : indexed ? fact::kIndexed : fact::kRgb);
  facts.add("colour_type", int64_t{colour_type_});
  facts.add(fact::kDepth, int64_t{depth_});
  facts.add(fact::kChannels, channels_of(colour_type_));
  facts.add(fact::kBits, int64_t{depth_} * channels_of(colour_type_));
  facts.add(fact::kCompression, fact::kDeflate);
  facts.add(fact::kInterlace, interlaced_ ? "adam7" : fact::kNone);
  if (indexed) facts.add(fact::kPalette, int64_t{palette_size_});
  if (has_trns_) facts.add("transparency", indexed ? "palette" : "colour-key");
}

void PngSource::tell_colours(tarsio::detail::Colours& colours) const {
  switch (colour_type_) {
    case SPNG_COLOR_TYPE_INDEXED:
      // Every index is checked against the palette: each pixel is one of its entries.
      colours.palette_size = std::min<uint32_t>(palette_size_, 256);
      colours.grey = true;
      for (uint32_t i = 0; i < colours.palette_size; ++i) {
        const auto& entry = palette_[i];
        if (entry[0] != entry[1] || entry[1] != entry[2]) colours.grey = false;
        colours.palette[i] = tarsio::detail::load_u32le(entry.data());
      }
      return;
    case SPNG_COLOR_TYPE_GRAYSCALE:
      colours.grey = true;
      // Up to 8 bits a sample, every pixel is one of the 2^depth levels (widened by repeating
      // the bits: level * 255 / (2^depth - 1)), the key transparent.
      if (depth_ <= 8 && (depth_ < 8 || has_trns_)) {
        uint32_t levels = 1u << depth_;
        colours.palette_size = levels;
        for (uint32_t level = 0; level < levels; ++level) {
          uint32_t value = level * 255 / (levels - 1);
          uint32_t alpha = has_trns_ && level == grey_key_ ? 0 : 255;
          colours.palette[level] = value | value << 8 | value << 16 | alpha << 24;
        }
      }
      return;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      colours.grey = true;
      return;
    default:
      return;
  }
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
  uint64_t bytes = static_cast<uint64_t>(this->width()) * static_cast<uint64_t>(height()) * 4;
  std::unique_ptr<tarsio::detail::FileOutput> passes;
  Buffer<uint8_t> block;
  Buffer<uint8_t> converted;
  if (bytes <= kHeldInterlacedBytes) {
    if (!picture_.allocate(static_cast<size_t>(bytes))) return fail(TK_ERR_FAIL, kNoMemory);
  } else {
    // Each pass's pixels, row after row, pass after pass, as they come.
    passes_fd_ = tarsio::platform::open_scratch_file();
    if (passes_fd_ < 0) throw tarsio::detail::StreamReadError{errno};
    uint64_t at = 0;
    for (uint32_t pass = 0; pass < 7; ++pass) {
      pass_at_[pass] = at;
      at += pass_columns(pass, width) * pass_rows(pass, static_cast<uint64_t>(height())) * 4;
    }
    block.allocate_or_throw(size_t{256} << 10);
    converted.allocate_or_throw(width * 4);
    pass_row_.allocate_or_throw(width * 4);
    passes = std::make_unique<tarsio::detail::FileOutput>(
        passes_fd_, tarsio::detail::FileOutput::Mode::kInOrder,
        std::span<uint8_t>(block.data(), block.size()));
  }
  uint64_t written = 0;
  for (;;) {
    spng_row_info row{};
    int error = spng_get_row_info(context_.get(), &row);
    if (error == SPNG_EOI) break;
    if (error != 0) return report(error);
    error = spng_decode_scanline(context_.get(), scanline_.data(), scanline_.size());
    if (error != 0 && error != SPNG_EOI) return report(error);
    uint32_t x0 = kPassX[row.pass], dx = kPassDx[row.pass];
    if (x0 < width) {
      size_t count = (width - x0 + dx - 1) / dx;
      if (passes) {
        if (!convert(converted.data(), count, 1)) return false;
        passes->put(written, converted.data(), count * 4);
        written += count * 4;
      } else {
        uint8_t* out = picture_.data() + (size_t{row.row_num} * width + x0) * 4;
        if (!convert(out, count, dx)) return false;
      }
    }
    if (error == SPNG_EOI) break;
  }
  if (passes && !passes->finish()) throw tarsio::detail::StreamReadError{passes->error()};
  passes_held_ = passes != nullptr;
  return true;
}

void PngSource::assemble_row(int32_t row, uint8_t* out) {
  auto width = static_cast<uint64_t>(this->width());
  auto height = static_cast<uint64_t>(this->height());
  auto y = static_cast<uint64_t>(row);
  for (uint32_t pass = 0; pass < 7; ++pass) {
    uint64_t columns = pass_columns(pass, width);
    if (columns == 0 || y < kPassY[pass] || (y - kPassY[pass]) % kPassDy[pass] != 0 ||
        pass_rows(pass, height) == 0) {
      continue;
    }
    uint64_t at = pass_at_[pass] + (y - kPassY[pass]) / kPassDy[pass] * columns * 4;
    size_t length = static_cast<size_t>(columns * 4);
    for (size_t have = 0; have < length;) {
      int64_t got = tarsio::platform::read_at(passes_fd_, static_cast<int64_t>(at + have),
                                              pass_row_.data() + have, length - have);
      if (got <= 0) throw tarsio::detail::StreamReadError{got < 0 ? errno : EIO};
      have += static_cast<size_t>(got);
    }
    for (uint64_t i = 0; i < columns; ++i) {
      std::memcpy(out + (kPassX[pass] + i * kPassDx[pass]) * 4, pass_row_.data() + i * 4, 4);
    }
  }
}

bool PngSource::decode_row(uint8_t* out) {
  auto width = static_cast<size_t>(this->width());
  if (interlaced_) {
    if (!picture_ && !passes_held_ && !decode_interlaced()) return false;
    if (out == nullptr) return true;
    if (passes_held_) {
      assemble_row(stored_row(), out);
    } else {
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

// IHDR's colour types.
constexpr uint8_t kTypeGrey = 0;
constexpr uint8_t kTypeRgb = 2;
constexpr uint8_t kTypePalette = 3;
constexpr uint8_t kTypeGreyAlpha = 4;
constexpr uint8_t kTypeRgba = 6;

// How the rows are written: the colour type, the bits a sample, and the palette of a palette
// PNG (image pixels as little-endian words, blue in the low byte).
struct Coding {
  uint8_t type = kTypeRgb;
  uint8_t depth = 8;
  bool alpha = true;            // the picture's alpha field
  std::optional<uint16_t> key;  // the grey sample tRNS makes transparent
  std::vector<uint32_t> palette;

  size_t channels() const {
    switch (type) {
      case kTypeRgb:
        return 3;
      case kTypeGreyAlpha:
        return 2;
      case kTypeRgba:
        return 4;
      default:
        return 1;
    }
  }
};

// The coding of a `width` x `height` picture of what `options` say: RGB, or RGBA with alpha;
// grey, or grey and alpha, for a grey picture; for one whose pixels all come from a palette of at
// most 256 colours, grey of 1, 2, 4 or 8 bits where every entry is a level such a sample widens
// to (level * 255 / (2^bits - 1)), opaque but for one level at most (transparent through tRNS),
// or else a palette of 1, 2, 4 or 8 bits as its size needs, where its entries and the indices
// take fewer bytes than the pixels would.
Coding choose_coding(const tarsio::detail::OutputOptions& options, int32_t width, int32_t height) {
  bool alpha = options.alpha != 0;
  Coding coding;
  coding.type = alpha ? kTypeRgba : kTypeRgb;
  coding.alpha = alpha;
  const tarsio::detail::Colours* colours = options.colours;
  if (colours == nullptr) return coding;
  if (colours->grey) coding.type = alpha ? kTypeGreyAlpha : kTypeGrey;
  Coding direct = coding;
  if (colours->palette_size == 0 || colours->palette_size > 256) return coding;
  // The distinct entries, alpha left out of a picture without it.
  std::vector<uint32_t> entries;
  for (uint32_t i = 0; i < colours->palette_size; ++i) {
    uint32_t entry = colours->palette[i] | (alpha ? 0 : 0xFF000000u);
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  auto level = [](uint32_t entry) { return entry & 0xFF; };
  bool grey = std::all_of(entries.begin(), entries.end(), [&](uint32_t entry) {
    return level(entry) == ((entry >> 8) & 0xFF) && level(entry) == ((entry >> 16) & 0xFF);
  });
  // Grey levels: all opaque, or one transparent level that no opaque entry shares.
  std::optional<uint32_t> key;
  for (uint32_t entry : entries) {
    uint32_t entry_alpha = entry >> 24;
    if (entry_alpha == 0xFF) continue;
    if (entry_alpha != 0 || key) grey = false;
    key = level(entry);
  }
  if (grey && key && std::count_if(entries.begin(), entries.end(), [&](uint32_t entry) {
                       return level(entry) == *key;
                     }) != 1) {
    grey = false;
  }
  if (grey) {
    // The fewest bits whose levels hold every entry.
    for (uint8_t bits : {4, 2, 1}) {
      uint32_t step = 255 / ((1u << bits) - 1);
      if (std::all_of(entries.begin(), entries.end(),
                      [&](uint32_t entry) { return level(entry) % step == 0; })) {
        coding.depth = bits;
      }
    }
  }
  // A transparent grey of fewer than 8 bits goes in a palette: some common decoders compare the
  // key of such a grey with the sample widened to 8 bits, and miss it.
  if (grey && !(key && coding.depth < 8)) {
    coding.type = kTypeGrey;
    if (key) coding.key = static_cast<uint16_t>(*key);
    return coding;
  }
  uint8_t depth = entries.size() <= 2 ? 1 : entries.size() <= 4 ? 2 : entries.size() <= 16 ? 4 : 8;
  bool transparent = std::any_of(entries.begin(), entries.end(),
                                 [](uint32_t entry) { return (entry >> 24) != 0xFF; });
  uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t direct_bytes = pixels * direct.channels();
  uint64_t indexed = (pixels * depth + 7) / 8 + entries.size() * (transparent ? 4 : 3) + 24;
  if (indexed >= direct_bytes) return direct;
  coding.type = kTypePalette;
  coding.depth = depth;
  coding.palette = std::move(entries);
  return coding;
}

// The palette's entries found from a pixel's four bytes: open addressing over twice as many slots
// as entries can be, so a lookup ends within a few probes.
class PaletteIndex {
 public:
  explicit PaletteIndex(const std::vector<uint32_t>& palette) {
    slots_.fill(kEmpty);
    for (size_t i = 0; i < palette.size(); ++i) {
      size_t slot = home(palette[i]);
      while (slots_[slot] != kEmpty)
        slot = (slot + 1) % kSlots;
      slots_[slot] = static_cast<uint16_t>(i);
      words_[slot] = palette[i];
    }
  }
  // The entry of `word`, or nothing.
  std::optional<uint8_t> find(uint32_t word) const {
    for (size_t slot = home(word); slots_[slot] != kEmpty; slot = (slot + 1) % kSlots) {
      if (words_[slot] == word) return static_cast<uint8_t>(slots_[slot]);
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kSlots = 512;
  static constexpr uint16_t kEmpty = 0xFFFF;
  static size_t home(uint32_t word) { return (word * 2654435761u) >> 23; }  // the top 9 bits

  std::array<uint16_t, kSlots> slots_{};
  std::array<uint32_t, kSlots> words_{};
};

class PngSink final : public tarsio::detail::RowSink {
 public:
  PngSink(tarsio::detail::FileOutput& out, int32_t width, int32_t height, Coding coding, int level,
          bool one_thread)
      : out_(out),
        one_thread_(one_thread),
        coding_(std::move(coding)),
        bits_(coding_.channels() * coding_.depth),
        row_bytes_((static_cast<size_t>(width) * bits_ + 7) / 8),
        width_(static_cast<size_t>(width)),
        height_(height),
        level_(level),
        index_(coding_.palette) {
    if (!coding_.palette.empty()) last_word_ = coding_.palette[0];
  }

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
  // `count` pixels into the bytes of a row, as the coding has them.
  void convert(const uint8_t* pixels, size_t count, uint8_t* row);
  // `count` grey samples or palette indices of fewer than 8 bits, packed from each byte's top (the
  // first in a byte of its own).
  void pack(const uint8_t* pixels, size_t count, uint8_t* row);
  // The sample or index of one pixel (a pixel the colours said nothing of, which cannot be, is
  // the palette's first entry, or its green as grey).
  uint8_t sample_of(const uint8_t* pixel);

  tarsio::detail::FileOutput& out_;
  bool one_thread_;
  Coding coding_;
  size_t bits_;  // a pixel
  size_t row_bytes_;
  size_t width_;
  int32_t height_;
  int level_;
  PaletteIndex index_;
  uint32_t last_word_ = 0;  // the pixel looked up last, and its entry (runs are common)
  uint8_t last_index_ = 0;
  uint64_t at_ = 0;
  tarsio::detail::PngDeflater deflater_;
};

bool PngSink::start() {
  // Two rows must fit in memory, which on a 32-bit system those of a wide enough picture cannot:
  // refused as memory that cannot be had, as on any system.
  if (!tarsio::detail::pixel_bytes(static_cast<int64_t>(row_bytes_), 2, 1)) return false;
  // Each piece of the zlib stream is one IDAT chunk. Samples and indices of fewer than 8 bits are
  // not filtered: the filters work on whole bytes, several pixels each there, and the common
  // encoders leave them so too. 8-bit palette indices go through the filters' trial as every 8-bit
  // row does, no filter among its candidates: indices that run in the palette's order (a palette
  // sorted along a gradient) lose to a filter what their colours would.
  bool filtered = coding_.depth == 8;
  bool started = deflater_.start(
      row_bytes_, std::max<size_t>(1, bits_ / 8), height_, one_thread_,
      [this](std::span<const uint8_t> head, std::span<const uint8_t> data,
             std::span<const uint8_t> tail) {
        if (!head.empty() || !data.empty() || !tail.empty()) put_chunk("IDAT", {head, data, tail});
      },
      level_, filtered);
  if (!started) return false;
  // The signature and the header.
  put(kSignature, sizeof kSignature);
  uint8_t header[13];
  tarsio::detail::store_u32be(header, static_cast<uint32_t>(width_));
  tarsio::detail::store_u32be(header + 4, static_cast<uint32_t>(height_));
  header[8] = coding_.depth;
  header[9] = coding_.type;
  header[10] = header[11] = 0;  // deflate, adaptive filtering
  header[12] = 0;               // not interlaced
  put_chunk("IHDR", {header});
  if (coding_.key) {
    const uint8_t key[2] = {static_cast<uint8_t>(*coding_.key >> 8),
                            static_cast<uint8_t>(*coding_.key)};
    put_chunk("tRNS", {key});
  }
  if (coding_.type == kTypePalette) {
    // The entries' red, green and blue; their alpha in tRNS up to the last one not opaque.
    std::vector<uint8_t> entries, alphas;
    size_t last_transparent = 0;
    for (size_t i = 0; i < coding_.palette.size(); ++i) {
      uint32_t entry = coding_.palette[i];
      entries.insert(entries.end(),
                     {static_cast<uint8_t>(entry >> 16), static_cast<uint8_t>(entry >> 8),
                      static_cast<uint8_t>(entry)});
      alphas.push_back(static_cast<uint8_t>(entry >> 24));
      if (alphas.back() != 255) last_transparent = i + 1;
    }
    put_chunk("PLTE", {entries});
    if (last_transparent > 0) put_chunk("tRNS", {std::span(alphas.data(), last_transparent)});
  }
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

uint8_t PngSink::sample_of(const uint8_t* pixel) {
  if (coding_.type == kTypeGrey) {
    // Levels of fewer than 8 bits: the colours chose a depth that holds every grey exactly.
    uint32_t levels = (1u << coding_.depth) - 1;
    return static_cast<uint8_t>((pixel[1] * levels + 127) / 255);
  }
  // A picture without alpha is matched on its colours alone, as its entries are.
  uint32_t word = tarsio::detail::load_u32le(pixel) | (coding_.alpha ? 0 : 0xFF000000u);
  if (word != last_word_) {
    last_word_ = word;
    last_index_ = index_.find(word).value_or(0);
  }
  return last_index_;
}

void PngSink::pack(const uint8_t* pixels, size_t count, uint8_t* row) {
  std::memset(row, 0, (count * coding_.depth + 7) / 8);
  size_t depth = coding_.depth;
  for (size_t x = 0; x < count; ++x, pixels += 4) {
    size_t bit = x * depth;
    row[bit / 8] |= static_cast<uint8_t>(sample_of(pixels) << (8 - depth - bit % 8));
  }
}

void PngSink::convert(const uint8_t* pixels, size_t count, uint8_t* row) {
  switch (coding_.type) {
    case kTypeRgba:
      tarsio::detail::swap_red_blue<4>(pixels, count, row);
      break;
    case kTypeRgb:
      tarsio::detail::swap_red_blue<3>(pixels, count, row);
      break;
    case kTypeGreyAlpha:
      for (size_t x = 0; x < count; ++x, pixels += 4, row += 2) {
        row[0] = pixels[1];
        row[1] = pixels[3];
      }
      break;
    default:
      if (coding_.depth < 8) {
        pack(pixels, count, row);
      } else if (coding_.type == kTypeGrey) {
        for (size_t x = 0; x < count; ++x, pixels += 4)
          row[x] = pixels[1];
      } else {
        for (size_t x = 0; x < count; ++x, pixels += 4)
          row[x] = sample_of(pixels);
      }
      break;
  }
}

void PngSink::put_row(int32_t, const uint8_t* pixels) {
  // The bytes the deflater asks for are whole pixels, or whole bytes of several pixels each.
  deflater_.put_row([&](size_t begin, size_t end, uint8_t* row) {
    size_t first = bits_ >= 8 ? begin / (bits_ / 8) : begin * (8 / bits_);
    size_t last = std::min(width_, bits_ >= 8 ? end / (bits_ / 8) : end * (8 / bits_));
    convert(pixels + 4 * first, last - first, row);
  });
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

std::unique_ptr<tarsio::detail::RowSink> make_png_sink(
    tarsio::detail::FileOutput& out, int32_t width, int32_t height,
    const tarsio::detail::OutputOptions& options) {
  auto sink = std::make_unique<PngSink>(out, width, height, choose_coding(options, width, height),
                                        options.level, options.one_thread);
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
