// Lossless JPEG crop (jpegcrop.h, detail/jpeg_lossless.hpp).
//
// A sequential Huffman-coded file is walked once, marker by marker and, inside each scan, MCU by
// MCU. Every block's codes are decoded (the whole file is checked as a full decode checks it),
// and the blocks of the crop are written again: their AC codes bit for bit as they were, their DC
// coefficient as a new difference. The DC coefficient is coded as the difference from the block
// before it of the same component, and that chain changes in a crop (the first block of each
// output row follows the last one of the row above, restart markers of the input reset it), so
// each block's absolute DC value is kept while walking and the output's differences made from it.
// Nothing is held but a few tables: memory does not grow with the picture.
//
// Progressive and arithmetic-coded files go through libjpeg's coefficient arrays, as jpegtran
// does; that code runs in plain frames set up for libjpeg's longjmp (see CoefficientJob).
#include "tarsio/jpegcrop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/jpeg_lossless.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/streams.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace tarsio::detail {
namespace {

// What a damaged or unsupported file is refused with, below the messages of jpeg_lossless.hpp.
constexpr const char kWhySecondSoi[] = "a second SOI marker";
constexpr const char kWhySecondFrame[] = "a second frame header";
constexpr const char kWhyScanBeforeFrame[] = "a scan before the frame header";
constexpr const char kWhyNoFrame[] = "no frame header before EOI";
constexpr const char kWhyBadLength[] = "a marker segment of a wrong length";
constexpr const char kWhyBadTableId[] = "a table number outside 0 to 3";
constexpr const char kWhyBadHuffTable[] = "a Huffman table that codes more than it can";
constexpr const char kWhyBadDcSymbol[] = "a DC Huffman table with a value above 15";
constexpr const char kWhyNoHuffTable[] = "a scan uses a Huffman table never defined";
constexpr const char kWhyNoQuantTable[] = "a component uses a quantisation table never defined";
constexpr const char kWhyEmpty[] = "a picture of no pixels";
constexpr const char kWhyBadSampling[] = "a sampling factor outside 1 to 4";
constexpr const char kWhyComponentId[] =
    "a scan names a component not in the frame, or out of the frame's order";
constexpr const char kWhyRescanned[] = "a component in two scans";
constexpr const char kWhyUnscanned[] = "a component in no scan";
constexpr const char kWhyMcuTooLarge[] = "sampling factors too large for an interleaved scan";
constexpr const char kWhyUnknownMarker[] = "an unknown marker 0x%02x";
constexpr const char kWhyPrecision[] = "samples of %d bits (only 8 are read)";
constexpr const char kWhyProcess[] = "coding process of marker 0x%02x (lossless or hierarchical)";
constexpr const char kWhyTooManyComponents[] = "%d components (at most 10)";
constexpr const char kWhyTooLarge[] = "a side above 65500 pixels";
constexpr const char kWhyBadCode[] = "bad Huffman code";
constexpr const char kWhyDataEnds[] = "the data ends before the scan is complete";
constexpr const char kWhyRestart[] = "restart marker missing or out of order";
constexpr const char kWhyCoefficient[] = "DCT coefficient out of range";
constexpr const char kRectEmpty[] = "the width and height must be at least 1";
constexpr const char kRectOutside[] = "it reaches outside the picture";

constexpr int kMaxComponents = 10;     // libjpeg's limit, in a frame
constexpr int kMaxScanComponents = 4;  // in a scan
constexpr int kMaxBlocksInMcu = 10;
constexpr uint32_t kMaxSide = 65500;
constexpr size_t kHeaderLimitMiB = 32;  // tables and comments held before the first scan
constexpr int kLookBits = 10;           // Huffman codes up to this long are found in one lookup

// A refusal inside the walker: the message is formatted at the place that knows it, thrown to
// crop_jpeg_lossless, which sets the error state. Out of memory and read errors come as their own
// exceptions (buffer.hpp, bytes.hpp).
struct CropFailure {
  std::string text;
};

[[noreturn]] TARSIO_PRINTF(1, 2) void refuse(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw CropFailure{text};
}

[[noreturn]] void damaged(const char* why) {
  refuse(kJpegBadMarker, why);
}

// ---- Huffman tables ----

// A table as a DHT segment defines it.
struct HuffmanCodes {
  bool defined = false;
  std::array<uint8_t, 17> bits{};  // bits[l]: how many codes of l bits
  std::array<uint8_t, 256> values{};
  int count = 0;
};

// The usual DC table (the one cjpeg writes for luminance), which codes every category 0 to 11.
HuffmanCodes standard_dc_table() {
  HuffmanCodes huffman;
  huffman.defined = true;
  const uint8_t bits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  std::copy(bits, bits + 17, huffman.bits.begin());
  for (int i = 0; i < 12; ++i)
    huffman.values[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  huffman.count = 12;
  return huffman;
}

// True when a DC table has a code for every difference an 8-bit picture can have.
bool codes_every_dc_category(const HuffmanCodes& huffman) {
  uint32_t seen = 0;
  for (int i = 0; i < huffman.count; ++i) {
    if (huffman.values[static_cast<size_t>(i)] < 16)
      seen |= 1u << huffman.values[static_cast<size_t>(i)];
  }
  return (seen & 0xFFF) == 0xFFF;
}

// The canonical codes of a table, in the order of its values; false when the lengths ask for more
// codes than there are, or for a code of all ones bits (libjpeg refuses both when a scan uses the
// table: the all-ones codes are kept free, so a run of fill bits is never data).
bool canonical_codes(const HuffmanCodes& huffman, std::array<uint16_t, 256>& codes,
                     std::array<uint8_t, 256>& lengths) {
  uint32_t code = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    int n = huffman.bits[static_cast<size_t>(l)];
    for (int i = 0; i < n; ++i) {
      codes[static_cast<size_t>(p)] = static_cast<uint16_t>(code & 0xFFFF);
      lengths[static_cast<size_t>(p)] = static_cast<uint8_t>(l);
      ++p;
      ++code;
    }
    if (n != 0 && code >= (1u << l)) return false;
    code <<= 1;
  }
  return true;
}

// A table ready for decoding: a lookup of the first kLookBits bits, and for longer codes the
// largest code of each length (libjpeg's maxcode and valoffset).
struct DecodeTable {
  std::array<uint16_t, 1 << kLookBits> look{};  // length << 8 | value; 0 for longer codes
  std::array<int32_t, 18> maxcode{};
  std::array<int32_t, 18> valoffset{};
  std::array<uint8_t, 256> values{};
};

void build_decode_table(const HuffmanCodes& huffman, bool dc, DecodeTable& table) {
  std::array<uint16_t, 256> codes{};
  std::array<uint8_t, 256> lengths{};
  if (!canonical_codes(huffman, codes, lengths)) damaged(kWhyBadHuffTable);
  if (dc) {
    for (int i = 0; i < huffman.count; ++i) {
      if (huffman.values[static_cast<size_t>(i)] > 15) damaged(kWhyBadDcSymbol);
    }
  }
  table.values = huffman.values;
  table.look.fill(0);
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    auto n = huffman.bits[static_cast<size_t>(l)];
    if (n == 0) {
      table.maxcode[static_cast<size_t>(l)] = -1;
      continue;
    }
    table.valoffset[static_cast<size_t>(l)] = p - codes[static_cast<size_t>(p)];
    for (int i = 0; i < n; ++i, ++p) {
      if (l > kLookBits) continue;
      uint32_t first = uint32_t{codes[static_cast<size_t>(p)]} << (kLookBits - l);
      uint32_t span = 1u << (kLookBits - l);
      auto entry = static_cast<uint16_t>(l << 8 | huffman.values[static_cast<size_t>(p)]);
      for (uint32_t j = 0; j < span; ++j)
        table.look[first + j] = entry;
    }
    table.maxcode[static_cast<size_t>(l)] = codes[static_cast<size_t>(p - 1)];
  }
  table.maxcode[17] = INT32_MAX;
}

