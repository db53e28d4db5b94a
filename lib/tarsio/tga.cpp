// The TGA reader and writer.
//
// A TGA file is an 18-byte header, an identification field, a colour map when the colour-map type
// is 1, then the pixels: true colour (types 2 and 10), colour-mapped (1 and 9) or greyscale (3 and
// 11), the second of each pair run-length encoded. Descriptor bit 5 set means the first stored row
// is the top one, bit 4 that each row is stored right to left.
//
// The pictures that have always been read (true colour of 24 or 32 bits stored bottom row first)
// keep their old rule for data that ends early: every missing byte reads as 255, so a file of a
// few bytes may stand for a picture of gigabytes, all white past its end. Every other kind must be
// complete, and a file too short to hold its picture is refused before anything is allocated for
// it.
#include "tarsio/tga.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::ByteReader;
using tarsio::detail::fail;

constexpr const char kInvalidFile[] = "Invalid TGA file";
// The capital M is the pixel array's, the small m the scratch row's; both texts are kept apart.
constexpr const char kNoMemoryPixels[] = "Out of Memory loading tga";
constexpr const char kNoMemoryFlip[] = "Out of memory loading tga";
constexpr const char kUnsupportedDepth[] = "Unsupported bit depth (%d)";
constexpr const char kUnsupportedType[] = "Unsupported TGA file type";
constexpr const char kPixelOverflow[] = "Pixel overflow in targa decompression";
constexpr const char kDataEnds[] = "TGA pixel data ends early";
constexpr const char kMapEnds[] = "TGA colour map ends early";
constexpr const char kBadIndex[] = "TGA colour index %u outside the colour map (entries %u to %d)";

constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kTypeMapped = 1;
constexpr uint8_t kTypeTrueColour = 2;
constexpr uint8_t kTypeGrey = 3;
constexpr uint8_t kRunLengthBit = 8;  // types 9, 10, 11 are 1, 2, 3 run-length encoded
constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopDown = 0x20;
constexpr uint8_t kInterleaved = 0xC0;
// A run-length packet holds at most this many pixels.
constexpr uint64_t kMaxPacket = 128;

// The writer's header: no identification field, no colour map, uncompressed true colour, origin
// 0, 32 bits per pixel, bottom-left origin. Bytes 12 to 15 take the size on each call.
constexpr uint8_t kHeaderTemplate[kHeaderBytes] = {
    0, 0, kTypeTrueColour, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0};

// How the stored pixels turn into image pixels.
enum class Pixels { kBgr24, kBgra32, kRgb15, kGrey8, kGreyAlpha16, kIndex8, kIndex16 };

// A 5-bit channel to 8 bits.
uint8_t widen5(unsigned value) {
  return static_cast<uint8_t>((value & 31) * 255 / 31);
}

// A 15- or 16-bit little-endian value (blue in bits 0-4, green 5-9, red 10-14; bit 15 is not
// alpha, as many files leave it clear everywhere) as an image pixel.
std::array<uint8_t, 4> from_rgb15(const uint8_t* in) {
  unsigned value = tarsio::detail::load_u16le(in);
  return {widen5(value), widen5(value >> 5), widen5(value >> 10), 255};
}

// Everything the header says, and what the reader makes of it.
struct Header {
  uint8_t id_length = 0;
  uint8_t map_type = 0;
  uint8_t type = 0;
  uint16_t map_first = 0;
  uint16_t map_length = 0;
  uint8_t map_bits = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t depth = 0;
  uint8_t descriptor = 0;

  bool run_length() const { return (type & kRunLengthBit) != 0; }
  uint8_t base_type() const { return type & ~kRunLengthBit; }
  // True colour of 24 or 32 bits stored bottom row first, left to right: the pictures whose
  // missing bytes read as 255.
  bool classic() const {
    return (descriptor & 0xF0) == 0 &&
           (type == kTypeTrueColour || type == (kTypeTrueColour | kRunLengthBit)) &&
           (depth == 24 || depth == 32);
  }
};

