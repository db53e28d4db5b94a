// The PCX reader and writer.
//
// A PCX file is a 128-byte header and scan lines, run-length coded (encoding 1) or stored as they
// are (encoding 0, read by the 32-bit reader); a scan line holds one line of each colour plane,
// bytes-per-line bytes each. The pictures read: 8 bits in one plane with a
// 256-colour palette at the end of the file (the one kind the 8-bit interface reads and the writer
// writes), 1 bit in one to four planes, 2 and 4 bits in one plane (colours from the header's
// 16-colour palette, black and white for 1 bit in one plane), and 8 bits in three or four planes
// (red, green, blue and alpha).
#include "tarsio/pcx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::ByteReader;
using tarsio::detail::fail;

constexpr const char kNoHeader[] = "ReadPCX:Couldn't read header info";
constexpr const char kBadEncoding[] = "ReadPCX:Can't read PCX files with type %d encoding (yet)";
constexpr const char kNot256Colours[] = "ReadPCX:Can only 256 color PCX files (currently)";
constexpr const char kBadBounds[] = "ReadPCX:Bad picture bounds (x %d to %d, y %d to %d)";
constexpr const char kBadSize[] = "Read256ColorPCX:Bad picture size %d x %d";
constexpr const char kBadLineLength[] = "Read256ColorPCX:Bad bytes per line (%d) for width %d";
// The one failure reported with code 1 (TK_ERR_NOMEM).
constexpr const char kNoMemory[] = "Out of memory reading pcx";
constexpr const char kDataEnds[] = "Read256ColorPCX:Error reading file";
constexpr const char kNoPalettePlace[] = "Read256ColorPCX:Error reading palette (2)";
constexpr const char kBadPaletteMarker[] = "Read256ColorPCX:Error reading palette";
constexpr const char kCannotSave[] = "Picture of %d x %d pixels cannot be saved as pcx";
// The kinds read besides 256 colours say what is wrong with a damaged file in words of their own.
constexpr const char kShortPlaneLine[] =
    "ReadPCX:Bytes per line (%u) too few for %d pixels of %d bits";
constexpr const char kImageEnds[] = "ReadPCX:Image data ends early";
constexpr const char kRunPastLine[] = "ReadPCX:Run passes the end of a scan line";

constexpr size_t kHeaderBytes = 128;
// Header fields: single bytes, and 16-bit little-endian numbers at their offsets.
constexpr size_t kVersion = 1;
constexpr size_t kEncoding = 2;
constexpr size_t kBitsPerPixel = 3;
constexpr size_t kXMin = 4;
constexpr size_t kYMin = 6;
constexpr size_t kXMax = 8;
constexpr size_t kYMax = 10;
constexpr size_t kSmallPalette = 16;
constexpr size_t kSmallPaletteBytes = 48;
constexpr size_t kPlanes = 65;
constexpr size_t kBytesPerLine = 66;

constexpr size_t kPaletteBytes = 768;
// The palette block at the end of the file: the marker byte, then the 256 entries.
constexpr int32_t kPaletteBlockBytes = 769;
constexpr int kPaletteMarker = 12;
constexpr uint8_t kRunBits = 0xC0;
constexpr uint8_t kCountBits = 0x3F;
// A run header with two bytes of input makes at most 63 bytes of a line, a plain byte makes one.
constexpr uint64_t kMaxRun = 63;

// The largest picture the writer's header can record as the reader reads it back: x max and y max
// are 16-bit fields (so at most 65536 pixels from x min 0), and bytes per line, the width rounded
// up to an even number, is read as a signed 16-bit number.
constexpr int32_t kMaxSaveWidth = 32766;
constexpr int32_t kMaxSaveHeight = 65536;

