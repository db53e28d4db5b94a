// The PIC reader.
#include "tarsio/pic.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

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
  size_t channels = 0;
  size_t byte[4] = {};
};

ChannelPacket make_packet(uint8_t type, uint8_t mask) {
  // Mask bits from the top: red, green, blue, alpha; pixel bytes are blue, green, red, alpha.
  constexpr struct {
    uint8_t bit;
    size_t byte;
  } kChannels[] = {{0x80, 2}, {0x40, 1}, {0x20, 0}, {kAlphaBit, 3}};
  ChannelPacket packet;
  packet.type = type;
  packet.mask = mask;
  for (const auto& channel : kChannels) {
    if ((mask & channel.bit) != 0) packet.byte[packet.channels++] = channel.byte;
  }
  return packet;
}

int16_t signed16(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
}

// Decodes the rows of one channel packet into a picture whose every byte starts as 255.
class PacketDecoder {
 public:
  PacketDecoder(tarsio::detail::ByteReader& in, uint8_t* pixels, size_t width, size_t total)
      : in_(in), pixels_(pixels), width_(width), total_(total) {}

  // The packet's channels of the row that starts at pixel `first`. Returns null, or the message
  // of the failure.
  const char* row(const ChannelPacket& packet, size_t first) {
    if (packet.type == kTypeUncompressed) {
      uncompressed_row(packet, first);
      return nullptr;
    }
    if (packet.type == kTypeMixedRunLength) return mixed_row(packet, first);
    return kBadPacketType;
  }

 private:
  void uncompressed_row(const ChannelPacket& packet, size_t first) {
    store_pixels(packet, pixels_ + first * 4, width_);
  }

  // `count` pixels' bytes of the packet's channels from the data into `out`; bytes after the end
  // of the data read as 255.
  void store_pixels(const ChannelPacket& packet, uint8_t* out, size_t count) {
    if (auto data = in_.take(count * packet.channels)) {
      const uint8_t* in = data->data();
      if (packet.channels == 4) {
        // All four channels: red, green, blue, alpha to blue, green, red, alpha.
        for (size_t x = 0; x < count; ++x, out += 4, in += 4) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = in[3];
        }
        return;
      }
      for (size_t x = 0; x < count; ++x, out += 4, in += packet.channels) {
        for (size_t c = 0; c < packet.channels; ++c)
          out[packet.byte[c]] = in[c];
      }
      return;
    }
    for (size_t x = 0; x < count; ++x, out += 4)
      read_pixel(packet, out);
  }

  const char* mixed_row(const ChannelPacket& packet, size_t first) {
    size_t at = first;
    size_t produced = 0;
    while (produced < width_) {
      auto count = in_.u8();
      if (!count) return kCountMissing;
      size_t pixels;
      if (*count < 128) {
        pixels = size_t{*count} + 1;
        if (pixels > total_ - at) return kLiteralOverflow;
        store_pixels(packet, pixels_ + at * 4, pixels);
      } else {
        const char* overflow = kShortRunOverflow;
        if (*count == 128) {
          auto high = in_.u8();
          auto low = in_.u8();
          if (!high || !low) return kLongCountMissing;
          pixels = size_t{*high} << 8 | *low;
          overflow = kLongRunOverflow;
        } else {
          pixels = size_t{*count} - 127;
        }
        // A run's channel bytes are read once, before its length is tested.
        uint8_t value[4] = {255, 255, 255, 255};
        read_pixel(packet, value);
        if (pixels > total_ - at) return overflow;
        for (size_t i = 0; i < pixels; ++i) {
          uint8_t* out = pixels_ + (at + i) * 4;
          for (size_t c = 0; c < packet.channels; ++c)
            out[packet.byte[c]] = value[packet.byte[c]];
        }
      }
      // A long run may have no pixels: it uses up its bytes and the row goes on with the next
      // packet, so the row still ends, at the latest with the data.
      at += pixels;
      produced += pixels;
    }
    return nullptr;
  }

  // One pixel's bytes of the packet's channels; a byte after the end of the data reads as 255.
  void read_pixel(const ChannelPacket& packet, uint8_t* out) {
    for (size_t c = 0; c < packet.channels; ++c)
      out[packet.byte[c]] = in_.u8_or(255);
  }

  tarsio::detail::ByteReader& in_;
  uint8_t* pixels_;
  size_t width_;
  size_t total_;
};

void set_failure(const char* message) {
  gErrorCode = TK_ERR_FAIL;
  SetErrorMessage(1, "%s", message);
}

}  // namespace

extern "C" {

int ReadPIC(Image32* image, MemFile* file) {
  tarsio::detail::ByteReader in(*file);
  auto header = in.take(kHeaderBytes);
  if (!header) {
    set_failure(kInvalidHeader);
    return 0;
  }
  ChannelPacket packets[kMaxPackets];
  size_t packet_count = 0;
  for (;;) {
    auto record = in.take(4);
    if (!record) {
      set_failure(kInvalidPacket);
      return 0;
    }
    uint8_t chained = (*record)[0];
    uint8_t mask = (*record)[3];
    // Byte 1, the bits per channel, is not looked at: every channel is read as 8 bits.
    packets[packet_count++] = make_packet((*record)[2], mask);
    if ((mask & kAlphaBit) != 0) image->alpha = 1;
    if (chained == 0) break;
    if (packet_count == kMaxPackets) {
      set_failure(kTooManyChannels);
      return 0;
    }
  }

  int16_t width = signed16(header->data() + kWidthOffset);
  int16_t height = signed16(header->data() + kHeightOffset);
  if (width <= 0 || height <= 0) {
    set_failure(kBadSize);
    return 0;
  }
  // At most 32767 * 32767 * 4 bytes, which a 32-bit machine cannot have: it is refused there as a
  // pixel array that cannot be allocated.
  auto bytes = tarsio::detail::pixel_bytes(width, height, 4);
  auto* pixels = bytes ? static_cast<uint8_t*>(tarsio::platform::allocate(*bytes)) : nullptr;
  image->width = width;
  image->height = height;
  image->pixels = pixels;
  if (pixels == nullptr) {
    set_failure(kNoMemory);
    return 0;
  }
  std::memset(pixels, 255, *bytes);

  auto columns = static_cast<size_t>(width);
  PacketDecoder decoder(in, pixels, columns, *bytes / 4);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    for (size_t p = 0; p < packet_count; ++p) {
      const char* failure =
          packets[p].mask == 0 ? kBadChannelFlags : decoder.row(packets[p], y * columns);
      if (failure != nullptr) {
        std::free(image->pixels);
        image->pixels = nullptr;
        set_failure(failure);
        return 0;
      }
    }
  }
  return 1;
}

}  // extern "C"
