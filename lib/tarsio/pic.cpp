// The PIC reader.
#include "tarsio/pic.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"

namespace {

using tarsio::detail::fail;

constexpr const char kInvalidHeader[] = "Invalid PIC file";
constexpr const char kInvalidPacket[] = "Invalid PIC file (2)";
constexpr const char kTooManyChannels[] = "Too Many Channels";
constexpr const char kBadSize[] = "Invalid PIC file (3), bad size";
// The pixel array's message names the TGA reader, whose text this reader has always shared.
constexpr const char kNoMemory[] = "Out of Memory loading tga";
// The line break belongs to the message.
constexpr const char kBadChannelFlags[] = "bad channel flags\n";
constexpr const char kShortRunOverflow[] = "error reading file";
constexpr const char kLongRunOverflow[] = "error reading file (2)";
constexpr const char kLiteralOverflow[] = "error reading file (3)";
constexpr const char kBadPacketType[] = "error reading file (3)";
// Counts that the data ends before: see ReadPIC's header comment.
constexpr const char kCountMissing[] = "error reading file (3)";
constexpr const char kLongCountMissing[] = "error reading file (2)";

constexpr size_t kHeaderBytes = 104;
constexpr size_t kWidthOffset = 92;
constexpr size_t kHeightOffset = 94;
constexpr size_t kMaxPackets = 4;
constexpr uint8_t kTypeUncompressed = 0;
constexpr uint8_t kTypeMixedRunLength = 2;
constexpr uint8_t kAlphaBit = 0x10;

// A channel packet: its type, and the pixel bytes its channels go to, in the order the file
// stores them (red, green, blue, alpha; each only if its mask bit is set).
struct ChannelPacket {
  uint8_t type = 0;
  uint8_t mask = 0;
  uint8_t bits = 0;  // the bits a channel the file gives (every channel is read as 8 bits)
  size_t channels = 0;
  size_t byte[4] = {};
};

ChannelPacket make_packet(uint8_t type, uint8_t mask, uint8_t bits) {
  // Mask bits from the top: red, green, blue, alpha; pixel bytes are blue, green, red, alpha.
  constexpr struct {
    uint8_t bit;
    size_t byte;
  } kChannels[] = {{0x80, 2}, {0x40, 1}, {0x20, 0}, {kAlphaBit, 3}};
  ChannelPacket packet;
  packet.type = type;
  packet.mask = mask;
  packet.bits = bits;
  for (const auto& channel : kChannels) {
    if ((mask & channel.bit) != 0) packet.byte[packet.channels++] = channel.byte;
  }
  return packet;
}

int16_t signed16(const uint8_t* bytes) {
  return static_cast<int16_t>(tarsio::detail::load_u16be(bytes));
}

// One channel packet's part of a row, decoded into a row buffer. Mixed run-length packets may
// produce more than the row's width: the extra pixels would land at the start of the following
// rows, which decode their own pixels over them, so only the end of the picture limits a packet.
class PacketDecoder {
 public:
  PacketDecoder(tarsio::detail::ByteReader& in, size_t width) : in_(in), width_(width) {}

  // The packet's channels of the row into `out` (width pixels; nothing is stored when it is
  // null). `left` is the number of pixels from the row's start to the end of the picture. Returns
  // null, or the message of the failure.
  const char* row(const ChannelPacket& packet, uint8_t* out, size_t left) {
    if (packet.type == kTypeUncompressed) {
      store_pixels(packet, out, width_);
      return nullptr;
    }
    if (packet.type == kTypeMixedRunLength) return mixed_row(packet, out, left);
    return kBadPacketType;
  }