// The writer's header: manufacturer 10, version 5, run-length encoding, 8 bits per pixel, origin 0,
// resolution 320 x 200, one plane. x max, y max, the 16-colour palette and bytes per line are
// filled in on each call.
constexpr std::array<uint8_t, kHeaderBytes> make_header_template() {
  std::array<uint8_t, kHeaderBytes> header{};
  header[0] = 0x0A;
  header[kVersion] = 5;
  header[kEncoding] = 1;
  header[kBitsPerPixel] = 8;
  tarsio::detail::store_u16le(header.data() + 12, 320);
  tarsio::detail::store_u16le(header.data() + 14, 200);
  header[kPlanes] = 1;
  return header;
}
constexpr std::array<uint8_t, kHeaderBytes> kHeaderTemplate = make_header_template();

// Output is collected in a block on the stack, so the writer needs no memory of its own.
constexpr size_t kWriteBlockBytes = 16 * 1024;

using Block = std::unique_ptr<uint8_t, tarsio::detail::FreeDeleter>;

int32_t u16_at(const uint8_t* header, size_t offset) {
  return tarsio::detail::load_u16le(header + offset);
}

void put_u16(uint8_t* header, size_t offset, uint32_t value) {
  tarsio::detail::store_u16le(header + offset, value);
}

// How a scan line ended when it could not be decoded.
enum class LineEnd { kComplete, kNoData, kRunPastEnd };

// Decodes one scan line of `length` bytes. A run that would pass the line's end is cut there
// (`clip`, the 256-colour rule: the next byte starts the next line, as it would have anyway) or
// refused. On kNoData the position is at the end of the data.
LineEnd decode_line(ByteReader& in, uint8_t* line, size_t length, bool clip) {
  size_t filled = 0;
  while (filled < length) {
    // Two bytes at least, so that a run header always has its value byte in the window.
    std::span<const uint8_t> window = in.window(2);
    const uint8_t* next = window.data();
    const uint8_t* end = next + window.size();
    while (filled < length && next != end) {
      // Eight bytes that all stand for themselves are copied at once: a byte is a run header when
      // its two top bits are set, and bit 7 of (word & word << 1) is set exactly in those bytes.
      if (length - filled >= 8 && end - next >= 8) {
        uint64_t word;
        std::memcpy(&word, next, 8);
        if ((word & (word << 1) & 0x8080808080808080u) == 0) {
          std::memcpy(line + filled, next, 8);
          filled += 8;
          next += 8;
          continue;
        }
      }
      if ((*next & kRunBits) != kRunBits) {  // a byte below 0xC0 stands for itself
        line[filled++] = *next++;
        continue;
      }
      if (end - next < 2) break;
      size_t count = *next & kCountBits;
      if (count > length - filled) {
        if (!clip) {
          in.advance(static_cast<size_t>(next - window.data()));
          return LineEnd::kRunPastEnd;
        }
        count = length - filled;
      }
      if (count == 1) {
        line[filled] = next[1];  // the writer's way of storing a byte of 0xC0 or more
      } else {
        std::memset(line + filled, next[1], count);
      }
      filled += count;
      next += 2;
    }
    size_t used = static_cast<size_t>(next - window.data());
    in.advance(used);
    // Nothing could be used: the data is gone, or it ends on a run header without its value.
    if (filled < length && used == 0) {
      in.skip(window.size());
      return LineEnd::kNoData;
    }
  }
  return LineEnd::kComplete;
}

// One scan line stored as it is (encoding 0): copied, or passed over when `line` is null.
LineEnd read_plain_line(ByteReader& in, uint8_t* line, size_t length) {
  if (line == nullptr) return in.skip(length) ? LineEnd::kComplete : LineEnd::kNoData;
  auto bytes = in.take(length);
  if (!bytes) return LineEnd::kNoData;
  std::memcpy(line, bytes->data(), length);
  return LineEnd::kComplete;
}