// The output's DC codes by category.
struct DcCodes {
  std::array<uint16_t, 16> code{};
  std::array<uint8_t, 16> length{};
};

DcCodes dc_codes(const HuffmanCodes& huffman) {
  std::array<uint16_t, 256> codes{};
  std::array<uint8_t, 256> lengths{};
  DcCodes out;
  if (!canonical_codes(huffman, codes, lengths)) damaged(kWhyBadHuffTable);
  // The first code of a value wins, as libjpeg's encoder tables keep it.
  for (int i = huffman.count - 1; i >= 0; --i) {
    uint8_t value = huffman.values[static_cast<size_t>(i)];
    if (value < 16) {
      out.code[value] = codes[static_cast<size_t>(i)];
      out.length[value] = lengths[static_cast<size_t>(i)];
    }
  }
  return out;
}

// ---- Bits in: the entropy-coded data of a scan ----

inline bool has_ff_byte(uint64_t word) {
  uint64_t inverted = ~word;  // a 0xFF byte becomes a zero byte
  return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
}

inline uint64_t load_u64be(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value = value << 8 | bytes[i];
  return value;
}

// Reads bits through the byte reader's window, 0xFF 0x00 read as 0xFF, and stops in front of a
// marker. Past the marker (or the end of the file) it gives zero bits and counts them, so that
// a scan that needs them is refused once its MCU is done (as libjpeg warns "premature end").
class BitReader {
 public:
  explicit BitReader(ByteReader& in) : in_(in) {}
  ~BitReader() { give_back(); }
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  void start() {
    acc_ = 0;
    bits_ = 0;
    padded_ = 0;
    stopped_ = false;
    take_window(1);
  }

  // Hands the bytes used back to the reader, which then stands in front of the marker (or past
  // the data bytes that were read ahead). Bits still held are dropped.
  void give_back() {
    if (start_ == nullptr) return;
    in_.advance(static_cast<size_t>(next_ - start_));
    start_ = next_ = end_ = nullptr;
  }

  // At least 32 bits held (zeros past the data).
  void need32() {
    if (bits_ < 32) fill();
  }
  uint32_t peek(int count) const { return static_cast<uint32_t>(acc_ >> (64 - count)); }
  void skip(int count) {
    acc_ <<= count;
    bits_ -= count;
  }
  // True when more bits were used than the data held.
  bool overrun() const { return bits_ < padded_; }

 private:
  void take_window(size_t count) {
    give_back();
    auto window = in_.window(count);  // a stream reads a whole block of the file for it
    start_ = next_ = window.data();
    end_ = next_ + window.size();
  }

  void fill() {
    while (bits_ <= 56) {
      if (stopped_) {
        padded_ += 64 - bits_;
        bits_ = 64;
        return;
      }
      if (end_ - next_ >= 8) {
        uint64_t word = load_u64be(next_);
        if (!has_ff_byte(word)) {
          int bytes = (64 - bits_) >> 3;
          int shift = 64 - 8 * bytes;
          acc_ |= (word >> shift) << (shift - bits_);
          next_ += bytes;
          bits_ += 8 * bytes;
          continue;
        }
      }
      if (end_ - next_ < 2) {
        take_window(2);
        if (end_ - next_ < 2) {
          // The file ends here (one byte is left at most): nothing more is data.
          stopped_ = true;
          continue;
        }
      }
      uint8_t byte = next_[0];
      if (byte == 0xFF) {
        uint8_t after = next_[1];
        if (after == 0xFF) {  // a fill byte in front of a marker or a stuffed 0xFF
          ++next_;
          continue;
        }
        if (after != 0x00) {  // a marker: the data of this scan (or interval) ends
          stopped_ = true;
          continue;
        }
        next_ += 2;
      } else {
        ++next_;
      }
      acc_ |= uint64_t{byte} << (56 - bits_);
      bits_ += 8;
    }
  }

  ByteReader& in_;
  uint64_t acc_ = 0;  // the next bits, from the top
  int bits_ = 0;
  int padded_ = 0;  // zero bits added past the data
  bool stopped_ = false;
  const uint8_t* start_ = nullptr;  // the window, as taken from the reader
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// ---- Bytes and bits out ----

class Emitter {
 public:
  explicit Emitter(JpegByteSink& sink) : sink_(sink) { buffer_.allocate_or_throw(kBytes); }

  void bytes(const uint8_t* data, size_t count) {
    if (count > kBytes - used_) flush();
    if (count >= kBytes) {
      send(data, count);
      return;
    }
    std::memcpy(buffer_.data() + used_, data, count);
    used_ += count;
  }
  void byte(uint8_t value) {
    if (used_ == kBytes) flush();
    buffer_[used_++] = value;
  }
  // Room for at least `count` bytes without a flush in between.
  uint8_t* room(size_t count) {
    if (count > kBytes - used_) flush();
    return buffer_.data() + used_;
  }
  void used(size_t count) { used_ += count; }
  void flush() {
    if (used_ != 0) send(buffer_.data(), used_);
    used_ = 0;
  }

 private:
  void send(const uint8_t* data, size_t count) {
    if (!sink_.write(data, count)) throw CropFailure{kJpegWriteFailed};
  }
  static constexpr size_t kBytes = size_t{256} << 10;
  JpegByteSink& sink_;
  Buffer<uint8_t> buffer_;
  size_t used_ = 0;
};

// Writes entropy-coded bits, a 0x00 after every 0xFF.
class BitWriter {
 public:
  explicit BitWriter(Emitter& out) : out_(out) {}

  // `count` bits (at most 32) of `bits`, whose higher bits are zero.
  void put(uint32_t bits, int count) {
    acc_ = acc_ << count | bits;
    held_ += count;
    if (held_ >= 32) {
      held_ -= 32;
      word(static_cast<uint32_t>(acc_ >> held_));
    }
  }
  // Pads the last byte with ones, as the data of a scan ends.
  void finish() {
    if ((held_ & 7) != 0) put((1u << (8 - (held_ & 7))) - 1, 8 - (held_ & 7));
    while (held_ >= 8) {
      held_ -= 8;
      one(static_cast<uint8_t>(acc_ >> held_));
    }
    acc_ = 0;
  }

 private:
  void word(uint32_t value) {
    uint8_t* at = out_.room(8);
    if (((~value - 0x01010101u) & value & 0x80808080u) == 0) {  // no 0xFF byte in it
      at[0] = static_cast<uint8_t>(value >> 24);
      at[1] = static_cast<uint8_t>(value >> 16);
      at[2] = static_cast<uint8_t>(value >> 8);
      at[3] = static_cast<uint8_t>(value);
      out_.used(4);
      return;
    }
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
      auto b = static_cast<uint8_t>(value >> shift);
      at[n++] = b;
      if (b == 0xFF) at[n++] = 0;
    }
    out_.used(n);
  }
  void one(uint8_t b) {
    out_.byte(b);
    if (b == 0xFF) out_.byte(0);
  }

