// The QIM reader and writer and the chunk-list operations.
#include "tarsio/readqim.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tarsio/checkglu.h"
#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::ByteReader;
using tarsio::detail::fail;

constexpr const char kNoMemory[] = "Out of memory reading qim";
constexpr const char kPastEnd[] = "QIM chunk '%s' runs past the end of the file";
constexpr const char kShortHeader[] = "QIM header chunk of %u bytes is too short";
constexpr const char kShortPixels[] = "QIM %s chunk of %u bytes is too short for %d x %d pixels";
constexpr const char kBadIndex[] = "QIM palette index %d beyond the %u entries of its %s chunk";
constexpr const char kTruncatedChunk[] = "Truncated chunk in qim file '%s'";
constexpr const char kTooLarge[] = "Picture of %d x %d pixels too large for qim";
// The assertion report of a second chunk of a kind that may appear once. Unlike TK_Assert's report
// it has no period after the message.
constexpr const char kAssertionHead[] = "ASSERTION FAILURE (In %s in  %s at %d): ";
constexpr const char kAssertionChain[] = "       Call chain: ";
constexpr const char kChunkDescription[] = "chunk";

// The chunks the operations tell apart. The reader cares for the first five, the chunk-list reader
// remembers QIMG, RGBA, PCON and INVP.
enum Kind { kQimg, kRgba, kPndx, kPcon, kPcn2, kInvp, kKindCount, kOther = kKindCount };

struct KindInfo {
  char tag[5];
  const char* duplicate;
};
constexpr KindInfo kKinds[kKindCount] = {
    {"QIMG", "Multiple QIMG chunks in file"}, {"RGBA", "Multiple RGBA chunks in file"},
    {"PNDX", "Multiple PNDX chunks in file"}, {"PCON", "Multiple PCON chunks in file"},
    {"PCN2", "Multiple PCN2 chunks in file"}, {"INVP", "Multiple INVP chunks in file"},
};

constexpr uint32_t kHeaderConstant = 0x1234ABCD;
constexpr uint32_t kHeaderDataBytes = 8;
constexpr size_t kChunkHeaderBytes = 8;
// Palette entries: red, green, blue, flags (PCON); red, green, blue, alpha, unused (PCN2).
constexpr size_t kPconEntryBytes = 4;
constexpr size_t kPcn2EntryBytes = 5;
constexpr uint8_t kTransparentFlag = 0x80;
// Output is collected in a block on the stack, so the writers need no memory of their own.
constexpr size_t kWriteBlockBytes = 16 * 1024;

uint32_t tag_of(const char* text) {
  uint32_t tag;
  std::memcpy(&tag, text, 4);
  return tag;
}

Kind kind_of(uint32_t tag) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (tag_of(kKinds[kind].tag) == tag) return static_cast<Kind>(kind);
  }
  return kOther;
}

using tarsio::detail::load_u16le;
using tarsio::detail::load_u32le;
using tarsio::detail::store_u16le;
using tarsio::detail::store_u32le;

// A tag as a message shows it: bytes that are not printable (a NUL would end the text) become '?'.
std::string shown_tag(uint32_t tag) {
  char bytes[4];
  std::memcpy(bytes, &tag, 4);
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    text += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  return text;
}

[[noreturn]] void report_duplicate(const char* file, int line, const char* message) {
  TK_printf(kAssertionHead, "<unknown>", file, line);
  TK_printf("%s", message);
  TK_printf("\n");
  TK_printf("%s", kAssertionChain);
  TK_PrintCallChain("<--", nullptr);
  tarsio::platform::exit_process(1);
}

// The report names the place of the check, as an assertion does.
#define QIM_DUPLICATE_CHUNK(kind) report_duplicate(__FILE__, __LINE__, kKinds[kind].duplicate)

struct QimFileFree {
  void operator()(QIMFile* file) const { FreeQIMFile(file); }
};

// Closes the chunk-list reader's file on every way out.
struct CheckedFd {
  int fd;
  ~CheckedFd() { CHK_close(fd); }
};