 private:
  // `count` pixels' bytes of the packet's channels from the data into `out` (or passed over);
  // bytes after the end of the data read as 255, which every pixel byte already is.
  void store_pixels(const ChannelPacket& packet, uint8_t* out, size_t count) {
    if (out == nullptr) {
      // Nothing in them to check: passed over unread (up to the end of the data at most).
      in_.skip(count * packet.channels);
      return;
    }
    if (auto data = in_.take(count * packet.channels)) {
      if (out == nullptr) return;
      const uint8_t* in = data->data();
      if (packet.channels == 4) {
        // All four channels: red, green, blue, alpha to blue, green, red, alpha.
        tarsio::detail::swap_red_blue<4>(in, count, out);
        return;
      }
      for (size_t x = 0; x < count; ++x, out += 4, in += packet.channels) {
        for (size_t c = 0; c < packet.channels; ++c)
          out[packet.byte[c]] = in[c];
      }
      return;
    }
    if (in_.remaining() == 0) {
      // Nothing left to read: every byte of these pixels reads as 255.
      for (size_t x = 0; out != nullptr && x < count; ++x) {
        for (size_t c = 0; c < packet.channels; ++c)
          out[x * 4 + packet.byte[c]] = 255;
      }
      return;
    }
    uint8_t pixel[4];
    for (size_t x = 0; x < count; ++x) {
      read_pixel(packet, pixel);
      if (out != nullptr) store(packet, out + x * 4, pixel);
    }
  }

  const char* mixed_row(const ChannelPacket& packet, uint8_t* out, size_t left) {
    size_t at = 0;
    while (at < width_) {
      auto count = in_.u8();
      if (!count) return kCountMissing;
      size_t pixels;
      if (*count < 128) {
        pixels = size_t{*count} + 1;
        if (pixels > left - at) return kLiteralOverflow;
        size_t kept = std::min(pixels, width_ - at);
        store_pixels(packet, out != nullptr ? out + at * 4 : nullptr, kept);
        store_pixels(packet, nullptr, pixels - kept);
      } else {
        const char* overflow = kShortRunOverflow;
        if (*count == 128) {
          auto long_count = in_.u16be();
          if (!long_count) return kLongCountMissing;
          pixels = *long_count;
          overflow = kLongRunOverflow;
        } else {
          pixels = size_t{*count} - 127;
        }
        // A run's channel bytes are read once, before its length is tested.
        uint8_t value[4] = {255, 255, 255, 255};
        read_pixel(packet, value);
        if (pixels > left - at) return overflow;
        size_t kept = std::min(pixels, width_ - at);
        for (size_t i = 0; out != nullptr && i < kept; ++i)
          store(packet, out + (at + i) * 4, value);
      }
      // A long run may have no pixels: it uses up its bytes and the row goes on with the next
      // packet, so the row still ends, at the latest with the data.
      at += pixels;
    }
    return nullptr;
  }

  // One pixel's bytes of the packet's channels, at their places in `out`; a byte after the end of
  // the data reads as 255.
  void read_pixel(const ChannelPacket& packet, uint8_t* out) {
    for (size_t c = 0; c < packet.channels; ++c)
      out[packet.byte[c]] = in_.u8_or(255);
  }

  static void store(const ChannelPacket& packet, uint8_t* out, const uint8_t* value) {
    for (size_t c = 0; c < packet.channels; ++c)
      out[packet.byte[c]] = value[packet.byte[c]];
  }

  tarsio::detail::ByteReader& in_;
  size_t width_;
};

class PicSource final : public tarsio::detail::RowSource {
 public:
  PicSource(tarsio::detail::ByteReader& in, const ChannelPacket* packets, size_t count,
            int16_t width, int16_t height, int32_t alpha)
      : in_(in), packet_count_(count), decoder_(in, static_cast<size_t>(width)) {
    std::copy(packets, packets + count, packets_);
    set_size(width, height, alpha, false);
  }

