// The PSD reader: the merged picture a Photoshop file keeps after its layers.
//
// After the 26-byte header come three sections (colour-mode data, image resources, layers and
// masks), each a length and that many bytes, then the compression and the channels one after the
// other, raw or run-length (PackBits, after a table of the byte count of every row). The pictures
// read: RGB, greyscale, duotone and CMYK of 8 or 16 bits, indexed of 8 bits and bitmaps of 1 bit;
// the mode's colour channels, then the first extra channel as alpha.
//
// RGB of 8 bits is what this reader has always read, with its own messages for damaged files;
// every other kind must be complete, and a file too short to hold its picture is refused before
// anything is allocated for it.
#include "tarsio/psd.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::ByteReader;
using tarsio::detail::fail;

constexpr const char kBadHeader[] = "loadPhotoshop:Bad Header";
constexpr const char kBadSignature[] = "loadPhotoshop:Cannot identify signature (%08lx)";
constexpr const char kBadVersion[] = "loadPhotoshop:Bad version number (%d)";
constexpr const char kBadChannels[] = "loadPhotoshop:Wrong number of channels (%d)";
constexpr const char kBadDepth[] = "loadPhotoshop:Wrong depth (%d)";
constexpr const char kBadMode[] = "loadPhotoshop:Wrong Mode (not RGB(%d))";
// The three sections between the header and the picture, in file order.
constexpr const char* const kSectionMissing[] = {
    "Error reading mode data",
    "Error reading resource data",
    "Error reading reserved data",
};
constexpr const char kNoCompression[] = "Error reading compression type";
constexpr const char kNoMemory[] = "Out of memory reading photoshop file";
constexpr const char kBadData[] = "Error reading pic data";
// The kinds read besides 8-bit RGB say what is wrong with a damaged file in words of their own.
constexpr const char kTooLarge[] =
    "loadPhotoshop:Picture of %u x %u pixels is larger than 30000 pixels a side";
constexpr const char kBadColourTable[] =
    "loadPhotoshop:Colour table of %u bytes in an indexed file, not 768";
constexpr const char kImageEnds[] = "loadPhotoshop:Image data ends early";
constexpr const char kRunPastRow[] = "loadPhotoshop:Run-length packet passes the end of a row";

constexpr size_t kHeaderBytes = 26;
constexpr uint32_t kSignature = 0x38425053;  // "8BPS"
constexpr uint16_t kCompressionRaw = 0;
// Files of version 1 hold pictures of at most 30000 pixels a side.
constexpr uint32_t kMaxSide = 30000;
constexpr size_t kColourTableBytes = 768;
constexpr uint16_t kTransparencyIndexResource = 1047;

enum Mode : uint16_t {
  kBitmap = 0,
  kGrey = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kDuotone = 8,
};

struct Header {
  uint32_t signature = 0;
  uint16_t version = 0;
  uint16_t channels = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t depth = 0;
  uint16_t mode = 0;

  // The one kind that has always been read: RGB of 8 bits.
  bool classic() const {
    return signature == kSignature && version == 1 && channels >= 3 && depth == 8 && mode == kRgb;
  }
  size_t colour_channels() const {
    switch (mode) {
      case kRgb:
        return 3;
      case kCmyk:
        return 4;
      default:
        return 1;
    }
  }
  bool readable() const {
    if (signature != kSignature || version != 1) return false;
    switch (mode) {
      case kBitmap:
        return depth == 1 && channels == 1;
      case kGrey:
      case kDuotone:
        return (depth == 8 || depth == 16) && channels >= 1;
      case kIndexed:
        return depth == 8 && channels >= 1;
      case kRgb:
        return (depth == 8 || depth == 16) && channels >= 3;
      case kCmyk:
        return (depth == 8 || depth == 16) && channels >= 4;
      default:
        return false;
    }
  }
  // Bytes of one row of one channel.
  uint64_t row_bytes() const {
    if (depth == 1) return (uint64_t{width} + 7) / 8;
    return uint64_t{width} * (depth / 8);
  }
};