  Emitter& out_;
  uint64_t acc_ = 0;
  int held_ = 0;
};

// ---- The frame ----

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
  int quant = 0;
  uint32_t width_blocks = 0;  // blocks a decoder uses, in the input and the output
  uint32_t height_blocks = 0;
  uint32_t out_width_blocks = 0;
  uint32_t out_height_blocks = 0;
  uint32_t first_block_x = 0;  // where the output's blocks start in the input
  uint32_t first_block_y = 0;
  bool scanned = false;
};

uint32_t divide_up(uint64_t value, uint64_t by) {
  return static_cast<uint32_t>((value + by - 1) / by);
}

// Writes a marker segment: FF, the marker, the length, the payload.
void put_segment(std::vector<uint8_t>& out, uint8_t marker, const uint8_t* payload, size_t count) {
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<uint8_t>((count + 2) >> 8));
  out.push_back(static_cast<uint8_t>(count + 2));
  out.insert(out.end(), payload, payload + count);
}

class Walker {
 public:
  Walker(ByteReader& in, JpegByteSink& sink, const JpegCropRect& want, JpegCropRect* cut)
      : in_(in), bits_(in), emitter_(sink), writer_(emitter_), want_(want), cut_(cut) {}

  // Returns true when done; false when the file is one for the coefficient path (nothing has been
  // written then).
  bool run();

 private:
  uint8_t next_marker();
  std::vector<uint8_t> segment();
  void frame(uint8_t marker, const std::vector<uint8_t>& s);
  void tables(const std::vector<uint8_t>& s);
  void quant_tables(const std::vector<uint8_t>& s);
  void app_marker(uint8_t marker, const std::vector<uint8_t>& s);
  void scan(const std::vector<uint8_t>& s);
  void header_out(const std::vector<uint8_t>& bytes);
  void first_output();
  void restart(uint32_t number);

  struct ScanPart {
    Component* c = nullptr;
    const DecodeTable* dc = nullptr;
    const DecodeTable* ac = nullptr;
    const DcCodes* out_dc = nullptr;
    uint32_t pred = 0;  // the last absolute DC value, as libjpeg keeps it (an int that wraps)
    int out_pred = 0;   // the last DC value written, as a 16-bit coefficient
    int blocks_h = 1;   // blocks of this component in an MCU
    int blocks_v = 1;
  };
  template <bool kWrite>
  void block(ScanPart& part);
  [[noreturn]] void bad_data(const char* why);

  ByteReader& in_;
  BitReader bits_;
  Emitter emitter_;
  BitWriter writer_;
  JpegCropRect want_;
  JpegCropRect* cut_;

  bool have_frame_ = false;
  bool started_output_ = false;
  uint8_t frame_marker_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  int count_ = 0;  // components
  std::array<Component, kMaxComponents> comps_{};
  int max_h_ = 1;
  int max_v_ = 1;
  JpegCropRect rect_;  // what is cut

  std::array<std::array<HuffmanCodes, 4>, 2> huff_{};  // [DC = 0, AC = 1][table]
  std::array<std::array<DecodeTable, 4>, 2> decode_{};
  std::array<DcCodes, 4> out_dc_{};
  std::array<bool, 4> quant_defined_{};
  uint32_t restart_interval_ = 0;

  // What jpegtran's JFIF and Adobe markers are made from.
  bool saw_jfif_ = false;
  uint8_t jfif_[7] = {1, 1, 0, 0, 1, 0, 1};  // version, density unit, X and Y density
  bool saw_adobe_ = false;
  uint8_t adobe_transform_ = 0;

  std::vector<uint8_t> header_;  // the output before its first scan
  int scan_number_ = 0;
  uint64_t mcu_ = 0;
};

uint8_t Walker::next_marker() {
  for (;;) {
    auto byte = in_.u8();
    if (!byte) throw CropFailure{kJpegEndsEarly};
    if (*byte != 0xFF) continue;  // bytes between segments are passed over, as libjpeg does
    uint8_t code;
    do {
      auto next = in_.u8();
      if (!next) throw CropFailure{kJpegEndsEarly};
      code = *next;
    } while (code == 0xFF);
    if (code != 0) return code;
  }
}

std::vector<uint8_t> Walker::segment() {
  auto length = in_.u16be();
  if (!length) throw CropFailure{kJpegEndsEarly};
  if (*length < 2) damaged(kWhyBadLength);
  auto bytes = in_.take(*length - 2u);
  if (!bytes) throw CropFailure{kJpegEndsEarly};
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

void Walker::header_out(const std::vector<uint8_t>& bytes) {
  if (started_output_) {
    emitter_.bytes(bytes.data(), bytes.size());
    return;
  }
  if (header_.size() + bytes.size() > (kHeaderLimitMiB << 20)) {
    refuse(kJpegHeaderTooLarge, static_cast<unsigned>(kHeaderLimitMiB));
  }
  header_.insert(header_.end(), bytes.begin(), bytes.end());
}

void Walker::frame(uint8_t marker, const std::vector<uint8_t>& s) {
  if (have_frame_) damaged(kWhySecondFrame);
  if (s.size() < 6) damaged(kWhyBadLength);
  int precision = s[0];
  height_ = load_u16be(&s[1]);
  width_ = load_u16be(&s[3]);
  count_ = s[5];
  if (s.size() != 6 + 3 * static_cast<size_t>(count_)) damaged(kWhyBadLength);
  if (height_ == 0 || width_ == 0 || count_ == 0) damaged(kWhyEmpty);
  if (precision != 8) {
    char why[64];
    std::snprintf(why, sizeof why, kWhyPrecision, precision);
    refuse(kJpegUnsupported, why);
  }
  if (count_ > kMaxComponents) {
    char why[64];
    std::snprintf(why, sizeof why, kWhyTooManyComponents, count_);
    refuse(kJpegUnsupported, why);
  }
  if (width_ > kMaxSide || height_ > kMaxSide) refuse(kJpegUnsupported, kWhyTooLarge);
  for (int i = 0; i < count_; ++i) {
    Component& c = comps_[static_cast<size_t>(i)];
    c.id = s[6 + 3 * static_cast<size_t>(i)];
    c.h = s[7 + 3 * static_cast<size_t>(i)] >> 4;
    c.v = s[7 + 3 * static_cast<size_t>(i)] & 15;
    c.quant = s[8 + 3 * static_cast<size_t>(i)];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) damaged(kWhyBadSampling);
    max_h_ = std::max(max_h_, c.h);
    max_v_ = std::max(max_v_, c.v);
  }
  have_frame_ = true;
  frame_marker_ = marker;

  // The rectangle, its origin moved to the grid of iMCUs (one block for a single component).
  if (want_.w < 1 || want_.h < 1) {
    refuse(kJpegBadRect, want_.w, want_.h, want_.x, want_.y, width_, height_, kRectEmpty);
  }
  if (want_.x < 0 || want_.y < 0 || int64_t{want_.x} + want_.w > int64_t{width_} ||
      int64_t{want_.y} + want_.h > int64_t{height_}) {
    refuse(kJpegBadRect, want_.w, want_.h, want_.x, want_.y, width_, height_, kRectOutside);
  }
  int imcu_w = count_ == 1 ? 8 : 8 * max_h_;
  int imcu_h = count_ == 1 ? 8 : 8 * max_v_;
  rect_.x = want_.x - want_.x % imcu_w;
  rect_.y = want_.y - want_.y % imcu_h;
  rect_.w = want_.w + want_.x % imcu_w;
  rect_.h = want_.h + want_.y % imcu_h;
  if (cut_ != nullptr) *cut_ = rect_;

  // The output of one component is sampled 1 x 1, as jpegtran writes it.
  if (count_ == 1) comps_[0].h = comps_[0].v = max_h_ = max_v_ = 1;
  for (int i = 0; i < count_; ++i) {
    Component& c = comps_[static_cast<size_t>(i)];
    uint64_t across = uint64_t{8} * static_cast<uint64_t>(max_h_);
    uint64_t down = uint64_t{8} * static_cast<uint64_t>(max_v_);
    c.width_blocks = divide_up(uint64_t{width_} * static_cast<uint64_t>(c.h), across);
    c.height_blocks = divide_up(uint64_t{height_} * static_cast<uint64_t>(c.v), down);
    c.out_width_blocks =
        divide_up(static_cast<uint64_t>(rect_.w) * static_cast<uint64_t>(c.h), across);
    c.out_height_blocks =
        divide_up(static_cast<uint64_t>(rect_.h) * static_cast<uint64_t>(c.v), down);
    c.first_block_x = static_cast<uint32_t>(rect_.x / imcu_w) * static_cast<uint32_t>(c.h);
    c.first_block_y = static_cast<uint32_t>(rect_.y / imcu_h) * static_cast<uint32_t>(c.v);
  }

  if (frame_marker_ != 0xC0 && frame_marker_ != 0xC1) return;  // the coefficient path's
  std::vector<uint8_t> out(s);
  out[1] = static_cast<uint8_t>(rect_.h >> 8);
  out[2] = static_cast<uint8_t>(rect_.h);
  out[3] = static_cast<uint8_t>(rect_.w >> 8);
  out[4] = static_cast<uint8_t>(rect_.w);
  if (count_ == 1) out[7] = 0x11;
  std::vector<uint8_t> bytes;
  put_segment(bytes, frame_marker_, out.data(), out.size());
  header_out(bytes);
}

