// The PSD reader.
#include "tarsio/psd.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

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

constexpr size_t kHeaderBytes = 26;
constexpr uint32_t kSignature = 0x38425053;  // "8BPS"
constexpr uint16_t kModeRgb = 3;
constexpr uint16_t kCompressionRaw = 0;

// Where channels 0 to 3 (red, green, blue, alpha) go in a pixel stored blue, green, red, alpha.
constexpr size_t kChannelByte[] = {2, 1, 0, 3};

void set_failure(const char* message) {
  gErrorCode = TK_ERR_FAIL;
  SetErrorMessage(1, "%s", message);
}

// PackBits rows, one channel. `places` is width * rows, the room at `out` in steps of `step`.
// A packet that runs past its row carries on into the next row's places, and that row continues
// from where the packet stopped; so every later row is shifted, and the last one must then pass
// the end of the block, where the packet is refused before anything of it is stored.
bool unpack_channel(tarsio::detail::ByteReader& in, uint8_t* out, size_t width, size_t rows,
                    size_t step, size_t places) {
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
        size_t have = std::min(count, in.available());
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

// One row of one channel of run-length data, from `next` (which moves past what is used) into
// `width` places of `out`, `step` bytes apart; without Store nothing is written, the row is only
// passed over. Returns false when the data ends first or a packet passes the row's end. A packet
// that passes its row shifts every later row of the channel, so the channel's last row would run
// past its last place and the whole channel be refused (see unpack_channel): refusing the packet
// at once gives the same outcome without decoding the rest.
template <bool Store>
bool unpack_row(const uint8_t*& next, const uint8_t* end, uint8_t* out, size_t width, size_t step) {
  size_t produced = 0;
  while (produced < width) {
    if (next == end) return false;
    auto n = static_cast<int8_t>(*next++);
    if (n == -128) continue;  // a no-op packet: nothing follows it
    if (n >= 0) {
      auto count = static_cast<size_t>(n) + 1;
      if (count > width - produced || count > static_cast<size_t>(end - next)) return false;
      if constexpr (Store) {
        for (size_t i = 0; i < count; ++i)
          out[(produced + i) * step] = next[i];
      }
      next += count;
      produced += count;
    } else {
      auto count = static_cast<size_t>(1 - n);
      if (next == end || count > width - produced) return false;
      if constexpr (Store) {
        uint8_t value = *next;
        for (size_t i = 0; i < count; ++i)
          out[(produced + i) * step] = value;
      }
      ++next;
      produced += count;
    }
  }
  return true;
}

// The picture's channels decoded row by row: each row of the pixel array gets its three or four
// channels while it is in the cache, instead of one pass over the whole array per channel. The
// channels follow one another in the data, so the start of each is found first by passing over
// the rows of the one before. Succeeds exactly when decoding channel after channel would.
bool decode_rows(tarsio::detail::ByteReader& in, uint8_t* pixels, size_t width, size_t height,
                 size_t channels, bool compressed) {
  std::span<const uint8_t> data = in.rest();
  const uint8_t* end = data.data() + data.size();
  const uint8_t* next[4] = {data.data()};
  size_t count = width * height;
  // Rows without pixels hold no data, however many of them a header claims.
  if (count == 0) return true;
  if (!compressed) {
    if (data.size() / channels < count) return false;
    for (size_t channel = 1; channel < channels; ++channel)
      next[channel] = next[channel - 1] + count;
  } else {
    for (size_t channel = 1; channel < channels; ++channel) {
      next[channel] = next[channel - 1];
      for (size_t row = 0; row < height; ++row) {
        if (!unpack_row<false>(next[channel], end, nullptr, width, 4)) return false;
      }
    }
  }
  for (size_t row = 0; row < height; ++row) {
    uint8_t* out = pixels + row * width * 4;
    for (size_t channel = 0; channel < channels; ++channel) {
      uint8_t* place = out + kChannelByte[channel];
      if (!compressed) {
        for (size_t x = 0; x < width; ++x)
          place[x * 4] = next[channel][x];
        next[channel] += width;
      } else if (!unpack_row<true>(next[channel], end, place, width, 4)) {
        return false;
      }
    }
    if (channels == 3) {
      for (size_t x = 0; x < width; ++x)
        out[x * 4 + 3] = 255;
    }
  }
  // The position ends after the last channel read, as channel after channel would leave it.
  in.skip(static_cast<size_t>(next[channels - 1] - data.data()));
  return true;
}

}  // namespace