// Whether `lines` scan lines of `line_bytes` bytes can possibly come from the data left: every
// input byte makes at most 63 / 2 bytes of a line, so a header that claims a huge picture over a
// few bytes is refused before anything is allocated for it.
bool run_length_lines_fit(uint64_t lines, uint64_t line_bytes, const ByteReader& in) {
  uint64_t least_per_line = (2 * line_bytes + kMaxRun - 1) / kMaxRun;
  return lines * least_per_line <= in.remaining();
}

// The tests the 256-colour reader makes before it allocates anything, with their failures
// reported.
bool lines_can_be_read(int32_t width, int32_t height, int32_t bytes_per_line, const ByteReader& in,
                       bool plain = false) {
  if (width < 0 || height < 0) return fail(TK_ERR_FAIL, kBadSize, width, height);
  // A line shorter than the row it must hold, or of no bytes at all, cannot be decoded.
  if (bytes_per_line <= 0 || bytes_per_line < width) {
    return fail(TK_ERR_FAIL, kBadLineLength, bytes_per_line, width);
  }
  auto lines = static_cast<uint64_t>(height);
  auto line_bytes = static_cast<uint64_t>(bytes_per_line);
  if (plain ? lines * line_bytes > in.remaining() : !run_length_lines_fit(lines, line_bytes, in)) {
    return fail(TK_ERR_FAIL, kDataEnds);
  }
  return true;
}

// The 256-colour palette block at the end of the file, checked as the 256-colour reader checks it
// after the lines: the position moves to it, and past it when it is good. Fills `palette` (768
// bytes) when not null.
bool read_palette_block(ByteReader& in, uint8_t* palette) {
  if (in.size() < static_cast<uint64_t>(kPaletteBlockBytes)) {
    return fail(TK_ERR_FAIL, kNoPalettePlace);
  }
  in.seek(in.size() - kPaletteBlockBytes);
  if (in.u8() != kPaletteMarker) return fail(TK_ERR_FAIL, kBadPaletteMarker);
  auto entries = in.take(kPaletteBytes);
  if (palette != nullptr) std::memcpy(palette, entries->data(), kPaletteBytes);
  return true;
}

// What the header says.
struct Header {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 0;
  int planes = 0;
  int version = 0;
  uint16_t bytes_per_line = 0;
  uint8_t small_palette[kSmallPaletteBytes] = {};
  bool plain = false;  // encoding 0: scan lines stored as they are

  // 256 colours: 8 bits in one plane, version 5 or later.
  bool indexed256() const { return bits == 8 && planes == 1 && version >= 5; }
  // The line length as the 256-colour reader takes it: a signed 16-bit number.
  int32_t signed_bytes_per_line() const { return static_cast<int16_t>(bytes_per_line); }
  bool readable() const {
    if (indexed256()) return true;
    switch (bits) {
      case 1:
        return planes >= 1 && planes <= 4;
      case 2:
      case 4:
        return planes == 1;
      case 8:
        return planes == 3 || planes == 4;
      default:
        return false;
    }
  }
};

// Reads the header and tests what every reader tests: encoding, kind (the 256-colour interface
// reads only 256 colours of run-length lines, `any_kind` the others and uncompressed lines too)
// and bounds. False with the failure reported.
bool read_header(ByteReader& in, Header& out, bool any_kind) {
  auto bytes = in.take(kHeaderBytes);
  if (!bytes) return fail(TK_ERR_FAIL, kNoHeader);
  const uint8_t* header = bytes->data();
  out.plain = any_kind && header[kEncoding] == 0;
  if (header[kEncoding] != 1 && !out.plain) {
    return fail(TK_ERR_FAIL, kBadEncoding, header[kEncoding]);
  }
  out.bits = header[kBitsPerPixel];
  out.planes = header[kPlanes];
  out.version = header[kVersion];
  if (any_kind ? !out.readable() : !out.indexed256()) return fail(TK_ERR_FAIL, kNot256Colours);
  int32_t x_min = u16_at(header, kXMin), x_max = u16_at(header, kXMax);
  int32_t y_min = u16_at(header, kYMin), y_max = u16_at(header, kYMax);
  if (x_max < x_min || y_max < y_min) {
    return fail(TK_ERR_FAIL, kBadBounds, x_min, x_max, y_min, y_max);
  }
  out.width = x_max - x_min + 1;
  out.height = y_max - y_min + 1;
  out.bytes_per_line = static_cast<uint16_t>(u16_at(header, kBytesPerLine));
  std::memcpy(out.small_palette, header + kSmallPalette, kSmallPaletteBytes);
  return true;
}