// A file this reader does not read is refused as the first PSD reader refused it (it read only
// 8-bit RGB): the first of its tests that fails.
tarsio::detail::Failed refuse(const Header& h) {
  if (h.signature != kSignature) {
    return fail(TK_ERR_FAIL, kBadSignature, static_cast<unsigned long>(h.signature));
  }
  if (h.version != 1) return fail(TK_ERR_FAIL, kBadVersion, int{h.version});
  if (h.channels < 3) return fail(TK_ERR_FAIL, kBadChannels, int{h.channels});
  if (h.depth != 8) return fail(TK_ERR_FAIL, kBadDepth, int{h.depth});
  return fail(TK_ERR_FAIL, kBadMode, int{h.mode});
}

// 16-bit samples to 8 bits, rounded.
uint8_t narrow16(uint32_t value) {
  return static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

// What the header and the sections before the picture say.
struct Layout {
  Header header;
  bool compressed = false;
  std::array<std::array<uint8_t, 4>, 256> colours{};  // indexed pictures
  bool transparent_colour = false;  // an indexed picture's colour made transparent (resource 1047)
  size_t decoded = 0;  // channels decoded: the colour channels and alpha when there is one
};

// The colour table of an indexed picture (256 reds, 256 greens, 256 blues).
void read_colour_table(std::span<const uint8_t> table, Layout& layout) {
  for (size_t i = 0; i < 256; ++i)
    layout.colours[i] = {table[512 + i], table[256 + i], table[i], 255};
}

// The image resources of an indexed picture: a transparency index (resource 1047) makes its
// colour transparent. Blocks: signature (4), ID (2), a name padded to an even length, the data's
// size (4), the data padded to an even length. A block that passes the section's end ends the
// search.
void read_resources(ByteReader& in, uint64_t length, Layout& layout) {
  uint64_t end = in.position() + length;
  while (in.position() + 6 <= end) {
    auto head = in.take(6);
    uint16_t id = tarsio::detail::load_u16be(head->data() + 4);
    auto name_length = in.u8();
    if (!name_length) return;
    uint64_t name_bytes = (uint64_t{*name_length} + 2) & ~uint64_t{1};  // with its length byte
    if (in.position() - 1 + name_bytes + 4 > end) return;
    in.skip(name_bytes - 1);
    auto size = in.u32be();
    if (!size) return;
    uint64_t data_bytes = (uint64_t{*size} + 1) & ~uint64_t{1};
    if (in.position() + data_bytes > end) return;
    if (id == kTransparencyIndexResource && *size >= 2) {
      auto index = in.u16be();
      if (*index < 256) {
        layout.colours[*index][3] = 0;
        layout.transparent_colour = true;
      }
      in.skip(data_bytes - 2);
    } else {
      in.skip(data_bytes);
    }
  }
}

// Reads the header, the sections and the compression: false with the failure reported.
bool read_layout(ByteReader& in, Layout& layout) {
  if (in.remaining() < kHeaderBytes) return fail(TK_ERR_FAIL, kBadHeader);
  // The whole header is there, so none of these reads can come up short.
  Header& h = layout.header;
  h.signature = *in.u32be();
  h.version = *in.u16be();
  in.skip(6);
  h.channels = *in.u16be();
  h.height = *in.u32be();
  h.width = *in.u32be();
  h.depth = *in.u16be();
  h.mode = *in.u16be();
  if (!h.readable()) return refuse(h);
  bool classic = h.classic();
  if (!classic && (h.width > kMaxSide || h.height > kMaxSide)) {
    return fail(TK_ERR_FAIL, kTooLarge, h.width, h.height);
  }
  layout.decoded = std::min<size_t>(h.channels, h.colour_channels() + 1);

  // Colour-mode data, image resources, layers and masks: a length, then that many bytes. The
  // lengths are unsigned, so however large one is it only ever moves the position forward; one
  // that runs past the end leaves it there and the next read reports the shortage.
  for (size_t section = 0; section < 3; ++section) {
    auto length = in.u32be();
    if (!length) return fail(TK_ERR_FAIL, "%s", kSectionMissing[section]);
    if (h.mode == kIndexed && section == 0) {
      if (*length != kColourTableBytes) return fail(TK_ERR_FAIL, kBadColourTable, *length);
      auto table = in.take(kColourTableBytes);
      if (!table) return fail(TK_ERR_FAIL, kImageEnds);
      read_colour_table(*table, layout);
    } else if (h.mode == kIndexed && section == 1 && *length <= in.remaining()) {
      // The resources are read block by block; the section ends where its length says.
      uint64_t end = in.position() + *length;
      read_resources(in, *length, layout);
      in.seek(end);
    } else {
      in.skip(*length);
    }
  }
  auto compression = in.u16be();
  if (!compression) return fail(TK_ERR_FAIL, kNoCompression);
  // Every other compression value is run-length.
  layout.compressed = *compression != kCompressionRaw;
  return true;
}

// One row of one channel of run-length data into `row_bytes` bytes at `out` (nothing is stored
// when it is null). A packet that passes the row's end is refused: it would shift every later row
// of the channel, so the channel's last row would run past its end.
enum class RowEnd { kComplete, kDataEnds, kPastRow };

// One packet, read through the reader's checked calls: the way taken when a packet does not lie
// whole in the window.
RowEnd unpack_packet(ByteReader& in, uint8_t* out, size_t row_bytes, size_t& produced) {
  auto header = in.u8();
  if (!header) return RowEnd::kDataEnds;
  auto n = static_cast<int8_t>(*header);
  if (n == -128) return RowEnd::kComplete;  // a no-op packet: nothing follows it
  if (n >= 0) {
    auto count = static_cast<size_t>(n) + 1;
    if (count > row_bytes - produced) return RowEnd::kPastRow;
    auto bytes = in.take(count);
    if (!bytes) return RowEnd::kDataEnds;
    if (out != nullptr) std::memcpy(out + produced, bytes->data(), count);
    produced += count;
  } else {
    auto count = static_cast<size_t>(1 - n);
    auto value = in.u8();
    if (!value) return RowEnd::kDataEnds;
    if (count > row_bytes - produced) return RowEnd::kPastRow;
    if (out != nullptr) std::memset(out + produced, *value, count);
    produced += count;
  }
  return RowEnd::kComplete;
}

RowEnd unpack_row(ByteReader& in, uint8_t* out, size_t row_bytes) {
  size_t produced = 0;
  while (produced < row_bytes) {
    // The packets that lie whole in the window are decoded straight from it.
    std::span<const uint8_t> window = in.window(2);
    const uint8_t* next = window.data();
    const uint8_t* end = next + window.size();
    while (produced < row_bytes && next != end) {
      auto n = static_cast<int8_t>(*next);
      if (n == -128) {
        ++next;
        continue;
      }
      size_t count = n >= 0 ? static_cast<size_t>(n) + 1 : static_cast<size_t>(1 - n);
      size_t packet = n >= 0 ? count + 1 : 2;
      if (static_cast<size_t>(end - next) < packet) break;
      if (count > row_bytes - produced) {
        in.advance(static_cast<size_t>(next - window.data()));
        return RowEnd::kPastRow;
      }
      if (out != nullptr) {
        if (n >= 0) {
          std::memcpy(out + produced, next + 1, count);
        } else {
          std::memset(out + produced, next[1], count);
        }
      }
      produced += count;
      next += packet;
    }
    size_t used = static_cast<size_t>(next - window.data());
    in.advance(used);
    if (produced < row_bytes && used == 0) {
      RowEnd end_of_packet = unpack_packet(in, out, row_bytes, produced);
      if (end_of_packet != RowEnd::kComplete) return end_of_packet;
    }
  }
  return RowEnd::kComplete;
}

// PackBits rows, one channel. `places` is width * rows, the room at `out` in steps of `step`.
// A packet that runs past its row carries on into the next row's places, and that row continues
// from where the packet stopped; so every later row is shifted, and the last one must then pass
// the end of the block, where the packet is refused before anything of it is stored.
bool unpack_channel(ByteReader& in, uint8_t* out, size_t width, size_t rows, size_t step,
                    size_t places) {
  if (width == 0) return true;  // rows of no bytes read nothing
  size_t at = 0;
  for (size_t row = 0; row < rows; ++row) {
    size_t produced = 0;
    while (produced < width) {
      auto header = in.u8();
      if (!header) return false;
      auto n = static_cast<int8_t>(*header);
      if (n == -128) continue;  // a no-op packet: nothing follows it
      size_t count;
      if (n >= 0) {
        count = static_cast<size_t>(n) + 1;
        if (count > places - at) return false;
        // Data that ends inside the packet still gives what it holds.
        size_t have = static_cast<size_t>(std::min<uint64_t>(count, in.remaining()));
        if (have == 0) return false;
        auto bytes = *in.take(have);
        for (size_t i = 0; i < have; ++i)
          out[(at + i) * step] = bytes[i];
        if (have < count) return false;
      } else {
        count = static_cast<size_t>(1 - n);
        auto value = in.u8();
        if (!value) return false;
        if (count > places - at) return false;
        for (size_t i = 0; i < count; ++i)
          out[(at + i) * step] = *value;
      }
      at += count;
      produced += count;
    }
  }
  return true;
}

// Rows of 8-bit red, green, blue (and alpha) channels into image pixels: plain loops over arrays
// that do not overlap, which the compiler does many pixels at a time.
void interleave_rgb(const uint8_t* __restrict red, const uint8_t* __restrict green,
                    const uint8_t* __restrict blue, const uint8_t* __restrict alpha, size_t width,
                    uint8_t* __restrict out) {
  if (alpha == nullptr) {
    for (size_t x = 0; x < width; ++x) {
      out[4 * x] = blue[x];
      out[4 * x + 1] = green[x];
      out[4 * x + 2] = red[x];
      out[4 * x + 3] = 255;
    }
    return;
  }
  for (size_t x = 0; x < width; ++x) {
    out[4 * x] = blue[x];
    out[4 * x + 1] = green[x];
    out[4 * x + 2] = red[x];
    out[4 * x + 3] = alpha[x];
  }
}

class PsdSource final : public tarsio::detail::RowSource {
 public:
  PsdSource(ByteReader& in, const Layout& layout) : in_(in), layout_(layout) {
    // The alpha field counts the channels beyond the colours; an indexed picture with a
    // transparent colour has its alpha from the file too.
    const Header& h = layout.header;
    int32_t extra = h.channels - static_cast<int32_t>(h.colour_channels());
    if (extra == 0 && layout.transparent_colour) extra = 1;
    set_size(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), extra, false);
  }

  // For the kinds other than 8-bit RGB: a file whose data cannot hold the picture is refused now.
  bool check_size() const;
  // Where each channel decoded begins (channel after channel, each decoded to its end to find
  // where the next one begins), and one row of every channel to decode into.
  bool find_channels();

  void tell_facts(tarsio::detail::PictureFacts& facts) const override;
  void tell_colours(tarsio::detail::Colours& colours) const override;

 protected:
  bool decode_row(uint8_t* out) override;
  // Each channel has a row of its own: where each one's row begins.
  tarsio::detail::RowMark mark() const override {
    tarsio::detail::RowMark mark;
    for (size_t channel = 0; channel < channels_.size(); ++channel)
      mark.at[channel] = channels_[channel]->position();
    return mark;
  }
  void restore(const tarsio::detail::RowMark& mark) override {
    for (size_t channel = 0; channel < channels_.size(); ++channel)
      channels_[channel]->seek(mark.at[channel]);
  }

 private:
  tarsio::detail::Failed data_failure(RowEnd end) const {
    if (layout_.header.classic()) return fail(TK_ERR_FAIL, kBadData);
    return fail(TK_ERR_FAIL, end == RowEnd::kPastRow ? kRunPastRow : kImageEnds);
  }
  void convert(uint8_t* out) const;

  ByteReader& in_;
  Layout layout_;
  size_t row_bytes_ = 0;
  std::vector<std::unique_ptr<ByteReader>> channels_;
  tarsio::detail::Buffer<uint8_t> rows_;  // one row of each channel
};