// Reads `length` data bytes into `out`; false when the file ends first. A read the system refuses
// ends the process in CHK_read.
bool read_data(int fd, uint8_t* out, size_t length) {
  constexpr size_t kMaxRead = 0x40000000;
  while (length > 0) {
    auto part = static_cast<unsigned>(std::min(length, kMaxRead));
    int got = CHK_read(fd, out, part);
    if (got <= 0) return false;
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Where the chunks the picture reader looks for lie in the file, in the order met.
struct PictureChunks {
  struct Place {
    bool seen = false;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  Place place[kKindCount];
  int32_t width = 0;
  int32_t height = 0;
  std::string tags;  // the tags of the chunks met, in file order, with commas between

  bool complete() const {
    return place[kQimg].seen &&
           (place[kRgba].seen || (place[kPndx].seen && (place[kPcon].seen || place[kPcn2].seen)));
  }
};

// Reads chunk headers until the chunks a picture needs have been met (or the file ends). Chunks
// are passed over by their lengths, never read whole. Returns false with the failure reported; a
// file without the chunks needed returns true with `chunks` incomplete.
bool find_chunks(tarsio::detail::ByteReader& in, PictureChunks& chunks) {
  while (!chunks.complete()) {
    auto head = in.take(kChunkHeaderBytes);
    if (!head) break;
    uint32_t tag;
    std::memcpy(&tag, head->data(), 4);
    uint32_t length = load_u32le(head->data() + 4);
    Kind kind = kind_of(tag);
    // INVP means nothing to the picture reader; it is passed over like an unknown chunk.
    if (kind == kInvp) kind = kOther;
    if (kind != kOther && chunks.place[kind].seen) QIM_DUPLICATE_CHUNK(kind);
    // Every chunk must lie inside the file, so a length of 2 GB or more can never move the reader
    // backwards, and no chunk data is ever looked for beyond the file.
    if (length > in.remaining()) return fail(TK_ERR_FAIL, kPastEnd, shown_tag(tag).c_str());
    uint64_t offset = in.position();
    if (!chunks.tags.empty()) chunks.tags += ',';
    chunks.tags += shown_tag(tag);
    if (kind == kQimg) {
      if (length < kHeaderDataBytes) return fail(TK_ERR_FAIL, kShortHeader, length);
      // The constant in the first four bytes is written but never tested.
      const uint8_t* header = in.take(kHeaderDataBytes)->data();
      chunks.width = load_u16le(header + 4);
      chunks.height = load_u16le(header + 6);
      in.skip(length - kHeaderDataBytes);
    } else {
      in.skip(length);
    }
    if (kind != kOther) chunks.place[kind] = {true, offset, length};
  }
  return true;
}

class QimSource final : public tarsio::detail::RowSource {
 public:
  QimSource(const tarsio::detail::ByteReader& in, const PictureChunks& chunks)
      : chunks_(chunks),
        indexed_(!chunks.place[kRgba].seen),
        rows_(in, chunks.place[indexed_ ? kPndx : kRgba].offset) {
    set_size(chunks.width, chunks.height, kQimAlpha, false);
  }

  // The checks made before any pixel is decoded: the pixel chunk holds the picture, and (for
  // indexed pictures) every index has its palette entry. Reads the palette.
  bool prepare(const tarsio::detail::ByteReader& in);

  void tell_facts(tarsio::detail::PictureFacts& facts) const override {
    namespace fact = tarsio::detail::fact;
    facts.add(fact::kColour, indexed_ ? fact::kIndexed : fact::kRgb);
    facts.add(fact::kChannels, int64_t{indexed_ ? 1 : 4});
    facts.add(fact::kDepth, int64_t{8});
    facts.add(fact::kBits, int64_t{indexed_ ? 8 : 32});
    facts.add(fact::kCompression, fact::kNone);
    if (indexed_) {
      facts.add(fact::kPalette, static_cast<int64_t>(entries_));
      facts.add("palette_chunk", kKinds[palette_kind()].tag);
    }
    facts.add("chunks", chunks_.tags);
  }
  void tell_colours(tarsio::detail::Colours& colours) const override {
    if (!indexed_) return;
    // Every index has its entry (prepare checked them all); only the first 256 can be used.
    size_t count = static_cast<size_t>(std::min<uint64_t>(entries_, colours_.size()));
    colours.palette_size = static_cast<uint32_t>(count);
    colours.grey = true;
    for (size_t i = 0; i < count; ++i) {
      const auto& entry = colours_[i];
      if (entry[0] != entry[1] || entry[1] != entry[2]) colours.grey = false;
      colours.palette[i] = tarsio::detail::load_u32le(entry.data());
    }
  }

 protected:
  bool decode_row(uint8_t* out) override {
    auto width = static_cast<size_t>(this->width());
    size_t row_bytes = width * (indexed_ ? 1 : 4);
    // The chunk was found whole and its indices checked: a row passed over needs no reading.
    if (out == nullptr && rows_.skip(row_bytes)) return true;
    auto data = rows_.take(row_bytes);
    // The chunk was found whole; only a file cut short while it is read can end it early.
    if (!data) return fail(TK_ERR_FAIL, kPastEnd, kKinds[indexed_ ? kPndx : kRgba].tag);
    if (out == nullptr) return true;
    const uint8_t* in = data->data();
    if (indexed_) {
      for (size_t x = 0; x < width; ++x)
        std::memcpy(out + x * 4, colours_[in[x]].data(), 4);
      return true;
    }
    // File pixels are red, green, blue, alpha; image pixels blue, green, red, alpha.
    tarsio::detail::swap_red_blue<4>(in, width, out);
    return true;
  }
  tarsio::detail::RowMark mark() const override {
    tarsio::detail::RowMark mark;
    mark.at[0] = rows_.position();
    return mark;
  }
  void restore(const tarsio::detail::RowMark& mark) override { rows_.seek(mark.at[0]); }

 private:
  static constexpr int32_t kQimAlpha = 4;

  Kind palette_kind() const { return chunks_.place[kPcon].seen ? kPcon : kPcn2; }

  PictureChunks chunks_;
  bool indexed_;
  uint64_t entries_ = 0;  // of the palette chunk
  tarsio::detail::ByteReader rows_;
  std::array<std::array<uint8_t, 4>, 256> colours_{};
};

bool QimSource::prepare(const tarsio::detail::ByteReader& in) {
  int32_t width = this->width(), height = this->height();
  // Counted in 64 bits: a picture of 65535 x 65535 has more pixels than a 32-bit size holds.
  uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const PictureChunks::Place& pixels = chunks_.place[indexed_ ? kPndx : kRgba];
  uint64_t needed = count * (indexed_ ? 1 : 4);
  if (pixels.length < needed) {
    return fail(TK_ERR_FAIL, kShortPixels, kKinds[indexed_ ? kPndx : kRgba].tag,
                static_cast<unsigned>(pixels.length), width, height);
  }
  if (!indexed_) return true;
  Kind used = palette_kind();
  size_t entry_bytes = used == kPcon ? kPconEntryBytes : kPcn2EntryBytes;
  uint64_t entries = chunks_.place[used].length / entry_bytes;
  entries_ = entries;
  // Indices are bytes: no entry past the 256th is ever used.
  size_t read = static_cast<size_t>(std::min<uint64_t>(entries, colours_.size()));
  tarsio::detail::ByteReader palette(in, chunks_.place[used].offset);
  auto table = palette.take(read * entry_bytes);
  if (!table) return fail(TK_ERR_FAIL, kPastEnd, kKinds[used].tag);
  const uint8_t* entry = table->data();
  for (size_t i = 0; i < read; ++i, entry += entry_bytes) {
    // PCON's fourth byte holds flags, where bit 7 marks a transparent colour; PCN2's is alpha.
    uint8_t alpha = used == kPcon ? ((entry[3] & kTransparentFlag) != 0 ? 0 : 255) : entry[3];
    colours_[i] = {entry[2], entry[1], entry[0], alpha};
  }
  // Every index is checked before any pixel is decoded, so a damaged file costs no pixel array.
  tarsio::detail::ByteReader indices(in, pixels.offset);
  for (uint64_t done = 0; done < count;) {
    auto part = static_cast<size_t>(std::min<uint64_t>(count - done, uint64_t{64} << 10));
    auto block = indices.take(part);
    if (!block) return fail(TK_ERR_FAIL, kPastEnd, kKinds[kPndx].tag);
    auto beyond =
        std::find_if(block->begin(), block->end(), [&](uint8_t index) { return index >= entries; });
    if (beyond != block->end()) {
      return fail(TK_ERR_FAIL, kBadIndex, *beyond, static_cast<unsigned>(entries),
                  kKinds[used].tag);
    }
    done += part;
  }
  return true;
}

// The one open step: the chunks found and checked; the source of the rows, or null. A file
// without the chunks needed gives null without a message. The chunks found are left in `found`
// when every chunk header could be read.
std::unique_ptr<QimSource> open_source(tarsio::detail::ByteReader& in, PictureChunks& found) {
  PictureChunks chunks;
  if (!find_chunks(in, chunks)) return nullptr;
  found = chunks;
  if (!chunks.complete()) return nullptr;
  auto source = std::make_unique<QimSource>(in, chunks);
  if (!source->prepare(in)) return nullptr;
  return source;
}

class QimSink final : public tarsio::detail::RowSink {
 public:
  // `row` holds a row of the file's pixels.
  QimSink(tarsio::detail::FileOutput& out, int32_t width, int32_t height,
          tarsio::detail::Buffer<uint8_t> row)
      : out_(out), width_(static_cast<size_t>(width)), row_(std::move(row)) {
    uint8_t header[kPictureHeaderBytes] = {'Q', 'I', 'M', 'G', 0,   0,   0,   0,   0, 0, 0, 0,
                                           0,   0,   0,   0,   'R', 'G', 'B', 'A', 0, 0, 0, 0};
    store_u32le(header + 4, kHeaderDataBytes);
    store_u32le(header + 8, kHeaderConstant);
    store_u16le(header + 12, static_cast<uint32_t>(width));
    store_u16le(header + 14, static_cast<uint32_t>(height));
    // The size fits: qim_can_hold has checked it.
    store_u32le(header + 20, static_cast<uint32_t>(uint64_t{width_} * uint64_t(height) * 4));
    out_.put(0, header, sizeof header);
  }

  // Pixels are turned round into a row of the sink's own; the image is not changed. A row goes
  // out in one piece, so that rows coming in either order join into large writes.
  void put_row(int32_t row, const uint8_t* pixels) override {
    tarsio::detail::swap_red_blue<4>(pixels, width_, row_.data());
    out_.put(kPictureHeaderBytes + static_cast<uint64_t>(row) * width_ * 4, row_.data(),
             width_ * 4);
  }

 private:
  static constexpr size_t kPictureHeaderBytes = 24;
  tarsio::detail::FileOutput& out_;
  size_t width_;
  tarsio::detail::Buffer<uint8_t> row_;
};

// The one open step; a whole-picture read takes its pixel array after it.
std::unique_ptr<tarsio::detail::RowSource> open_qim(tarsio::detail::ByteReader& in,
                                                    tarsio::detail::PixelArray*) {
  PictureChunks found;
  return open_source(in, found);
}

std::unique_ptr<tarsio::detail::RowSink> make_qim_sink(tarsio::detail::FileOutput& out,
                                                       int32_t width, int32_t height,
                                                       const tarsio::detail::OutputOptions&) {
  tarsio::detail::Buffer<uint8_t> row;
  if (!row.allocate(static_cast<size_t>(width) * 4)) {
    return fail(TK_ERR_NOMEM, "%s", tarsio::detail::kOutOfMemory);
  }
  return std::make_unique<QimSink>(out, width, height, std::move(row));
}

// The first "PCON" or "PCN2" chunk of a QIM file, for LoadPalette; 0 entries without one.
int read_qim_palette(MemFile& file, uint8_t* palette) {
  // The first PCON or PCN2 chunk of the file. Other chunks are passed over by their length taken
  // as unsigned, so no length can move the search backwards. The entries run from the start of
  // the chunk's data until 256 are read or the file ends: the chunk's length is not consulted.
  ByteReader in(file);
  Kind kind = kOther;
  while (kind != kPcon && kind != kPcn2) {
    auto head = in.take(kChunkHeaderBytes);
    if (!head) return 0;
    uint32_t tag;
    std::memcpy(&tag, head->data(), 4);
    kind = kind_of(tag);
    if (kind != kPcon && kind != kPcn2) in.skip(load_u32le(head->data() + 4));
  }
  size_t entry_bytes = kind == kPcon ? kPconEntryBytes : kPcn2EntryBytes;
  constexpr size_t kEntries = 256;
  size_t entries = 0;
  for (; entries < kEntries; ++entries) {
    auto entry = in.take(entry_bytes);
    if (!entry) break;
    uint8_t* out = palette + entries * 4;
    std::memcpy(out, entry->data(), 3);
    // PCON's fourth byte holds flags, not an alpha value.
    out[3] = kind == kPcon ? 255 : (*entry)[3];
  }
  return static_cast<int>(entries);
}

bool qim_can_hold(int32_t width, int32_t height) {
  if (!tarsio::detail::sides_fit_16_bits(width, height, "qim")) return false;
  // The RGBA chunk's length is a 32-bit field as well (counted in 64 bits, whatever size_t is).
  uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    return fail(TK_ERR_FAIL, kTooLarge, width, height);
  }
  return true;
}

// The chunk QIM files begin with (a file may begin with another; those are not known by their
// content).
constexpr uint8_t kFirstChunk[] = {'Q', 'I', 'M', 'G'};

// A QIM file is chunks from its first byte on, and a chunk's tag is four ASCII characters.
bool plausible_qim(std::span<const uint8_t> first) {
  if (first.size() < kChunkHeaderBytes) return false;
  return std::all_of(first.begin(), first.begin() + 4,
                     [](uint8_t byte) { return byte >= 0x20 && byte < 0x7F; });
}

}  // namespace

namespace tarsio::detail {

extern const PictureFormat kQimFormat = {
    .name = "qim",
    .extensions = ".qim",
    .signature = kFirstChunk,
    .plausible = plausible_qim,
    .open = open_qim,
    .no_memory = kNoMemory,
    .read_palette = read_qim_palette,
    .can_hold = qim_can_hold,
    .make_sink = make_qim_sink,
    .placed = true,
};

}  // namespace tarsio::detail

extern "C" {

int ReadQIM(Image32* image, MemFile* file) {
  return tarsio::detail::read_whole(tarsio::detail::kQimFormat, image, file);
}

int WriteQIM(int fd, const Image32* image) {
  return tarsio::detail::write_whole(tarsio::detail::kQimFormat, fd, image);
}

int WriteLong(int fd, uint32_t value) {
  uint8_t bytes[4];
  store_u32le(bytes, value);
  if (tarsio::platform::write_fully(fd, bytes, sizeof bytes) < 0) {
    tarsio::detail::end_refused_write();
  }
  return static_cast<int>(sizeof bytes);
}

int WriteShort(int fd, uint32_t value) {
  uint8_t bytes[2];
  store_u16le(bytes, value);
  if (tarsio::platform::write_fully(fd, bytes, sizeof bytes) < 0) {
    tarsio::detail::end_refused_write();
  }
  return static_cast<int>(sizeof bytes);
}

void PrintTag(uint32_t tag) {
  unsigned char bytes[4];
  std::memcpy(bytes, &tag, 4);
  std::printf("%c%c%c%c", bytes[0], bytes[1], bytes[2], bytes[3]);
}

QIMFile* NewQIMFile(void) {
  void* block = nullptr;
  if (TK_Alloc(&block, sizeof(QIMFile), 0) == 0) {
    return fail(TK_ERR_FAIL, kNoMemory);
  }
  std::memset(block, 0, sizeof(QIMFile));
  auto* file = static_cast<QIMFile*>(block);
  NewList(&file->chunks.list);
  file->list = &file->chunks;
  return file;
}

QIMFile* NewQIMFileOrExit(void) {
  QIMFile* file = NewQIMFile();
  if (file == nullptr) tarsio::platform::exit_process(1);
  return file;
}

ChunkNode* NewChunk(uint32_t tag, uint32_t length) {
  Node* node = CHK_NewNode(sizeof(ChunkNode), nullptr, kChunkDescription, __FILE__, __LINE__);
  auto size = tarsio::detail::checked_product({int64_t{length} + int64_t{sizeof(QIMChunk)}});
  void* buffer = size ? tarsio::platform::allocate(*size) : nullptr;
  if (buffer == nullptr) {
    CHK_FreeNode(node, kChunkDescription);
    return fail(TK_ERR_FAIL, kNoMemory);
  }
  auto* chunk = static_cast<QIMChunk*>(buffer);
  chunk->tag = tag;
  chunk->length = length;
  auto* chunk_node = reinterpret_cast<ChunkNode*>(node);
  chunk_node->chunk = chunk;
  return chunk_node;
}

ChunkNode* NewChunkOrExit(uint32_t tag, uint32_t length) {
  ChunkNode* node = NewChunk(tag, length);
  if (node == nullptr) tarsio::platform::exit_process(1);
  return node;
}

QIMFile* ReadQIMChunks(const char* path) {
  std::unique_ptr<QIMFile, QimFileFree> result(NewQIMFile());
  if (!result) return nullptr;
  CheckedFd file{CHK_open(path, TK_O_BINARY | TK_O_RDONLY)};
  // A chunk's length is compared with what the file still holds before its buffer is asked for,
  // so a damaged length never costs a large allocation.
  auto file_length = static_cast<uint64_t>(CHK_filelength(file.fd));
  uint64_t position = 0;
  for (;;) {
    uint8_t head[kChunkHeaderBytes];
    if (tarsio::platform::read_fully(file.fd, head, sizeof head) !=
        static_cast<int64_t>(sizeof head)) {
      break;
    }
    position += sizeof head;
    uint32_t tag;
    std::memcpy(&tag, head, 4);
    uint32_t length = load_u32le(head + 4);
    bool fits = position <= file_length && length <= file_length - position;
    ChunkNode* node = fits ? NewChunk(tag, length) : nullptr;
    if (fits && node == nullptr) return nullptr;  // NewChunk has set its message
    if (!fits || !read_data(file.fd, reinterpret_cast<uint8_t*>(node->chunk + 1), length)) {
      FreeChunk(node);
      return fail(TK_ERR_FAIL, kTruncatedChunk, path);
    }
    position += length;
    QIMChunk** pointer = nullptr;
    switch (kind_of(tag)) {
      case kQimg:
        pointer = &result->qimg;
        break;
      case kRgba:
        pointer = &result->rgba;
        break;
      case kPcon:
        pointer = &result->pcon;
        break;
      case kInvp:
        pointer = &result->invp;
        break;
      default:
        break;
    }
    if (pointer != nullptr) {
      if (*pointer != nullptr) QIM_DUPLICATE_CHUNK(kind_of(tag));
      *pointer = node->chunk;
    }
    AddTail(&result->list->list, &node->node);
  }
  return result.release();
}

void FreeChunk(ChunkNode* node) {
  if (node == nullptr) return;
  std::free(node->chunk);
  CHK_FreeNode(&node->node, kChunkDescription);
}

void FreeQIMFile(QIMFile* file) {
  if (file == nullptr) return;
  while (Node* node = RemHead(&file->list->list))
    FreeChunk(reinterpret_cast<ChunkNode*>(node));
  TK_Free(file);
}

ChunkNode* FindChunk(QIMFile* file, uint32_t tag) {
  if (file == nullptr) return nullptr;
  for (Node* node = file->list->list.head; node->next != nullptr; node = node->next) {
    auto* chunk_node = reinterpret_cast<ChunkNode*>(node);
    if (chunk_node->chunk->tag == tag) return chunk_node;
  }
  return nullptr;
}

int WriteQIMChunks(const char* path, QIMFile* file) {
  // The new file takes the name only when complete; a failure leaves the old one as it was.
  tarsio::platform::ReplacementFile replacement;
  tarsio::detail::open_or_end(replacement, path);
  std::array<uint8_t, kWriteBlockBytes> storage;
  tarsio::detail::FileOutput out(replacement.fd(), tarsio::detail::FileOutput::Mode::kInOrder,
                                 storage);
  uint64_t at = 0;
  if (file != nullptr) {
    for (Node* node = file->list->list.head; node->next != nullptr; node = node->next) {
      const QIMChunk* chunk = reinterpret_cast<ChunkNode*>(node)->chunk;
      uint8_t head[kChunkHeaderBytes];
      std::memcpy(head, &chunk->tag, 4);
      store_u32le(head + 4, chunk->length);
      out.put(at, head, sizeof head);
      out.put(at + sizeof head, chunk + 1, chunk->length);
      at += sizeof head + chunk->length;
    }
  }
  if (!out.finish()) tarsio::detail::end_refused_write();
  tarsio::detail::commit_or_end(replacement, path);
  return 1;
}

}  // extern "C"