void Walker::tables(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> out;
  size_t at = 0;
  size_t left = s.size();
  while (left > 16) {
    int index = s[at];
    HuffmanCodes huffman;
    huffman.defined = true;
    int count = 0;
    for (int l = 1; l <= 16; ++l) {
      huffman.bits[static_cast<size_t>(l)] = s[at + static_cast<size_t>(l)];
      count += s[at + static_cast<size_t>(l)];
    }
    left -= 17;
    if (count > 256 || static_cast<size_t>(count) > left) damaged(kWhyBadHuffTable);
    std::copy(s.begin() + static_cast<ptrdiff_t>(at + 17),
              s.begin() + static_cast<ptrdiff_t>(at + 17 + static_cast<size_t>(count)),
              huffman.values.begin());
    huffman.count = count;
    at += 17 + static_cast<size_t>(count);
    left -= static_cast<size_t>(count);
    int table_class = (index & 0x10) != 0 ? 1 : 0;
    int id = index - (table_class != 0 ? 0x10 : 0);
    if (id < 0 || id > 3) damaged(kWhyBadTableId);
    huff_[static_cast<size_t>(table_class)][static_cast<size_t>(id)] = huffman;
    // A DC table that cannot code every difference of the crop is written as the usual one.
    const HuffmanCodes& written =
        table_class == 0 && !codes_every_dc_category(huffman) ? standard_dc_table() : huffman;
    if (table_class == 0) {
      std::array<uint16_t, 256> codes{};
      std::array<uint8_t, 256> lengths{};
      // A table whose codes overflow is refused only when a scan uses it (as libjpeg does).
      if (canonical_codes(written, codes, lengths))
        out_dc_[static_cast<size_t>(id)] = dc_codes(written);
    }
    out.push_back(static_cast<uint8_t>(index));
    out.insert(out.end(), written.bits.begin() + 1, written.bits.end());
    out.insert(out.end(), written.values.begin(), written.values.begin() + written.count);
  }
  if (left != 0) damaged(kWhyBadLength);
  if (out.empty()) return;
  std::vector<uint8_t> bytes;
  put_segment(bytes, 0xC4, out.data(), out.size());
  header_out(bytes);
}

void Walker::quant_tables(const std::vector<uint8_t>& s) {
  size_t at = 0;
  while (at < s.size()) {
    int n = s[at] & 15;
    size_t values = (s[at] >> 4) != 0 ? 128 : 64;
    if (n > 3) damaged(kWhyBadTableId);
    if (s.size() - at - 1 < values) damaged(kWhyBadLength);
    quant_defined_[static_cast<size_t>(n)] = true;
    at += 1 + values;
  }
  std::vector<uint8_t> bytes;
  put_segment(bytes, 0xDB, s.data(), s.size());
  header_out(bytes);
}

void Walker::app_marker(uint8_t marker, const std::vector<uint8_t>& s) {
  if (started_output_) return;  // what the colour space is was settled at the first scan
  if (marker == 0xE0 && s.size() >= 14 && std::memcmp(s.data(), "JFIF", 5) == 0) {
    saw_jfif_ = true;
    if (s[5] == 1 || s[5] == 2) {
      jfif_[0] = s[5];
      jfif_[1] = s[6];
    }
    std::memcpy(jfif_ + 2, &s[7], 5);
  }
  if (marker == 0xEE && s.size() >= 12 && std::memcmp(s.data(), "Adobe", 5) == 0) {
    saw_adobe_ = true;
    adobe_transform_ = s[11];
  }
}