  void tell_facts(tarsio::detail::PictureFacts& facts) const override {
    namespace fact = tarsio::detail::fact;
    // Each packet as its channels (r, g, b, a) and its coding: "rgb:run-length,a:none".
    std::string packing;
    size_t channels = 0, run_length = 0;
    for (size_t i = 0; i < packet_count_; ++i) {
      const ChannelPacket& packet = packets_[i];
      if (!packing.empty()) packing += ',';
      constexpr char kLetters[] = "rgba";  // the mask bits from the top
      for (unsigned bit = 0; bit < 4; ++bit) {
        if ((packet.mask & (0x80u >> bit)) != 0) packing += kLetters[bit];
      }
      bool runs = packet.type == kTypeMixedRunLength;
      packing += runs ? ":run-length" : packet.type == kTypeUncompressed ? ":none" : ":other";
      channels += packet.channels;
      run_length += runs ? 1 : 0;
    }
    facts.add(fact::kColour, fact::kRgb);
    facts.add(fact::kChannels, static_cast<int64_t>(channels));
    facts.add(fact::kDepth, int64_t{packets_[0].bits});
    facts.add("packets", static_cast<int64_t>(packet_count_));
    facts.add(fact::kCompression, run_length == 0               ? fact::kNone
                                  : run_length == packet_count_ ? fact::kRunLength
                                                                : fact::kMixed);
    facts.add("packing", std::move(packing));
  }

 protected:
  bool decode_row(uint8_t* out) override {
    auto width = static_cast<size_t>(this->width());
    // Every pixel byte starts as 255, so a channel that no packet carries stays 255.
    if (out != nullptr) std::memset(out, 255, width * 4);
    size_t left = static_cast<size_t>(height() - stored_row()) * width;
    for (size_t i = 0; i < packet_count_; ++i) {
      const ChannelPacket& packet = packets_[i];
      const char* failure = packet.mask == 0 ? kBadChannelFlags : decoder_.row(packet, out, left);
      if (failure != nullptr) return fail(TK_ERR_FAIL, "%s", failure);
    }
    return true;
  }
  // A row's packets begin afresh: a run that passes the row's end is cut there.
  tarsio::detail::RowMark mark() const override {
    tarsio::detail::RowMark mark;
    mark.at[0] = in_.position();
    return mark;
  }
  void restore(const tarsio::detail::RowMark& mark) override { in_.seek(mark.at[0]); }

 private:
  tarsio::detail::ByteReader& in_;
  ChannelPacket packets_[kMaxPackets];
  size_t packet_count_;
  PacketDecoder decoder_;
};

// The header and channel packets; the source of the rows, or null with the failure reported.
std::unique_ptr<PicSource> open_source(tarsio::detail::ByteReader& in) {
  auto header = in.take(kHeaderBytes);
  if (!header) return fail(TK_ERR_FAIL, kInvalidHeader);
  int16_t width = signed16(header->data() + kWidthOffset);
  int16_t height = signed16(header->data() + kHeightOffset);
  ChannelPacket packets[kMaxPackets];
  size_t packet_count = 0;
  int32_t alpha = 0;
  for (;;) {
    auto record = in.take(4);
    if (!record) return fail(TK_ERR_FAIL, kInvalidPacket);
    uint8_t chained = (*record)[0];
    uint8_t mask = (*record)[3];
    // Byte 1, the bits per channel, is not looked at: every channel is read as 8 bits.
    packets[packet_count++] = make_packet((*record)[2], mask, (*record)[1]);
    if ((mask & kAlphaBit) != 0) alpha = 1;
    if (chained == 0) break;
    if (packet_count == kMaxPackets) return fail(TK_ERR_FAIL, kTooManyChannels);
  }
  if (width <= 0 || height <= 0) return fail(TK_ERR_FAIL, kBadSize);
  return std::make_unique<PicSource>(in, packets, packet_count, width, height, alpha);
}

// The one open step; a whole-picture read takes its pixel array after it.
std::unique_ptr<tarsio::detail::RowSource> open_pic(tarsio::detail::ByteReader& in,
                                                    tarsio::detail::PixelArray*) {
  return open_source(in);
}

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kPicFormat = {
    .name = "pic",
    .extensions = ".pic",
    .open = open_pic,
    .reads_forward = true,
    .no_memory = kNoMemory,
};

}  // namespace tarsio::detail

extern "C" {

int ReadPIC(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kPicFormat, image, file);
}

}  // extern "C"