using Colour = std::array<uint8_t, 4>;  // blue, green, red, alpha

Colour colour_of(const uint8_t* rgb) {
  return {rgb[2], rgb[1], rgb[0], 255};
}

class PcxSource final : public tarsio::detail::RowSource {
 public:
  PcxSource(ByteReader& in, const Header& header) : in_(in), header_(header) {}

  // The checks before the lines, the scan-line buffer and the colours. False with the failure
  // reported.
  bool prepare();

  void tell_facts(tarsio::detail::PictureFacts& facts) const override;
  void tell_colours(tarsio::detail::Colours& colours) const override;

 protected:
  bool decode_row(uint8_t* out) override;
  bool finish_checks() override {
    return !header_.indexed256() || read_palette_block(in_, nullptr);
  }
  // Every scan line begins with a run of its own: where it begins is all there is to know.
  tarsio::detail::RowMark mark() const override {
    tarsio::detail::RowMark mark;
    mark.at[0] = in_.position();
    return mark;
  }
  void restore(const tarsio::detail::RowMark& mark) override { in_.seek(mark.at[0]); }

 private:
  void expand(uint8_t* out) const;

  ByteReader& in_;
  Header header_;
  size_t plane_bytes_ = 0;
  tarsio::detail::Buffer<uint8_t> line_;
  std::array<Colour, 256> colours_{};
  std::array<uint32_t, 256> colour_words_{};  // the colours as words, for the 8-bit expansion
};

bool PcxSource::prepare() {
  int32_t width = header_.width, height = header_.height;
  if (header_.indexed256()) {
    int32_t bytes_per_line = header_.signed_bytes_per_line();
    if (!lines_can_be_read(width, height, bytes_per_line, in_, header_.plain)) return false;
    plane_bytes_ = static_cast<size_t>(bytes_per_line);
    // The palette sits at a fixed place from the end: it is known before the lines are decoded.
    // Where it is missing the lines are still decoded, so that data ending early is reported
    // first; the checks after the last line then report the palette.
    if (in_.size() >= static_cast<uint64_t>(kPaletteBlockBytes)) {
      auto block = in_.bytes_at(in_.size() - kPaletteBlockBytes, kPaletteBlockBytes);
      if (block && (*block)[0] == kPaletteMarker) {
        for (size_t i = 0; i < colours_.size(); ++i)
          colours_[i] = colour_of(block->data() + 1 + i * 3);
      }
    }
  } else {
    plane_bytes_ = header_.bytes_per_line;
    uint64_t row_bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(header_.bits);
    if (plane_bytes_ < (row_bits + 7) / 8) {
      return fail(TK_ERR_FAIL, kShortPlaneLine, unsigned{header_.bytes_per_line}, width,
                  header_.bits);
    }
    auto lines = static_cast<uint64_t>(height);
    uint64_t line_bytes = plane_bytes_ * static_cast<uint64_t>(header_.planes);
    bool fits = header_.plain ? lines * line_bytes <= in_.remaining()
                              : run_length_lines_fit(lines, line_bytes, in_);
    if (!fits) return fail(TK_ERR_FAIL, kImageEnds);
    if (header_.bits == 1 && header_.planes == 1) {
      colours_[0] = {0, 0, 0, 255};
      colours_[1] = {255, 255, 255, 255};
    } else {
      for (size_t i = 0; i < 16; ++i)
        colours_[i] = colour_of(header_.small_palette + i * 3);
    }
  }
  if (!line_.allocate(plane_bytes_ * static_cast<size_t>(header_.planes))) {
    return fail(TK_ERR_NOMEM, kNoMemory);
  }
  for (size_t i = 0; i < colours_.size(); ++i)
    std::memcpy(&colour_words_[i], colours_[i].data(), 4);
  set_size(width, height, header_.planes == 4 && header_.bits == 8 ? 1 : 0, false);
  return true;
}