void PsdSource::tell_facts(tarsio::detail::PictureFacts& facts) const {
  namespace fact = tarsio::detail::fact;
  const Header& h = layout_.header;
  facts.add(fact::kVersion, int64_t{h.version});
  const char* colour = fact::kRgb;
  switch (h.mode) {
    case kBitmap:
      colour = fact::kBitmap;
      break;
    case kGrey:
      colour = fact::kGrey;
      break;
    case kIndexed:
      colour = fact::kIndexed;
      break;
    case kCmyk:
      colour = fact::kCmyk;
      break;
    case kDuotone:
      colour = fact::kDuotone;
      break;
    default:
      break;
  }
  facts.add(fact::kColour, colour);
  facts.add("mode", int64_t{h.mode});
  facts.add(fact::kDepth, int64_t{h.depth});
  facts.add(fact::kChannels, int64_t{h.channels});
  facts.add(fact::kBits, int64_t{h.depth} * h.channels);
  facts.add(fact::kCompression, layout_.compressed ? fact::kRunLength : fact::kNone);
  if (h.mode == kIndexed) facts.add(fact::kPalette, int64_t{256});
}

void PsdSource::tell_colours(tarsio::detail::Colours& colours) const {
  const Header& h = layout_.header;
  switch (h.mode) {
    case kGrey:
    case kDuotone:  // read as its grey channel
      colours.grey = true;
      return;
    case kBitmap:
      colours.grey = true;
      colours.palette_size = 2;
      colours.palette[0] = 0xFFFFFFFFu;  // white (bit 0)
      colours.palette[1] = 0xFF000000u;  // black
      return;
    case kIndexed: {
      // An alpha channel gives every pixel an alpha of its own: the colours stay the table's.
      bool own_alpha = layout_.decoded > h.colour_channels();
      colours.grey = true;
      for (size_t i = 0; i < layout_.colours.size(); ++i) {
        const auto& entry = layout_.colours[i];
        if (entry[0] != entry[1] || entry[1] != entry[2]) colours.grey = false;
        colours.palette[i] = tarsio::detail::load_u32le(entry.data());
      }
      colours.palette_size = own_alpha ? 0 : 256;
      return;
    }
    default:
      return;
  }
}