// SOI, the JFIF or Adobe marker jpegtran writes for the colour space libjpeg sees in the file,
// then what was collected.
void Walker::first_output() {
  enum { kGrey, kYcc, kRgb, kCmyk, kYcck, kOther } space = kOther;
  if (count_ == 1) {
    space = kGrey;
  } else if (count_ == 3) {
    space = kYcc;
    if (!saw_jfif_ && saw_adobe_) {
      space = adobe_transform_ == 0 ? kRgb : kYcc;
    } else if (!saw_jfif_ && comps_[0].id == 'R' && comps_[1].id == 'G' && comps_[2].id == 'B') {
      space = kRgb;
    }
  } else if (count_ == 4) {
    space = saw_adobe_ && adobe_transform_ != 0 ? kYcck : kCmyk;
  }
  std::vector<uint8_t> head = {0xFF, 0xD8};
  if (space == kGrey || space == kYcc) {
    const uint8_t jfif[14] = {'J',      'F',      'I',      'F',      0,        jfif_[0], jfif_[1],
                              jfif_[2], jfif_[3], jfif_[4], jfif_[5], jfif_[6], 0,        0};
    put_segment(head, 0xE0, jfif, sizeof jfif);
  }
  if (space == kRgb || space == kCmyk || space == kYcck) {
    const uint8_t adobe[12] = {
        'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, static_cast<uint8_t>(space == kYcck ? 2 : 0)};
    put_segment(head, 0xEE, adobe, sizeof adobe);
  }
  emitter_.bytes(head.data(), head.size());
  emitter_.bytes(header_.data(), header_.size());
  std::vector<uint8_t>().swap(header_);
  started_output_ = true;
}

void Walker::bad_data(const char* why) {
  refuse(kJpegBadData, scan_number_, static_cast<unsigned long long>(mcu_), why);
}

void Walker::restart(uint32_t number) {
  bits_.give_back();
  uint8_t marker = next_marker();
  if (marker != 0xD0 + (number & 7)) bad_data(kWhyRestart);
  bits_.start();
}

template <bool kWrite>
inline void Walker::block(ScanPart& part) {
  BitReader& in = bits_;
  in.need32();
  // DC: the category, then its bits.
  const DecodeTable& dc = *part.dc;
  int length;
  int symbol;
  uint16_t entry = dc.look[in.peek(kLookBits)];
  if (entry != 0) {
    length = entry >> 8;
    symbol = entry & 0xFF;
  } else {
    uint32_t code16 = in.peek(16);
    for (length = kLookBits + 1;; ++length) {
      if (length > 16) bad_data(kWhyBadCode);
      auto code = static_cast<int32_t>(code16 >> (16 - length));
      if (code <= dc.maxcode[static_cast<size_t>(length)]) {
        symbol = dc.values[static_cast<size_t>(code + dc.valoffset[static_cast<size_t>(length)])];
        break;
      }
    }
  }
  in.skip(length);
  int32_t diff = 0;
  if (symbol != 0) {
    auto raw = static_cast<int32_t>(in.peek(symbol));
    in.skip(symbol);
    diff = raw < (1 << (symbol - 1)) ? raw - (1 << symbol) + 1 : raw;
  }
  part.pred += static_cast<uint32_t>(diff);
  if constexpr (kWrite) {
    int value = static_cast<int16_t>(static_cast<uint16_t>(part.pred));
    int out = value - part.out_pred;
    part.out_pred = value;
    int magnitude = out < 0 ? -out : out;
    int category = 0;
    while (magnitude >> category)
      ++category;
    if (category > 11) bad_data(kWhyCoefficient);
    uint32_t extra = static_cast<uint32_t>(out < 0 ? out - 1 : out) & ((1u << category) - 1);
    writer_.put(part.out_dc->code[static_cast<size_t>(category)],
                part.out_dc->length[static_cast<size_t>(category)]);
    if (category != 0) writer_.put(extra, category);
  }
  // AC: each code with its bits, copied as they are.
  const DecodeTable& ac = *part.ac;
  for (int k = 1; k < 64;) {
    in.need32();
    entry = ac.look[in.peek(kLookBits)];
    if (entry != 0) {
      length = entry >> 8;
      symbol = entry & 0xFF;
    } else {
      uint32_t code16 = in.peek(16);
      for (length = kLookBits + 1;; ++length) {
        if (length > 16) bad_data(kWhyBadCode);
        auto code = static_cast<int32_t>(code16 >> (16 - length));
        if (code <= ac.maxcode[static_cast<size_t>(length)]) {
          symbol = ac.values[static_cast<size_t>(code + ac.valoffset[static_cast<size_t>(length)])];
          break;
        }
      }
    }
    int run = symbol >> 4;
    int size = symbol & 15;
    int total = length + size;
    if constexpr (kWrite) writer_.put(in.peek(total), total);
    in.skip(total);
    if (size == 0 && run != 15) break;  // end of block (libjpeg takes any run with size 0 so)
    k += run + 1;
  }
}

void Walker::scan(const std::vector<uint8_t>& s) {
  if (!have_frame_) damaged(kWhyScanBeforeFrame);
  ++scan_number_;
  if (s.empty()) damaged(kWhyBadLength);
  int n = s[0];
  if (n < 1 || n > kMaxScanComponents || s.size() != 4 + 2 * static_cast<size_t>(n)) {
    damaged(kWhyBadLength);
  }
  std::array<ScanPart, kMaxScanComponents> parts{};
  int blocks = 0;
  for (int i = 0; i < n; ++i) {
    int id = s[1 + 2 * static_cast<size_t>(i)];
    int selectors = s[2 + 2 * static_cast<size_t>(i)];
    // A scan names its components in the frame's order, as libjpeg requires.
    Component* found = nullptr;
    auto from = i == 0 ? comps_.data() : parts[static_cast<size_t>(i - 1)].c + 1;
    for (Component* c = from; c < comps_.data() + count_; ++c) {
      if (c->id == id) {
        found = c;
        break;
      }
    }
    if (found == nullptr) damaged(kWhyComponentId);
    if (found->scanned) refuse(kJpegUnsupported, kWhyRescanned);
    if (found->quant > 3 || !quant_defined_[static_cast<size_t>(found->quant)]) {
      damaged(kWhyNoQuantTable);
    }
    int td = selectors >> 4;
    int ta = selectors & 15;
    if (td > 3 || ta > 3 || !huff_[0][static_cast<size_t>(td)].defined ||
        !huff_[1][static_cast<size_t>(ta)].defined) {
      damaged(kWhyNoHuffTable);
    }
    build_decode_table(huff_[0][static_cast<size_t>(td)], true,
                       decode_[0][static_cast<size_t>(td)]);
    build_decode_table(huff_[1][static_cast<size_t>(ta)], false,
                       decode_[1][static_cast<size_t>(ta)]);
    ScanPart& part = parts[static_cast<size_t>(i)];
    part.c = found;
    part.dc = &decode_[0][static_cast<size_t>(td)];
    part.ac = &decode_[1][static_cast<size_t>(ta)];
    part.out_dc = &out_dc_[static_cast<size_t>(td)];
    if (n > 1) {
      part.blocks_h = found->h;
      part.blocks_v = found->v;
    }
    blocks += part.blocks_h * part.blocks_v;
  }
  if (blocks > kMaxBlocksInMcu) damaged(kWhyMcuTooLarge);
  for (int i = 0; i < n; ++i)
    parts[static_cast<size_t>(i)].c->scanned = true;

  // The scan's MCUs, and those of the crop.
  uint32_t across;
  uint32_t down;
  uint32_t first_x;
  uint32_t first_y;
  uint32_t out_across;
  uint32_t out_down;
  if (n == 1) {
    const Component& c = *parts[0].c;
    across = c.width_blocks;
    down = c.height_blocks;
    first_x = c.first_block_x;
    first_y = c.first_block_y;
    out_across = c.out_width_blocks;
    out_down = c.out_height_blocks;
  } else {
    uint64_t mcu_w = uint64_t{8} * static_cast<uint64_t>(max_h_);
    uint64_t mcu_h = uint64_t{8} * static_cast<uint64_t>(max_v_);
    across = divide_up(width_, mcu_w);
    down = divide_up(height_, mcu_h);
    first_x = static_cast<uint32_t>(static_cast<uint64_t>(rect_.x) / mcu_w);
    first_y = static_cast<uint32_t>(static_cast<uint64_t>(rect_.y) / mcu_h);
    out_across = divide_up(static_cast<uint64_t>(rect_.w), mcu_w);
    out_down = divide_up(static_cast<uint64_t>(rect_.h), mcu_h);
  }

  if (!started_output_) first_output();
  std::vector<uint8_t> sos(s);
  size_t tail = 1 + 2 * static_cast<size_t>(n);
  sos[tail] = 0;  // a sequential scan: all 64 coefficients, no successive approximation
  sos[tail + 1] = 63;
  sos[tail + 2] = 0;
  std::vector<uint8_t> bytes;
  put_segment(bytes, 0xDA, sos.data(), sos.size());
  emitter_.bytes(bytes.data(), bytes.size());

  bits_.start();
  uint32_t interval = restart_interval_;
  uint32_t to_go = interval;
  uint32_t restarts = 0;
  mcu_ = 0;
  for (uint32_t my = 0; my < down; ++my) {
    bool row_out = my >= first_y && my - first_y < out_down;
    for (uint32_t mx = 0; mx < across; ++mx, ++mcu_) {
      if (interval != 0) {
        if (to_go == 0) {
          restart(restarts++);
          for (int i = 0; i < n; ++i)
            parts[static_cast<size_t>(i)].pred = 0;
          to_go = interval;
        }
        --to_go;
      }
      bool out = row_out && mx >= first_x && mx - first_x < out_across;
      for (int i = 0; i < n; ++i) {
        ScanPart& part = parts[static_cast<size_t>(i)];
        for (int b = part.blocks_h * part.blocks_v; b > 0; --b) {
          if (out) {
            block<true>(part);
          } else {
            block<false>(part);
          }
        }
      }
      if (bits_.overrun()) bad_data(kWhyDataEnds);
    }
  }
  bits_.give_back();
  writer_.finish();
}

bool Walker::run() {
  auto soi = in_.take(2);
  if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) throw CropFailure{kJpegNotJpeg};
  for (;;) {
    uint8_t marker = next_marker();
    if (marker == 0xD9) break;  // EOI
    if (marker == 0xD8) damaged(kWhySecondSoi);
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no segment
    std::vector<uint8_t> s = segment();
    switch (marker) {
      case 0xC0:
      case 0xC1:
        frame(marker, s);
        break;
      case 0xC2:
      case 0xC9:
      case 0xCA:
        frame(marker, s);  // checks it and sets the cut
        return false;
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF: {
        char why[96];
        std::snprintf(why, sizeof why, kWhyProcess, marker);
        refuse(kJpegUnsupported, why);
      }
      case 0xC4:
        tables(s);
        break;
      case 0xCC:  // arithmetic-coding conditioning: nothing for Huffman-coded scans
      case 0xDC:  // DNL: the height is in the frame header (a height of 0 was refused)
        break;
      case 0xDB:
        quant_tables(s);
        break;
      case 0xDD:
        if (s.size() != 2) damaged(kWhyBadLength);
        restart_interval_ = load_u16be(s.data());
        break;
      case 0xDA:
        scan(s);
        break;
      case 0xFE: {
        std::vector<uint8_t> bytes;
        put_segment(bytes, 0xFE, s.data(), s.size());
        header_out(bytes);
        break;
      }
      default:
        if (marker >= 0xE0 && marker <= 0xEF) {
          app_marker(marker, s);
          break;
        }
        {
          char why[64];
          std::snprintf(why, sizeof why, kWhyUnknownMarker, marker);
          damaged(why);
        }
    }
  }
  if (!have_frame_) damaged(kWhyNoFrame);
  for (int i = 0; i < count_; ++i) {
    if (!comps_[static_cast<size_t>(i)].scanned) refuse(kJpegUnsupported, kWhyUnscanned);
  }
  const uint8_t eoi[2] = {0xFF, 0xD9};
  emitter_.bytes(eoi, 2);
  emitter_.flush();
  return true;
}