// The colours an index of the picture can take: 256 from the palette at the end, two (black and
// white) for one bit in one plane, the header's 16-colour palette for the rest; none for the kinds
// of three or four planes of 8 bits, whose pixels are their colours.
size_t index_colours(const Header& header) {
  if (header.indexed256()) return 256;
  if (header.bits == 8) return 0;
  return size_t{1} << (header.bits * header.planes);
}

void PcxSource::tell_facts(tarsio::detail::PictureFacts& facts) const {
  namespace fact = tarsio::detail::fact;
  facts.add(fact::kVersion, int64_t{header_.version});
  facts.add("encoding", int64_t{header_.plain ? 0 : 1});
  facts.add(fact::kCompression, header_.plain ? fact::kNone : fact::kRunLength);
  const char* colour = fact::kIndexed;
  if (header_.bits == 1 && header_.planes == 1) colour = fact::kBitmap;
  if (index_colours(header_) == 0) colour = fact::kRgb;
  facts.add(fact::kColour, colour);
  facts.add(fact::kDepth, int64_t{header_.bits});
  facts.add("planes", int64_t{header_.planes});
  facts.add(fact::kBits, int64_t{header_.bits} * header_.planes);
  if (colour == fact::kIndexed)
    facts.add(fact::kPalette, static_cast<int64_t>(index_colours(header_)));
  facts.add("bytes_per_line", int64_t{header_.bytes_per_line});
}

void PcxSource::tell_colours(tarsio::detail::Colours& colours) const {
  size_t count = index_colours(header_);
  if (count == 0) return;
  colours.palette_size = static_cast<uint32_t>(count);
  colours.grey = true;
  for (size_t i = 0; i < count; ++i) {
    const Colour& colour = colours_[i];
    colours.palette[i] = tarsio::detail::load_u32le(colour.data());
    if (colour[0] != colour[1] || colour[1] != colour[2]) colours.grey = false;
  }
}

bool PcxSource::decode_row(uint8_t* out) {
  bool indexed256 = header_.indexed256();
  size_t line_bytes = line_.size();
  // A line passed over is still decoded (its runs are checked), but a plain one only skipped.
  LineEnd end = header_.plain
                    ? read_plain_line(in_, out != nullptr ? line_.data() : nullptr, line_bytes)
                    : decode_line(in_, line_.data(), line_bytes, indexed256);
  switch (end) {
    case LineEnd::kComplete:
      break;
    case LineEnd::kNoData:
      return fail(TK_ERR_FAIL, indexed256 ? kDataEnds : kImageEnds);
    case LineEnd::kRunPastEnd:
      return fail(TK_ERR_FAIL, kRunPastLine);
  }
  if (out != nullptr) expand(out);
  return true;
}