bool PsdSource::check_size() const {
  const Header& h = layout_.header;
  // A width or height with the top bit set cannot be held by an image record; no pixel array of
  // that size can exist either, and it is reported as one that cannot be had.
  constexpr uint32_t kMaxDimension = std::numeric_limits<int32_t>::max();
  if (h.width > kMaxDimension || h.height > kMaxDimension) return fail(TK_ERR_FAIL, kNoMemory);
  if (h.classic()) return true;
  uint64_t row = h.row_bytes();
  uint64_t rows = uint64_t{h.height} * layout_.decoded;
  uint64_t least = row * rows;
  if (layout_.compressed) {
    // The row table, and for every row at least a packet of 2 bytes per 128 bytes of it.
    least = uint64_t{h.channels} * h.height * 2 + rows * ((row + 127) / 128) * 2;
  }
  if (least > in_.remaining()) return fail(TK_ERR_FAIL, kImageEnds);
  return true;
}

bool PsdSource::find_channels() {
  const Header& h = layout_.header;
  row_bytes_ = static_cast<size_t>(h.row_bytes());
  if (row_bytes_ == 0) return true;  // rows of no pixels hold no data
  if (layout_.compressed) {
    // The table of row byte counts is passed over unused: the rows are decoded by their lengths
    // alone, so a table that lies cannot change the picture.
    auto table = tarsio::detail::checked_product({h.channels, h.height, 2});
    in_.skip(table ? *table : std::numeric_limits<uint64_t>::max());
  }
  uint64_t start = in_.position();
  uint64_t channel_bytes = uint64_t{h.height} * row_bytes_;
  if (!layout_.compressed && layout_.decoded * channel_bytes > in_.remaining()) {
    return data_failure(RowEnd::kDataEnds);
  }
  for (size_t channel = 0; channel < layout_.decoded; ++channel) {
    channels_.push_back(std::make_unique<ByteReader>(in_, start));
    if (channel + 1 == layout_.decoded) break;
    if (!layout_.compressed) {
      start += channel_bytes;
      continue;
    }
    // The channels follow one another: the next begins where this one's rows end.
    ByteReader pass(in_, start);
    for (uint32_t row = 0; row < h.height; ++row) {
      RowEnd end = unpack_row(pass, nullptr, row_bytes_);
      if (end != RowEnd::kComplete) return data_failure(end);
    }
    start = pass.position();
  }
  // One row of every channel decoded, had only once the data is known to hold the picture.
  // Counted in 64 bits: three rows of a picture 2^31 pixels wide are more than 32 bits can count.
  auto rows_bytes = tarsio::detail::checked_product(
      {static_cast<int64_t>(row_bytes_), static_cast<int64_t>(layout_.decoded)});
  if (!rows_bytes || !rows_.allocate(*rows_bytes)) return fail(TK_ERR_FAIL, kNoMemory);
  return true;
}