// ---- The coefficient path: libjpeg reads the whole file, as jpegtran does ----
//
// libjpeg reports a fatal error by calling error_exit, which must not return: it longjmps back to
// the setjmp in crop_coefficients. A longjmp must never skip a C++ destructor, so every frame it
// can cross is plain: crop_coefficients holds only the CoefficientJob's pointer, libjpeg's own
// frames are C, and the source and destination callbacks catch every exception of the reader and
// the sink before they call error_exit.

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  bool ends_early;  // the reader had no more bytes
  bool write_failed;
  bool read_failed;
  bool no_memory;
  int read_error;
};

struct SourceManager {
  jpeg_source_mgr pub;
  ByteReader* reader;
  ErrorManager* errors;
};

struct DestinationManager {
  jpeg_destination_mgr pub;
  JpegByteSink* sink;
  ErrorManager* errors;
  JOCTET buffer[1 << 16];
};

struct CoefficientJob {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  bool src_made;
  bool dst_made;
  ErrorManager errors;
  SourceManager source;
  DestinationManager* destination;
  JpegCropRect rect;
  uint64_t memory_limit;
  uint64_t memory_needed;  // set when the limit refuses the file
  bool out_of_range;       // a coefficient of the crop that 8-bit Huffman codes cannot hold
};

// libjpeg's Huffman encoder writes codes of up to 11 bits of DC difference and 10 bits of AC
// value, and silently writes a wrong code for anything more (jpegtran then writes a file that
// decodes to other coefficients). A file that needs more (only a damaged one does: no 8-bit
// picture transforms to such values) is refused: DC values within [-1024, 1023] keep every
// difference within 11 bits.
bool in_coding_range(const JBLOCK* blocks, JDIMENSION count) {
  for (JDIMENSION b = 0; b < count; ++b) {
    if (blocks[b][0] < -1024 || blocks[b][0] > 1023) return false;
    for (int k = 1; k < DCTSIZE2; ++k) {
      if (blocks[b][k] < -1023 || blocks[b][k] > 1023) return false;
    }
  }
  return true;
}

extern "C" {

void jpegcrop_on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->text);
  std::longjmp(errors->jump, 1);
}

// Warnings of corrupt data (which libjpeg would read on through) refuse the file as errors do.
// Those of markers the walker passes over as well do not: bytes between segments, a JFIF marker
// of a version other than 1, an Adobe marker of an unknown transform.
void jpegcrop_on_message(j_common_ptr info, int level) {
  int code = info->err->msg_code;
  if (level >= 0 || code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR ||
      code == JWRN_ADOBE_XFORM) {
    return;
  }
  jpegcrop_on_error(info);
}

void jpegcrop_source_init(j_decompress_ptr) {}
void jpegcrop_source_term(j_decompress_ptr) {}

boolean jpegcrop_source_fill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<SourceManager*>(info->src);
  ErrorManager* errors = source->errors;
  size_t got = 0;
  try {
    // What was handed out before is used up: the window is libjpeg's until the next call.
    auto window = source->reader->window(1);  // a stream reads a whole block for it
    got = window.size();
    if (got != 0) {
      source->pub.next_input_byte = window.data();
      source->pub.bytes_in_buffer = got;
      source->reader->advance(got);
    }
  } catch (const StreamReadError& error) {
    errors->read_failed = true;
    errors->read_error = error.error;
  } catch (const OutOfMemory&) {
    errors->no_memory = true;
  } catch (const std::bad_alloc&) {
    errors->no_memory = true;
  }
  if (errors->read_failed || errors->no_memory || got == 0) {
    if (got == 0 && !errors->read_failed && !errors->no_memory) errors->ends_early = true;
    std::snprintf(errors->text, sizeof errors->text, "%s", kJpegEndsEarly);
    std::longjmp(errors->jump, 1);
  }
  return TRUE;
}

void jpegcrop_source_skip(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<SourceManager*>(info->src);
  while (count > 0) {
    if (source->pub.bytes_in_buffer == 0) jpegcrop_source_fill(info);
    auto step = std::min<size_t>(static_cast<size_t>(count), source->pub.bytes_in_buffer);
    source->pub.next_input_byte += step;
    source->pub.bytes_in_buffer -= step;
    count -= static_cast<long>(step);
  }
}

void jpegcrop_destination_init(j_compress_ptr info) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = sizeof destination->buffer;
}