// The scan line into image pixels. The bytes after the first width of each plane are padding.
void PcxSource::expand(uint8_t* out) const {
  auto width = static_cast<size_t>(this->width());
  const uint8_t* line = line_.data();
  int bits = header_.bits, planes = header_.planes;
  if (bits == 8) {
    if (planes == 1) {
      for (size_t x = 0; x < width; ++x, out += 4)
        std::memcpy(out, &colour_words_[line[x]], 4);
      return;
    }
    const uint8_t* red = line;
    const uint8_t* green = line + plane_bytes_;
    const uint8_t* blue = line + 2 * plane_bytes_;
    const uint8_t* alpha = planes == 4 ? line + 3 * plane_bytes_ : nullptr;
    for (size_t x = 0; x < width; ++x, out += 4) {
      out[0] = blue[x];
      out[1] = green[x];
      out[2] = red[x];
      out[3] = alpha != nullptr ? alpha[x] : 255;
    }
    return;
  }
  // 1, 2 or 4 bits: pixels packed from the high bits of each byte down; with several planes of
  // one bit, plane k gives bit k of the colour index.
  auto per_byte = static_cast<size_t>(8 / bits);
  unsigned mask = (1u << bits) - 1;
  for (size_t x = 0; x < width; ++x) {
    size_t byte = x / per_byte;
    unsigned shift = static_cast<unsigned>(8 - bits * (1 + x % per_byte));
    unsigned index = 0;
    for (int plane = 0; plane < planes; ++plane) {
      unsigned value = (line[static_cast<size_t>(plane) * plane_bytes_ + byte] >> shift) & mask;
      index |= value << plane;
    }
    std::memcpy(out + x * 4, colours_[index].data(), 4);
  }
}

// The one open step; a whole-picture read takes its pixel array after it.
std::unique_ptr<tarsio::detail::RowSource> open_pcx(ByteReader& in, tarsio::detail::PixelArray*) {
  Header header;
  if (!read_header(in, header, true)) return nullptr;
  auto source = std::make_unique<PcxSource>(in, header);
  if (!source->prepare()) return nullptr;
  return source;
}

// The palette of a 256-colour picture, which must read as ReadPCX8 reads it; -1 with its failure
// reported when it does not.
int read_pcx_palette(MemFile& file, uint8_t* palette) {
  // The picture is decoded from the file already in memory, as LoadImage8 would decode it.
  Image8 picture{};
  if (ReadPCX8(&picture, &file) == 0) return -1;
  std::free(picture.pixels);
  for (size_t i = 0; i < 256; ++i) {
    std::memcpy(palette + i * 4, picture.palette + i * 3, 3);
    palette[i * 4 + 3] = 255;
  }
  return 256;
}

// What the 8-bit writer (WritePCX) can record. PCX files are written from 8-bit pictures only.
bool pcx_can_hold(int32_t width, int32_t height) {
  if (width < 1 || width > kMaxSaveWidth || height < 1 || height > kMaxSaveHeight) {
    return fail(TK_ERR_FAIL, kCannotSave, width, height);
  }
  return true;
}

// A PCX header says its lines are run-length encoded (1) or stored as they are (0), and has the
// bits and planes of a kind the reader reads.
bool plausible_pcx(std::span<const uint8_t> first) {
  if (first.size() < kHeaderBytes || first[kEncoding] > 1) return false;
  Header header;
  header.bits = first[kBitsPerPixel];
  header.planes = first[kPlanes];
  header.version = first[kVersion];
  return header.readable();
}

}  // namespace

namespace tarsio::detail {

// The 32-bit reader decodes every line before it says a pixel array it cannot have is missing, so
// a damaged file reports that instead, as the 8-bit reader would.
extern const PictureFormat kPcxFormat = {
    .name = "pcx",
    .extensions = ".pcx",
    .plausible = plausible_pcx,
    .open = open_pcx,
    .no_memory = kNoMemory,
    .no_memory_code = TK_ERR_NOMEM,
    .checks_before_no_memory = true,
    .read_palette = read_pcx_palette,
    .can_hold = pcx_can_hold,
};

}  // namespace tarsio::detail