Header parse_header(const uint8_t* h) {
  using tarsio::detail::load_u16le;
  Header header;
  header.id_length = h[0];
  header.map_type = h[1];
  header.type = h[2];
  header.map_first = load_u16le(h + 3);
  header.map_length = load_u16le(h + 5);
  header.map_bits = h[7];
  header.width = load_u16le(h + 12);
  header.height = load_u16le(h + 14);
  header.depth = h[16];
  header.descriptor = h[17];
  return header;
}

// How the pixels of a readable picture are stored, or nothing when this kind is not read.
std::optional<Pixels> pixels_of(const Header& header) {
  if ((header.type & ~(kRunLengthBit | 3)) != 0) return std::nullopt;
  if ((header.descriptor & kInterleaved) != 0) return std::nullopt;
  switch (header.base_type()) {
    case kTypeTrueColour:
      if (header.map_type > 1 && !header.classic()) return std::nullopt;
      if (header.depth == 24) return Pixels::kBgr24;
      if (header.depth == 32) return Pixels::kBgra32;
      if (header.depth == 15 || header.depth == 16) return Pixels::kRgb15;
      return std::nullopt;
    case kTypeGrey:
      if (header.map_type > 1) return std::nullopt;
      if (header.depth == 8) return Pixels::kGrey8;
      if (header.depth == 16) return Pixels::kGreyAlpha16;
      return std::nullopt;
    case kTypeMapped: {
      if (header.map_type != 1) return std::nullopt;
      uint8_t bits = header.map_bits;
      if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
      if (header.depth == 8) return Pixels::kIndex8;
      if (header.depth == 16) return Pixels::kIndex16;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

size_t stored_bytes(Pixels pixels) {
  switch (pixels) {
    case Pixels::kBgr24:
      return 3;
    case Pixels::kBgra32:
      return 4;
    case Pixels::kGrey8:
    case Pixels::kIndex8:
      return 1;
    default:
      return 2;
  }
}

// The message with which a picture this reader does not read is refused: what the first TGA
// reader said of it (it read only classic pictures), so a file still refused is refused as before.
// Returns whether that comes before the pixel array is allocated (the descriptor is looked at
// first, type and depth after).
bool refusal_comes_first(const Header& header) {
  return (header.descriptor & 0xF0) != 0;
}

tarsio::detail::Failed refuse(const Header& header) {
  if (refusal_comes_first(header)) return fail(TK_ERR_FAIL, kInvalidFile);
  if (header.type != kTypeTrueColour && header.type != (kTypeTrueColour | kRunLengthBit)) {
    return fail(TK_ERR_FAIL, kUnsupportedType);
  }
  return fail(TK_ERR_FAIL, kUnsupportedDepth, int{header.depth});
}

class TgaSource final : public tarsio::detail::RowSource {
 public:
  TgaSource(ByteReader& in, const Header& header, Pixels pixels, bool classic)
      : in_(in),
        header_(header),
        pixels_(pixels),
        classic_(classic),
        stored_(stored_bytes(pixels)),
        total_left_(static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height)) {}

  // The colour map, read into image pixels, and the checks before the pixel data. False with the
  // error state set.
  bool prepare();
  // Sets the picture's size and row order: the header said what they are.
  void start() {
    bool alpha =
        pixels_ == Pixels::kBgra32 || pixels_ == Pixels::kGreyAlpha16 ||
        ((pixels_ == Pixels::kIndex8 || pixels_ == Pixels::kIndex16) && header_.map_bits == 32);
    set_size(header_.width, header_.height, alpha ? 1 : 0, (header_.descriptor & kTopDown) == 0);
  }

  void tell_facts(tarsio::detail::PictureFacts& facts) const override;
  void tell_colours(tarsio::detail::Colours& colours) const override;

 protected:
  bool decode_row(uint8_t* out) override;
  // Where the row's data begins, and what a run-length packet carries into it.
  tarsio::detail::RowMark mark() const override {
    tarsio::detail::RowMark mark;
    mark.at[0] = in_.position();
    mark.at[1] = total_left_;
    mark.carried = packet_left_ | (repeat_ ? kRepeatMark : 0);
    std::memcpy(&mark.value, repeated_.data(), 4);
    return mark;
  }
  void restore(const tarsio::detail::RowMark& mark) override {
    in_.seek(mark.at[0]);
    total_left_ = mark.at[1];
    packet_left_ = mark.carried & ~kRepeatMark;
    repeat_ = (mark.carried & kRepeatMark) != 0;
    std::memcpy(repeated_.data(), &mark.value, 4);
  }

 private:
  static constexpr uint64_t kRepeatMark = uint64_t{1} << 63;

  // `count` stored pixels into image pixels at `out` (or only checked, when `out` is null).
  bool convert(const uint8_t* in, uint8_t* out, size_t count);
  // `count` pixels read one after the other; classic pictures read a missing byte as 255.
  bool read_pixels(uint8_t* out, size_t count);
  bool next_packet();

  ByteReader& in_;
  Header header_;
  Pixels pixels_;
  bool classic_;
  size_t stored_;
  tarsio::detail::Buffer<std::array<uint8_t, 4>> map_;
  // Run-length state: pixels not yet stored of the current packet, whether it repeats one pixel,
  // and that pixel; packets run on across rows.
  uint64_t total_left_;
  uint64_t packet_left_ = 0;
  bool repeat_ = false;
  std::array<uint8_t, 4> repeated_{};
};

bool TgaSource::prepare() {
  if (header_.map_type == 1) {
    size_t entry_bytes = (size_t{header_.map_bits} + 7) / 8;
    size_t map_bytes = size_t{header_.map_length} * entry_bytes;
    if (pixels_ == Pixels::kIndex8 || pixels_ == Pixels::kIndex16) {
      auto map = in_.take(map_bytes);
      if (!map) return fail(TK_ERR_FAIL, kMapEnds);
      map_.allocate_or_throw(header_.map_length);
      for (size_t i = 0; i < map_.size(); ++i) {
        const uint8_t* entry = map->data() + i * entry_bytes;
        if (entry_bytes == 2) {
          map_[i] = from_rgb15(entry);
        } else {
          map_[i] = {entry[0], entry[1], entry[2], entry_bytes == 4 ? entry[3] : uint8_t{255}};
        }
      }
    } else if (!in_.skip(map_bytes) && !classic_) {
      return fail(TK_ERR_FAIL, kMapEnds);
    }
  }
  if (classic_) return true;
  // Every other picture must be complete: a file whose bytes cannot hold it is refused now. A
  // run-length packet holds at most 128 pixels.
  uint64_t pixels = total_left_;
  uint64_t least = header_.run_length() ? (pixels + kMaxPacket - 1) / kMaxPacket * (1 + stored_)
                                        : pixels * stored_;
  if (least > in_.remaining()) return fail(TK_ERR_FAIL, kDataEnds);
  return true;
}

void TgaSource::tell_facts(tarsio::detail::PictureFacts& facts) const {
  namespace fact = tarsio::detail::fact;
  facts.add("type", int64_t{header_.type});
  bool mapped = pixels_ == Pixels::kIndex8 || pixels_ == Pixels::kIndex16;
  bool grey = pixels_ == Pixels::kGrey8 || pixels_ == Pixels::kGreyAlpha16;
  facts.add(fact::kColour, mapped ? fact::kIndexed : grey ? fact::kGrey : fact::kRgb);
  facts.add(fact::kCompression, header_.run_length() ? fact::kRunLength : fact::kNone);
  facts.add(fact::kBits, int64_t{header_.depth});
  bool top = (header_.descriptor & kTopDown) != 0;
  bool right = (header_.descriptor & kRightToLeft) != 0;
  facts.add(fact::kOrigin,
            top ? (right ? "top-right" : "top-left") : (right ? "bottom-right" : "bottom-left"));
  facts.add("attribute_bits", int64_t{header_.descriptor & 0x0F});
  if (mapped) {
    // The indices the map reaches, from 0 (its entries begin at index map_first).
    facts.add(fact::kPalette, int64_t{header_.map_first} + header_.map_length);
    facts.add("map_first", int64_t{header_.map_first});
    facts.add("map_bits", int64_t{header_.map_bits});
  }
}

void TgaSource::tell_colours(tarsio::detail::Colours& colours) const {
  if (pixels_ == Pixels::kGrey8 || pixels_ == Pixels::kGreyAlpha16) {
    colours.grey = true;
    return;
  }
  if (pixels_ != Pixels::kIndex8 && pixels_ != Pixels::kIndex16) return;
  // Every pixel is an entry of the map (an index outside it is refused).
  colours.grey =
      std::all_of(map_.data(), map_.data() + map_.size(), [](const std::array<uint8_t, 4>& entry) {
        return entry[0] == entry[1] && entry[1] == entry[2];
      });
  if (map_.size() > std::size(colours.palette)) return;
  colours.palette_size = static_cast<uint32_t>(map_.size());
  for (size_t i = 0; i < map_.size(); ++i)
    colours.palette[i] = tarsio::detail::load_u32le(map_[i].data());
}

bool TgaSource::convert(const uint8_t* in, uint8_t* out, size_t count) {
  if (pixels_ == Pixels::kIndex8 || pixels_ == Pixels::kIndex16) {
    for (size_t i = 0; i < count; ++i) {
      unsigned index = pixels_ == Pixels::kIndex8 ? in[i] : tarsio::detail::load_u16le(in + 2 * i);
      unsigned entry = index - header_.map_first;
      if (index < header_.map_first || entry >= map_.size()) {
        return fail(TK_ERR_FAIL, kBadIndex, index, unsigned{header_.map_first},
                    int{header_.map_first} + static_cast<int>(map_.size()) - 1);
      }
      if (out != nullptr) std::memcpy(out + i * 4, map_[entry].data(), 4);
    }
    return true;
  }
  if (out == nullptr) return true;
  switch (pixels_) {
    case Pixels::kBgra32:
      std::memcpy(out, in, count * 4);
      break;
    case Pixels::kBgr24:
      for (size_t i = 0; i < count; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
      break;
    case Pixels::kRgb15:
      for (size_t i = 0; i < count; ++i, in += 2, out += 4)
        std::memcpy(out, from_rgb15(in).data(), 4);
      break;
    case Pixels::kGrey8:
      for (size_t i = 0; i < count; ++i, out += 4)
        out[0] = out[1] = out[2] = in[i], out[3] = 255;
      break;
    case Pixels::kGreyAlpha16:
      for (size_t i = 0; i < count; ++i, in += 2, out += 4)
        out[0] = out[1] = out[2] = in[0], out[3] = in[1];
      break;
    default:
      break;
  }
  return true;
}

bool TgaSource::read_pixels(uint8_t* out, size_t count) {
  size_t bytes = count * stored_;
  bool indexed = pixels_ == Pixels::kIndex8 || pixels_ == Pixels::kIndex16;
  if (out == nullptr && !indexed) {
    // Nothing to check in them: passed over without being read. (Where the data ends early, the
    // missing bytes of a classic picture need no reading either.)
    if (in_.skip(bytes) || classic_) return true;
    return fail(TK_ERR_FAIL, kDataEnds);
  }
  if (auto data = in_.take(bytes)) return convert(data->data(), out, count);
  if (!classic_) return fail(TK_ERR_FAIL, kDataEnds);
  if (in_.remaining() == 0) {
    if (out != nullptr) std::memset(out, 255, count * 4);
    return true;
  }
  // Classic pictures: the data ends inside these pixels, and every byte after its end reads as
  // 255 (so does the alpha of a 24-bit pixel, as always).
  for (size_t i = 0; i < count; ++i) {
    uint8_t pixel[4] = {255, 255, 255, 255};
    for (size_t b = 0; b < stored_; ++b)
      pixel[b] = in_.u8_or(255);
    if (out != nullptr) std::memcpy(out + i * 4, pixel, 4);
  }
  return true;
}

bool TgaSource::next_packet() {
  auto header = in_.u8();
  if (!header && !classic_) return fail(TK_ERR_FAIL, kDataEnds);
  if (!header) {
    // Classic pictures read a missing header as 255 too: a run of 128 pixels whose bytes are
    // missing as well, so white, again and again until one passes the last pixel. So the rest is
    // white when it is a whole number of such runs, and otherwise fails: one run says it all.
    if (total_left_ % kMaxPacket != 0) return fail(TK_ERR_FAIL, kPixelOverflow);
    packet_left_ = total_left_;
    total_left_ = 0;
    repeat_ = true;
    repeated_ = {255, 255, 255, 255};
    return true;
  }
  uint8_t packet = *header;
  size_t count = (packet & 0x7Fu) + 1;
  if (count > total_left_) return fail(TK_ERR_FAIL, kPixelOverflow);
  total_left_ -= count;
  packet_left_ = count;
  repeat_ = (packet & 0x80u) != 0;
  if (repeat_) return read_pixels(repeated_.data(), 1);
  return true;
}

bool TgaSource::decode_row(uint8_t* out) {
  auto width = static_cast<size_t>(this->width());
  if (!header_.run_length()) {
    if (!read_pixels(out, width)) return false;
  } else {
    for (size_t x = 0; x < width;) {
      if (packet_left_ == 0 && !next_packet()) return false;
      auto count = static_cast<size_t>(std::min<uint64_t>(packet_left_, width - x));
      uint8_t* place = out != nullptr ? out + x * 4 : nullptr;
      if (repeat_) {
        for (size_t i = 0; place != nullptr && i < count; ++i)
          std::memcpy(place + i * 4, repeated_.data(), 4);
      } else if (!read_pixels(place, count)) {
        return false;
      }
      packet_left_ -= count;
      x += count;
    }
  }
  if (out != nullptr && (header_.descriptor & kRightToLeft) != 0 && width > 1) {
    for (size_t left = 0, right = width - 1; left < right; ++left, --right) {
      uint8_t pixel[4];
      std::memcpy(pixel, out + left * 4, 4);
      std::memcpy(out + left * 4, out + right * 4, 4);
      std::memcpy(out + right * 4, pixel, 4);
    }
  }
  return true;
}

// The header read and judged: false with "Invalid TGA file" when the file is too short for it.
// `pixels` is how its pixels are stored, or nothing for a kind this reader refuses (see refuse).
bool read_header(ByteReader& in, Header& header, std::optional<Pixels>& pixels) {
  // A file too short for the 18-byte header is no picture at all: it is refused as one with a bad
  // descriptor is, rather than decoded from header bytes that are not there.
  auto bytes = in.take(kHeaderBytes);
  if (!bytes) return fail(TK_ERR_FAIL, kInvalidFile);
  header = parse_header(bytes->data());
  pixels = pixels_of(header);
  return true;
}

// The rest of the one open step for a kind that is read: the identification field passed over,
// the colour map read, the data checked to hold the picture. Null with the failure reported.
std::unique_ptr<TgaSource> open_source(ByteReader& in, const Header& header, Pixels pixels) {
  in.skip(header.id_length);
  auto source = std::make_unique<TgaSource>(in, header, pixels, header.classic());
  if (!source->prepare()) return nullptr;
  source->start();
  return source;
}

// The rows of a classic picture for ReadRawTGA and ReadRLETGA, which are told the depth by the
// record's alpha field.
bool decode_classic(Image32* image, MemFile* file, bool run_length) {
  if (image == nullptr || !tarsio::detail::pixel_bytes(image->width, image->height, 4) ||
      (image->pixels == nullptr && image->width != 0 && image->height != 0)) {
    return false;
  }
  Header header;
  header.type = static_cast<uint8_t>(kTypeTrueColour | (run_length ? kRunLengthBit : 0));
  header.width = image->width;
  header.height = image->height;
  header.depth = image->alpha != 0 ? 32 : 24;
  ByteReader in(*file);
  TgaSource source(in, header, image->alpha != 0 ? Pixels::kBgra32 : Pixels::kBgr24, true);
  source.start();
  return tarsio::detail::pull_rows(source, image->pixels);
}

class TgaSink final : public tarsio::detail::RowSink {
 public:
  TgaSink(tarsio::detail::FileOutput& out, int32_t width, int32_t height)
      : out_(out), row_bytes_(static_cast<size_t>(width) * 4), height_(height) {
    uint8_t header[kHeaderBytes];
    std::memcpy(header, kHeaderTemplate, kHeaderBytes);
    tarsio::detail::store_u16le(header + 12, static_cast<uint32_t>(width));
    tarsio::detail::store_u16le(header + 14, static_cast<uint32_t>(height));
    out_.put(0, header, kHeaderBytes);
  }

  // The file keeps the rows bottom-up, each exactly as the image holds it.
  void put_row(int32_t row, const uint8_t* pixels) override {
    out_.put(kHeaderBytes + static_cast<uint64_t>(height_ - 1 - row) * row_bytes_, pixels,
             row_bytes_);
  }

 private:
  tarsio::detail::FileOutput& out_;
  size_t row_bytes_;
  int32_t height_;
};

// The writer of the other choices: 24 bits a pixel (alpha left out) and run-length packets. Rows
// are kept bottom-up; a run-length file takes them in that order, and no packet runs on from one
// row into the next (the format allows it for these types, but not every reader takes it).
class ChosenTgaSink final : public tarsio::detail::RowSink {
 public:
  // `row` has room for a row in the file's coding (at most a packet byte per pixel more).
  ChosenTgaSink(tarsio::detail::FileOutput& out, int32_t width, int32_t height, size_t pixel_bytes,
                bool run_length, tarsio::detail::Buffer<uint8_t> row)
      : out_(out),
        width_(static_cast<size_t>(width)),
        height_(height),
        bytes_(pixel_bytes),
        run_length_(run_length),
        row_(std::move(row)) {
    uint8_t header[kHeaderBytes];
    std::memcpy(header, kHeaderTemplate, kHeaderBytes);
    if (run_length) header[2] = kTypeTrueColour | kRunLengthBit;
    tarsio::detail::store_u16le(header + 12, static_cast<uint32_t>(width));
    tarsio::detail::store_u16le(header + 14, static_cast<uint32_t>(height));
    header[16] = static_cast<uint8_t>(pixel_bytes * 8);
    out_.put(0, header, kHeaderBytes);
    at_ = kHeaderBytes;
  }

  void put_row(int32_t row, const uint8_t* pixels) override {
    if (!run_length_) {
      store(pixels, width_, row_.data());
      uint64_t row_bytes = uint64_t{width_} * bytes_;
      out_.put(kHeaderBytes + static_cast<uint64_t>(height_ - 1 - row) * row_bytes, row_.data(),
               width_ * bytes_);
      return;
    }
    size_t used = encode(pixels);
    out_.put(at_, row_.data(), used);
    at_ += used;
  }

 private:
  // `count` image pixels as the file stores them (blue, green, red and, of 32 bits, alpha).
  void store(const uint8_t* pixels, size_t count, uint8_t* out) const {
    if (bytes_ == 4) {
      std::memcpy(out, pixels, count * 4);
      return;
    }
    for (size_t x = 0; x < count; ++x, pixels += 4, out += 3) {
      out[0] = pixels[0];
      out[1] = pixels[1];
      out[2] = pixels[2];
    }
  }
  bool same(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, bytes_) == 0; }

  // One row as packets into row_: a run of two or more equal pixels is a repeat packet, what lies
  // between runs goes in raw packets; 128 pixels a packet at most. Returns the bytes used.
  size_t encode(const uint8_t* pixels) {
    uint8_t* out = row_.data();
    size_t x = 0;
    while (x < width_) {
      const uint8_t* here = pixels + x * 4;
      size_t run = 1;
      while (x + run < width_ && run < kMaxPacket && same(here, here + run * 4))
        ++run;
      if (run >= 2) {
        *out++ = static_cast<uint8_t>(0x80 | (run - 1));
        store(here, 1, out);
        out += bytes_;
        x += run;
        continue;
      }
      // Raw pixels up to the next pair of equal ones.
      size_t count = 1;
      while (x + count < width_ && count < kMaxPacket &&
             !(x + count + 1 < width_ && same(here + count * 4, here + (count + 1) * 4))) {
        ++count;
      }
      *out++ = static_cast<uint8_t>(count - 1);
      store(here, count, out);
      out += count * bytes_;
      x += count;
    }
    return static_cast<size_t>(out - row_.data());
  }

  tarsio::detail::FileOutput& out_;
  size_t width_;
  int32_t height_;
  size_t bytes_;
  bool run_length_;
  tarsio::detail::Buffer<uint8_t> row_;
  uint64_t at_ = 0;
};

// The one open step. A kind that is read has its colour map and its size checked before the pixel
// array of a whole-picture read is taken; one that is refused after the header has the array
// taken first, as the reader always has: a picture too large for memory reports that whatever else
// is wrong with it.
std::unique_ptr<tarsio::detail::RowSource> open_tga(ByteReader& in,
                                                    tarsio::detail::PixelArray* whole) {
  Header header;
  std::optional<Pixels> pixels;
  if (!read_header(in, header, pixels)) return nullptr;
  if (pixels) return open_source(in, header, *pixels);
  if (!refusal_comes_first(header) && whole != nullptr &&
      !whole->take(header.width, header.height, header.depth == 32 ? 1 : 0)) {
    return nullptr;
  }
  return refuse(header);
}

// Without options the file is what it has always been: uncompressed, 32 bits. --depth 24 leaves
// alpha out (a picture with alpha loses it: the file asked for cannot hold it).
std::unique_ptr<tarsio::detail::RowSink> make_tga_sink(
    tarsio::detail::FileOutput& out, int32_t width, int32_t height,
    const tarsio::detail::OutputOptions& options) {
  size_t pixel_bytes = options.depth == 24 ? 3 : 4;
  if (pixel_bytes == 4 && !options.run_length) return std::make_unique<TgaSink>(out, width, height);
  // A row in the file's coding: a packet byte before every pixel at worst.
  auto row_bytes = tarsio::detail::pixel_bytes(width, 1, static_cast<int64_t>(pixel_bytes + 1));
  tarsio::detail::Buffer<uint8_t> row;
  if (!row_bytes || !row.allocate(std::max<size_t>(*row_bytes, 1))) {
    return fail(TK_ERR_NOMEM, "%s", tarsio::detail::kOutOfMemory);
  }
  return std::make_unique<ChosenTgaSink>(out, width, height, pixel_bytes, options.run_length,
                                         std::move(row));
}

bool tga_can_hold(int32_t width, int32_t height) {
  return tarsio::detail::sides_fit_16_bits(width, height, "tga");
}

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kTgaFormat = {
    .name = "tga",
    .extensions = ".tga",
    .open = open_tga,
    .reads_forward = true,
    .no_memory = kNoMemoryPixels,
    .can_hold = tga_can_hold,
    .make_sink = make_tga_sink,
    .bottom_up = true,
    .placed = true,
    .run_length_in_order = true,
};

}  // namespace tarsio::detail

extern "C" {

int ReadTGA(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kTgaFormat, image, file);
}

int ReadRawTGA(Image32* image, MemFile* file) {
  return decode_classic(image, file, false) ? 1 : 0;
}

int ReadRLETGA(Image32* image, MemFile* file) {
  return decode_classic(image, file, true) ? 1 : 0;
}

int FlipRows(uint8_t* pixels, int32_t rowBytes, int32_t rows) {
  if (rowBytes < 0 || rows < 0) return 1;
  auto row_bytes = static_cast<size_t>(rowBytes);
  std::unique_ptr<uint8_t, tarsio::detail::FreeDeleter> scratch(
      static_cast<uint8_t*>(tarsio::platform::allocate(row_bytes)));
  if (!scratch) return fail(TK_ERR_FAIL, kNoMemoryFlip);
  // Exchanging rows/2 pairs leaves a middle row where it is, as swapping it with itself would.
  for (size_t top = 0; top < static_cast<size_t>(rows) / 2; ++top) {
    uint8_t* upper = pixels + top * row_bytes;
    uint8_t* lower = pixels + (static_cast<size_t>(rows) - 1 - top) * row_bytes;
    std::memcpy(scratch.get(), lower, row_bytes);
    std::memcpy(lower, upper, row_bytes);
    std::memcpy(upper, scratch.get(), row_bytes);
  }
  return 1;
}

int WriteTGA(int fd, const Image32* image) {
  return tarsio::detail::write_whole(tarsio::detail::kTgaFormat, fd, image);
}

}  // extern "C"