void jpegcrop_destination_send(j_compress_ptr info, size_t count) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  // The sink's own failures come back as false; it throws nothing (jpeg_lossless.hpp).
  if (count != 0 && !destination->sink->write(destination->buffer, count)) {
    destination->errors->write_failed = true;
    std::snprintf(destination->errors->text, sizeof destination->errors->text, "%s",
                  kJpegWriteFailed);
    std::longjmp(destination->errors->jump, 1);
  }
}

boolean jpegcrop_destination_empty(j_compress_ptr info) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  jpegcrop_destination_send(info, sizeof destination->buffer);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = sizeof destination->buffer;
  return TRUE;
}

void jpegcrop_destination_term(j_compress_ptr info) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  jpegcrop_destination_send(info, sizeof destination->buffer - destination->pub.free_in_buffer);
}

}  // extern "C"

// Bytes of the coefficient arrays of the picture and of its crop, as libjpeg and jpegtran make
// them (each component's blocks rounded up to whole MCUs).
uint64_t coefficient_bytes(const jpeg_decompress_struct& src, const JpegCropRect& rect) {
  uint64_t total = 0;
  for (int ci = 0; ci < src.num_components; ++ci) {
    const jpeg_component_info& c = src.comp_info[ci];
    auto h = static_cast<uint64_t>(src.num_components == 1 ? 1 : c.h_samp_factor);
    auto v = static_cast<uint64_t>(src.num_components == 1 ? 1 : c.v_samp_factor);
    auto max_h = static_cast<uint64_t>(src.num_components == 1 ? 1 : src.max_h_samp_factor);
    auto max_v = static_cast<uint64_t>(src.num_components == 1 ? 1 : src.max_v_samp_factor);
    uint64_t w = (uint64_t{src.image_width} * h + 8 * max_h - 1) / (8 * max_h);
    uint64_t hb = (uint64_t{src.image_height} * v + 8 * max_v - 1) / (8 * max_v);
    uint64_t ow = (static_cast<uint64_t>(rect.w) * h + 8 * max_h - 1) / (8 * max_h);
    uint64_t oh = (static_cast<uint64_t>(rect.h) * v + 8 * max_v - 1) / (8 * max_v);
    total += (w + h - 1) / h * h * ((hb + v - 1) / v * v) * sizeof(JBLOCK);
    total += (ow + h - 1) / h * h * ((oh + v - 1) / v * v) * sizeof(JBLOCK);
  }
  return total;
}

// Returns 1 when the crop is written; 0 with the reason in the job.
int crop_coefficients(CoefficientJob* job) {
  jpeg_decompress_struct* src = &job->src;
  jpeg_compress_struct* dst = &job->dst;
  if (setjmp(job->errors.jump) != 0) {
    if (job->dst_made) jpeg_destroy_compress(dst);
    if (job->src_made) jpeg_destroy_decompress(src);
    job->dst_made = job->src_made = false;
    return 0;
  }
  src->err = jpeg_std_error(&job->errors.pub);
  job->errors.pub.error_exit = jpegcrop_on_error;
  job->errors.pub.emit_message = jpegcrop_on_message;
  jpeg_create_decompress(src);
  job->src_made = true;
  src->mem->max_memory_to_use = static_cast<long>(job->memory_limit);
  job->source.pub.init_source = jpegcrop_source_init;
  job->source.pub.fill_input_buffer = jpegcrop_source_fill;
  job->source.pub.skip_input_data = jpegcrop_source_skip;
  job->source.pub.resync_to_restart = jpeg_resync_to_restart;
  job->source.pub.term_source = jpegcrop_source_term;
  job->source.errors = &job->errors;
  src->src = &job->source.pub;
  jpeg_save_markers(src, JPEG_COM, 0xFFFF);
  jpeg_read_header(src, TRUE);

  uint64_t needed = coefficient_bytes(*src, job->rect);
  if (needed > job->memory_limit) {
    job->memory_needed = needed;
    jpeg_destroy_decompress(src);
    job->src_made = false;
    return 0;
  }
  jvirt_barray_ptr* src_coefficients = jpeg_read_coefficients(src);

  dst->err = &job->errors.pub;
  jpeg_create_compress(dst);
  job->dst_made = true;
  dst->mem->max_memory_to_use = static_cast<long>(job->memory_limit);
  jpeg_copy_critical_parameters(src, dst);
  dst->image_width = static_cast<JDIMENSION>(job->rect.w);
  dst->image_height = static_cast<JDIMENSION>(job->rect.h);
  if (dst->num_components == 1) {
    dst->comp_info[0].h_samp_factor = 1;
    dst->comp_info[0].v_samp_factor = 1;
  }
  int max_h = 1;
  int max_v = 1;
  for (int ci = 0; ci < dst->num_components; ++ci) {
    max_h = std::max(max_h, dst->comp_info[ci].h_samp_factor);
    max_v = std::max(max_v, dst->comp_info[ci].v_samp_factor);
  }
  auto* dst_coefficients = static_cast<jvirt_barray_ptr*>((*dst->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(dst), JPOOL_IMAGE,
      sizeof(jvirt_barray_ptr) * static_cast<size_t>(dst->num_components)));
  JDIMENSION width_blocks[kMaxComponents];
  JDIMENSION height_blocks[kMaxComponents];
  for (int ci = 0; ci < dst->num_components; ++ci) {
    const jpeg_component_info& c = dst->comp_info[ci];
    auto h = static_cast<JDIMENSION>(c.h_samp_factor);
    auto v = static_cast<JDIMENSION>(c.v_samp_factor);
    width_blocks[ci] = static_cast<JDIMENSION>(
        divide_up(uint64_t{dst->image_width} * h, 8 * static_cast<uint64_t>(max_h)));
    height_blocks[ci] = static_cast<JDIMENSION>(
        divide_up(uint64_t{dst->image_height} * v, 8 * static_cast<uint64_t>(max_v)));
    dst_coefficients[ci] = (*dst->mem->request_virt_barray)(
        reinterpret_cast<j_common_ptr>(dst), JPOOL_IMAGE, TRUE, (width_blocks[ci] + h - 1) / h * h,
        (height_blocks[ci] + v - 1) / v * v, v);
  }
  (*dst->mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(dst));
  int imcu_w = dst->num_components == 1 ? 8 : 8 * max_h;
  int imcu_h = dst->num_components == 1 ? 8 : 8 * max_v;
  for (int ci = 0; ci < dst->num_components; ++ci) {
    const jpeg_component_info& c = dst->comp_info[ci];
    auto first_x = static_cast<JDIMENSION>(job->rect.x / imcu_w * c.h_samp_factor);
    auto first_y = static_cast<JDIMENSION>(job->rect.y / imcu_h * c.v_samp_factor);
    for (JDIMENSION row = 0; row < height_blocks[ci]; ++row) {
      JBLOCKARRAY to = (*dst->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(dst),
                                                       dst_coefficients[ci], row, 1, TRUE);
      JBLOCKARRAY from = (*src->mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(src), src_coefficients[ci], row + first_y, 1, FALSE);
      std::memcpy(to[0], from[0] + first_x, sizeof(JBLOCK) * width_blocks[ci]);
      if (!in_coding_range(to[0], width_blocks[ci])) {
        job->out_of_range = true;
        jpeg_destroy_compress(dst);
        jpeg_destroy_decompress(src);
        job->dst_made = job->src_made = false;
        return 0;
      }
    }
  }

  job->destination->pub.init_destination = jpegcrop_destination_init;
  job->destination->pub.empty_output_buffer = jpegcrop_destination_empty;
  job->destination->pub.term_destination = jpegcrop_destination_term;
  dst->dest = &job->destination->pub;
  jpeg_write_coefficients(dst, dst_coefficients);
  for (jpeg_saved_marker_ptr marker = src->marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_COM) {
      jpeg_write_marker(dst, JPEG_COM, marker->data, marker->data_length);
    }
  }
  jpeg_finish_compress(dst);
  jpeg_destroy_compress(dst);
  job->dst_made = false;
  jpeg_finish_decompress(src);
  jpeg_destroy_decompress(src);
  job->src_made = false;
  return 1;
}