extern "C" {

int Read256ColorPCX(Image8* image, MemFile* file, int32_t bytesPerLine) {
  int32_t width = image->width, height = image->height;
  ByteReader in(*file);
  if (!lines_can_be_read(width, height, bytesPerLine, in)) return 0;
  auto line_bytes = static_cast<size_t>(bytesPerLine);
  auto pixel_count = tarsio::detail::pixel_bytes(width, height, 1);
  Block pixels(pixel_count ? static_cast<uint8_t*>(tarsio::platform::allocate(*pixel_count))
                           : nullptr);
  Block line(static_cast<uint8_t*>(tarsio::platform::allocate(line_bytes)));
  if (!pixels || !line) return fail(TK_ERR_NOMEM, kNoMemory);
  auto row_bytes = static_cast<size_t>(width);
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    if (decode_line(in, line.get(), line_bytes, true) != LineEnd::kComplete) {
      return fail(TK_ERR_FAIL, kDataEnds);
    }
    // The bytes after the first width are padding and are dropped.
    std::memcpy(pixels.get() + row * row_bytes, line.get(), row_bytes);
  }
  // The palette is found from the end of the file, whatever lies between it and the image data.
  if (!read_palette_block(in, image->palette)) return 0;
  image->pixels = pixels.release();
  return 1;
}

int ReadPCX(Image8* image, MemFile* file) {
  auto fail_freeing = [&]() {
    std::free(image->pixels);
    image->pixels = nullptr;
    return 0;
  };
  Header header;
  {
    ByteReader in(*file);
    if (!read_header(in, header, false)) return fail_freeing();
  }
  image->width = header.width;
  image->height = header.height;
  if (Read256ColorPCX(image, file, header.signed_bytes_per_line()) == 0) return fail_freeing();
  return 1;
}

int ReadPCX8(Image8* image, MemFile* file) {
  return ReadPCX(image, file);
}

int ReadPCX32(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kPcxFormat, image, file);
}

int WritePCX(int fd, const Image8* image) {
  if (!tarsio::detail::picture_can_save(image) || !pcx_can_hold(image->width, image->height)) {
    return 0;
  }
  auto width = static_cast<size_t>(image->width);
  auto height = static_cast<size_t>(image->height);
  // Bytes per line is the width rounded up to an even number.
  size_t line_bytes = (width + 1) & ~size_t{1};
  std::array<uint8_t, kHeaderBytes> header = kHeaderTemplate;
  put_u16(header.data(), kXMax, static_cast<uint32_t>(width - 1));
  put_u16(header.data(), kYMax, static_cast<uint32_t>(height - 1));
  std::memcpy(header.data() + kSmallPalette, image->palette, kSmallPaletteBytes);
  put_u16(header.data(), kBytesPerLine, static_cast<uint32_t>(line_bytes));

  std::array<uint8_t, kWriteBlockBytes> storage;
  tarsio::detail::FileOutput out(fd, tarsio::detail::FileOutput::Mode::kInOrder, storage);
  uint64_t at = 0;
  auto put = [&](const void* data, size_t count) {
    out.put(at, data, count);
    at += count;
  };
  put(header.data(), header.size());
  // No runs longer than one are made: a byte that would read as a run header (0xC0 or more) is
  // written as a run of one of itself.
  constexpr size_t kSegment = 1024;
  uint8_t encoded[kSegment * 2];
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* in = image->pixels + row * width;
    for (size_t x = 0; x < width;) {
      size_t part = std::min(width - x, kSegment);
      size_t used = 0;
      for (size_t i = 0; i < part; ++i) {
        uint8_t index = in[x + i];
        if (index >= kRunBits) encoded[used++] = kRunBits | 1;
        encoded[used++] = index;
      }
      put(encoded, used);
      x += part;
    }
    // An odd line is padded to its even length with one pixel of 0xFF, written as a run of one.
    if (width != line_bytes) {
      const uint8_t padding[] = {kRunBits | 1, 0xFF};
      put(padding, sizeof padding);
    }
  }
  const uint8_t marker = kPaletteMarker;
  put(&marker, 1);
  put(image->palette, kPaletteBytes);
  if (!out.finish()) tarsio::detail::end_refused_write();
  return 1;
}

}  // extern "C"