bool PsdSource::decode_row(uint8_t* out) {
  if (row_bytes_ == 0) return true;
  for (size_t channel = 0; channel < layout_.decoded; ++channel) {
    uint8_t* row = rows_.data() + channel * row_bytes_;
    ByteReader& in = *channels_[channel];
    if (layout_.compressed) {
      RowEnd end = unpack_row(in, out != nullptr ? row : nullptr, row_bytes_);
      if (end != RowEnd::kComplete) return data_failure(end);
    } else if (out != nullptr) {
      auto bytes = in.take(row_bytes_);
      if (!bytes) return data_failure(RowEnd::kDataEnds);
      std::memcpy(row, bytes->data(), row_bytes_);
    } else if (!in.skip(row_bytes_)) {
      return data_failure(RowEnd::kDataEnds);
    }
  }
  // The position ends after the last channel read, as it would reading channel after channel.
  if (stored_row() + 1 == height()) in_.seek(channels_.back()->position());
  if (out != nullptr) convert(out);
  return true;
}

// The channels' rows into image pixels (blue, green, red, alpha).
void PsdSource::convert(uint8_t* out) const {
  const Header& h = layout_.header;
  auto width = static_cast<size_t>(h.width);
  size_t colours = h.colour_channels();
  const uint8_t* alpha = layout_.decoded > colours ? rows_.data() + colours * row_bytes_ : nullptr;
  bool wide = h.depth == 16;
  // The sample of channel row `row` at pixel x, as 8 bits; 16-bit samples are big-endian.
  auto sample8 = [&](const uint8_t* row, size_t x) {
    return wide ? narrow16(tarsio::detail::load_u16be(row + 2 * x)) : row[x];
  };
  auto sample = [&](const uint8_t* row, size_t x) -> uint32_t {
    return wide ? uint32_t{tarsio::detail::load_u16be(row + 2 * x)} : row[x];
  };
  const uint8_t* c0 = rows_.data();
  if (h.mode == kRgb && !wide) {  // the common kind, without the per-pixel choices below
    interleave_rgb(c0, c0 + row_bytes_, c0 + 2 * row_bytes_, alpha, width, out);
    return;
  }
  for (size_t x = 0; x < width; ++x, out += 4) {
    switch (h.mode) {
      case kBitmap: {
        // Bit 1 is black, leftmost pixel in the high bit.
        uint8_t grey = ((c0[x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
        out[0] = out[1] = out[2] = grey;
        break;
      }
      case kIndexed:
        std::memcpy(out, layout_.colours[c0[x]].data(), 4);
        break;
      case kRgb:
        out[2] = sample8(c0, x);
        out[1] = sample8(c0 + row_bytes_, x);
        out[0] = sample8(c0 + 2 * row_bytes_, x);
        break;
      case kCmyk: {
        // Samples count ink from the top value ("no ink") down: each colour is its ink's sample
        // times the black sample, over the top value, rounded.
        uint32_t top = wide ? 65535 : 255;
        uint32_t black = sample(c0 + 3 * row_bytes_, x);
        uint8_t mixed[3];
        for (size_t c = 0; c < 3; ++c) {
          uint32_t value = (sample(c0 + c * row_bytes_, x) * black + top / 2) / top;
          mixed[c] = wide ? narrow16(value) : static_cast<uint8_t>(value);
        }
        out[2] = mixed[0];
        out[1] = mixed[1];
        out[0] = mixed[2];
        break;
      }
      default:  // greyscale and duotone
        out[0] = out[1] = out[2] = sample8(c0, x);
        break;
    }
    if (h.mode != kIndexed) out[3] = 255;
    if (alpha != nullptr) out[3] = sample8(alpha, x);
  }
}

// The one open step: the header, the sections and the checks, then the channels found. A
// whole-picture read takes its pixel array after the checks and before the channels are looked
// for, so that a picture too large for memory is reported as such first.
std::unique_ptr<tarsio::detail::RowSource> open_psd(ByteReader& in,
                                                    tarsio::detail::PixelArray* whole) {
  Layout layout;
  if (!read_layout(in, layout)) return nullptr;
  auto source = std::make_unique<PsdSource>(in, layout);
  if (!source->check_size()) return nullptr;
  if (whole != nullptr && !whole->take(source->width(), source->height(), source->alpha())) {
    return nullptr;
  }
  if (!source->find_channels()) return nullptr;
  return source;
}

constexpr uint8_t kSignatureBytes[] = {'8', 'B', 'P', 'S'};

// A Photoshop file begins with its signature.
bool plausible_psd(std::span<const uint8_t> first) {
  return first.size() >= 4 && tarsio::detail::load_u32be(first.data()) == kSignature;
}

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kPsdFormat = {
    .name = "psd",
    .extensions = ".psd",
    .signature = kSignatureBytes,
    .plausible = plausible_psd,
    .open = open_psd,
    .no_memory = kNoMemory,
};

}  // namespace tarsio::detail

extern "C" {

int loadPhotoshop(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kPsdFormat, image, file);
}

int unpackPhotoshopChannel(uint8_t* destination, MemFile* file, int32_t width, int32_t rows,
                           int32_t step) {
  size_t columns = static_cast<size_t>(std::max(width, 0));
  size_t lines = static_cast<size_t>(std::max(rows, 0));
  auto places = tarsio::detail::checked_product({std::max(width, 0), std::max(rows, 0)});
  if (step < 1 || !places || (*places != 0 && destination == nullptr)) return 1;
  ByteReader in(*file);
  return unpack_channel(in, destination, columns, lines, static_cast<size_t>(step), *places) ? 0
                                                                                             : 1;
}

}  // extern "C"