bool crop_through_coefficients(ByteReader& start, JpegByteSink& sink, const JpegCropRect& rect,
                               const JpegCropOptions& options) {
  ByteReader reader(start, 0);
  Buffer<CoefficientJob> job_memory;
  Buffer<DestinationManager> destination_memory;
  if (!job_memory.allocate(1) || !destination_memory.allocate(1)) throw OutOfMemory{};
  CoefficientJob* job = job_memory.data();
  std::memset(static_cast<void*>(job), 0, sizeof *job);
  std::memset(static_cast<void*>(destination_memory.data()), 0, sizeof(DestinationManager));
  job->destination = destination_memory.data();
  job->destination->sink = &sink;
  job->destination->errors = &job->errors;
  job->source.reader = &reader;
  job->rect = rect;
  // libjpeg counts its memory in a long, which has 32 bits on some systems.
  job->memory_limit = std::min<uint64_t>(options.coefficient_memory,
                                         static_cast<uint64_t>(std::numeric_limits<long>::max()));
  if (crop_coefficients(job) != 0) return true;
  const ErrorManager& errors = job->errors;
  if (job->memory_needed != 0) {
    refuse(kJpegTooLargeForMemory, static_cast<unsigned long long>(job->memory_limit >> 20));
  }
  if (job->out_of_range) damaged(kWhyCoefficient);
  if (errors.no_memory) throw OutOfMemory{};
  if (errors.read_failed) throw StreamReadError{errors.read_error};
  if (errors.write_failed) throw CropFailure{kJpegWriteFailed};
  if (errors.ends_early) throw CropFailure{kJpegEndsEarly};
  if (errors.pub.msg_code == JERR_NO_BACKING_STORE || errors.pub.msg_code == JERR_OUT_OF_MEMORY) {
    refuse(kJpegTooLargeForMemory, static_cast<unsigned long long>(job->memory_limit >> 20));
  }
  refuse(kJpegLibraryError, errors.text);
}

// ---- Files ----

// What the system said of the last lossless crop's failure (JPEGCropSystemReason).
std::string& jpeg_crop_reason() {
  static std::string reason;
  return reason;
}

class FileSink final : public JpegByteSink {
 public:
  FileSink(int fd, std::span<uint8_t> storage, std::span<uint8_t> spare)
      : output_(fd, FileOutput::Mode::kInOrder, storage, spare) {}
  bool write(const uint8_t* data, size_t count) override {
    output_.put(offset_, data, count);
    offset_ += count;
    return !output_.failed();
  }
  bool finish() { return output_.finish(); }
  int error() const { return output_.error(); }

 private:
  FileOutput output_;
  uint64_t offset_ = 0;
};

}  // namespace

bool crop_jpeg_lossless(ByteReader& in, JpegByteSink& out, const JpegCropRect& want,
                        JpegCropRect* cut, const JpegCropOptions& options) {
  try {
    JpegCropRect rect;
    bool done;
    {
      Walker walker(in, out, want, &rect);
      done = walker.run();
    }
    if (cut != nullptr) *cut = rect;
    if (done) return true;
    return crop_through_coefficients(in, out, rect, options);
  } catch (const CropFailure& failure) {
    return fail(TK_ERR_FAIL, "%s", failure.text.c_str());
  } catch (const StreamReadError&) {
    return fail(TK_ERR_FAIL, "%s", kJpegReadFailed);
  } catch (const OutOfMemory&) {
    return fail(TK_ERR_NOMEM, "%s", kOutOfMemory);
  } catch (const std::bad_alloc&) {
    return fail(TK_ERR_NOMEM, "%s", kOutOfMemory);
  }
}

}  // namespace tarsio::detail

int CropJPEGLossless(const char* in_path, const char* out_path, int32_t x, int32_t y, int32_t w,
                     int32_t h, int32_t* cut) {
  namespace detail = tarsio::detail;
  namespace platform = tarsio::platform;
  const char* shown = detail::or_null_mark(in_path);
  std::string reason;
  int done = detail::guarded(
      [&]() -> int {
        // The names as every picture function reads them: FORMAT:NAME, "-" for the standard
        // input or output. A pipe is kept in a scratch file, as the coefficients of a
        // progressive file are read over again.
        detail::ChosenFile input = detail::choose_format(in_path);
        detail::OpenedStream opened;
        if (in_path != nullptr) opened = detail::open_stream(input, shown);
        if (!opened.stream) {
          reason = opened.reason;
          return static_cast<int>(detail::fail(TK_ERR_FAIL, detail::kTroubleReading, shown));
        }
        if (opened.pipe != nullptr && !opened.pipe->spool()) {
          throw detail::StreamReadError{errno};
        }
        detail::ByteReader reader(*opened.stream, 0);
        // The new file takes the name only when complete; a failure leaves the old one as it was.
        detail::ChosenFile output = detail::choose_format(out_path);
        platform::ReplacementFile file;
        bool open = output.standard ? file.open_standard_output()
                                    : output.file != nullptr && file.open(output.file);
        if (!open) {
          reason = detail::system_reason_text(detail::or_null_mark(out_path), errno);
          return static_cast<int>(detail::report_file_failure(detail::FileStep::kOpen, out_path));
        }
        constexpr size_t kBlock = size_t{1} << 20;
        detail::Buffer<uint8_t> storage;
        detail::Buffer<uint8_t> spare;
        storage.allocate_or_throw(kBlock);
        spare.allocate_or_throw(kBlock);
        detail::FileSink sink(file.fd(), {storage.data(), kBlock}, {spare.data(), kBlock});
        detail::JpegCropRect rect;
        if (!detail::crop_jpeg_lossless(reader, sink, {x, y, w, h}, &rect)) {
          if (sink.error() != 0) {
            reason = detail::system_reason_text(detail::or_null_mark(out_path), sink.error());
            return static_cast<int>(detail::report_file_failure(detail::FileStep::kWrite, nullptr));
          }
          return 0;
        }
        if (!sink.finish()) {
          reason = detail::system_reason_text(detail::or_null_mark(out_path), sink.error());
          return static_cast<int>(detail::report_file_failure(detail::FileStep::kWrite, nullptr));
        }
        if (auto failure = detail::commit(file)) {
          reason = detail::system_reason_text(detail::or_null_mark(out_path), errno);
          return static_cast<int>(detail::report_file_failure(*failure, out_path));
        }
        if (cut != nullptr) {
          cut[0] = rect.x;
          cut[1] = rect.y;
          cut[2] = rect.w;
          cut[3] = rect.h;
        }
        return 1;
      },
      in_path, &reason);
  tarsio::detail::jpeg_crop_reason() = reason;
  return done;
}

const char* JPEGCropSystemReason(void) {
  return tarsio::detail::jpeg_crop_reason().c_str();
}