extern "C" {

int loadPhotoshop(Image32* image, MemFile* file) {
  tarsio::detail::ByteReader in(*file);
  if (in.available() < kHeaderBytes) {
    set_failure(kBadHeader);
    return 0;
  }
  // The whole header is there, so none of these reads can come up short.
  uint32_t signature = *in.u32be();
  uint16_t version = *in.u16be();
  in.skip(6);
  uint16_t channels = *in.u16be();
  uint32_t height = *in.u32be();
  uint32_t width = *in.u32be();
  uint16_t depth = *in.u16be();
  uint16_t mode = *in.u16be();

  // The fields are tested in header order: the first one that is wrong is the one reported.
  if (signature != kSignature) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadSignature, static_cast<unsigned long>(signature));
    return 0;
  }
  if (version != 1) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadVersion, int{version});
    return 0;
  }
  if (channels < 3) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadChannels, int{channels});
    return 0;
  }
  if (depth != 8) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadDepth, int{depth});
    return 0;
  }
  if (mode != kModeRgb) {
    gErrorCode = TK_ERR_FAIL;
    SetErrorMessage(1, kBadMode, int{mode});
    return 0;
  }

  // Colour-mode data, image resources, layers and masks: a length, then that many bytes. The
  // lengths are unsigned, so however large one is it only ever moves the position forward; one
  // that runs past the end leaves it there and the next read reports the shortage.
  for (const char* missing : kSectionMissing) {
    auto length = in.u32be();
    if (!length) {
      set_failure(missing);
      return 0;
    }
    in.skip(*length);
  }
  auto compression = in.u16be();
  if (!compression) {
    set_failure(kNoCompression);
    return 0;
  }

  // A width or height with the top bit set cannot be held by the record; no pixel array of that
  // size can exist either, and it is reported as one that cannot be had.
  constexpr uint32_t kMaxDimension = std::numeric_limits<int32_t>::max();
  auto bytes = width <= kMaxDimension && height <= kMaxDimension
                   ? tarsio::detail::pixel_bytes(width, height, 4)
                   : std::nullopt;
  auto* pixels = bytes ? static_cast<uint8_t*>(tarsio::platform::allocate(*bytes)) : nullptr;
  if (pixels == nullptr) {
    set_failure(kNoMemory);
    return 0;
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->alpha = channels - 3;
  image->pixels = pixels;
  auto fail = [&]() {
    std::free(image->pixels);
    image->pixels = nullptr;
    set_failure(kBadData);
    return 0;
  };

  // The pixel array is not filled with 255 in advance: the decoded channels cover every one of
  // their bytes whenever decoding succeeds, and only a three-channel picture's alpha is filled in
  // as each row is done. A small file that claims a huge picture thus fails without touching its
  // memory.
  size_t decoded = channels > 3 ? 4 : 3;
  bool compressed = compression != kCompressionRaw;
  if (compressed) {
    // Every other compression value is run-length. The table of row byte counts is passed over
    // unused: the rows are decoded by their widths alone.
    auto table = tarsio::detail::checked_product({channels, height, 2});
    in.skip(table ? *table : std::numeric_limits<size_t>::max());
  }
  if (!decode_rows(in, pixels, width, height, decoded, compressed)) return fail();
  return 1;
}

int unpackPhotoshopChannel(uint8_t* destination, MemFile* file, int32_t width, int32_t rows,
                           int32_t step) {
  size_t columns = static_cast<size_t>(std::max(width, 0));
  size_t lines = static_cast<size_t>(std::max(rows, 0));
  auto places = tarsio::detail::checked_product({std::max(width, 0), std::max(rows, 0)});
  if (step < 1 || !places || (*places != 0 && destination == nullptr)) return 1;
  tarsio::detail::ByteReader in(*file);
  return unpack_channel(in, destination, columns, lines, static_cast<size_t>(step), *places) ? 0
                                                                                             : 1;
}

}  // extern "C"
