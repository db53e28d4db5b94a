// The shared part of the fuzz targets.
#include "harness.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/platform.h"
#include "tarsio/readgfx.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARSIO_FUZZ_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARSIO_FUZZ_LEAK_CHECKED 1
#endif
#endif

#if defined(TARSIO_FUZZ_LEAK_CHECKED)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Declared here because not every compiler ships allocator_interface.h; both runtimes have it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void* block, size_t size),
    void (*free_hook)(const volatile void* block));
#endif

namespace tarsio::fuzz {
namespace {

[[noreturn]] void unwind_to_target(int code) {
  throw IntendedEnd{code};
}

#if defined(TARSIO_FUZZ_LEAK_CHECKED)
// An intended end leaves behind whatever the library held at that moment; the real process would
// be gone, so those blocks are no leak. The leak checker is told to ignore exactly the blocks
// allocated during the input and still held when it ended on purpose, so that a block lost on an
// ordinary return is still reported. They are recorded by the allocator's hooks in a fixed table
// (the hooks run inside the allocator and must not allocate): open addressing, removal by
// shifting later entries back.
constexpr size_t kTableBits = 17;
constexpr size_t kTableSize = size_t{1} << kTableBits;
uintptr_t g_live[kTableSize];
size_t g_live_count = 0;
bool g_recording = false;
bool g_table_full = false;

size_t slot_of(uintptr_t block) {
  return static_cast<size_t>(((block >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - kTableBits));
}

void record_block(const volatile void* pointer, size_t) {
  auto block = reinterpret_cast<uintptr_t>(pointer);
  if (!g_recording || block == 0) return;
  if (g_live_count + 1 >= kTableSize / 2) {
    g_table_full = true;
    return;
  }
  size_t i = slot_of(block);
  while (g_live[i] != 0 && g_live[i] != block)
    i = (i + 1) & (kTableSize - 1);
  if (g_live[i] == 0) ++g_live_count;
  g_live[i] = block;
}

void forget_block(const volatile void* pointer) {
  auto block = reinterpret_cast<uintptr_t>(pointer);
  if (!g_recording || block == 0) return;
  size_t i = slot_of(block);
  while (g_live[i] != block) {
    if (g_live[i] == 0) return;  // allocated before the input began
    i = (i + 1) & (kTableSize - 1);
  }
  --g_live_count;
  // Entries behind the hole that could not sit in their own slot move back into it.
  for (size_t j = i;;) {
    g_live[i] = 0;
    for (;;) {
      j = (j + 1) & (kTableSize - 1);
      if (g_live[j] == 0) return;
      size_t home = slot_of(g_live[j]);
      bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!stays) break;
    }
    g_live[i] = g_live[j];
    i = j;
  }
}

void start_recording() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(record_block, forget_block) != 0;
  if (!installed) return;
  std::memset(g_live, 0, sizeof g_live);
  g_live_count = 0;
  g_table_full = false;
  g_recording = true;
}

void stop_recording(bool ended_on_purpose) {
  g_recording = false;
  if (!ended_on_purpose) return;
  if (g_table_full) {
    std::fprintf(stderr, "fuzz harness: too many blocks to track; a leak report may follow\n");
  }
  for (uintptr_t block : g_live) {
    if (block != 0) __lsan_ignore_object(reinterpret_cast<const void*>(block));
  }
}
#else
void start_recording() {}
void stop_recording(bool) {}
#endif

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

}  // namespace

void begin_input() {
  static const bool once = [] {
    TK_SetPrintHook(nullptr, 1);
    platform::set_exit_hook(unwind_to_target);
    platform::set_allocation_limit(kAllocationLimit);
    return true;
  }();
  (void)once;
  ClearError();
  start_recording();
}

void end_input(bool ended_on_purpose) {
  stop_recording(ended_on_purpose);
}

MemFilePtr make_mem_file(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return nullptr;
  auto* file = static_cast<MemFile*>(std::malloc(sizeof(MemFile) + size));
  if (file == nullptr) return nullptr;
  file->base = reinterpret_cast<uint8_t*>(file + 1);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(size);
  file->remaining = file->size;
  std::memcpy(file->base, data, size);
  return MemFilePtr(file);
}

void read_picture(PictureReader reader, const uint8_t* data, size_t size,
                  std::initializer_list<int32_t> failure_codes) {
  run_input([&] {
    MemFilePtr file = make_mem_file(data, size);
    if (!file) return;
    Image32 image = {};
    if (reader(&image, file.get()) != 0) {
      require(image.width >= 0 && image.height >= 0, "a loaded picture has a size");
      const size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
      require(image.pixels != nullptr || bytes == 0, "a loaded picture has its pixel array");
      if (image.pixels != nullptr) require_addressable(image.pixels, bytes);
      std::free(image.pixels);
    } else {
      require(image.pixels == nullptr, "a failed read leaves no pixel array");
      bool known = false;
      for (int32_t code : failure_codes)
        known = known || gErrorCode == code;
      require(known, "a failed read sets one of the reader's error codes");
    }
  });
}

namespace {

bool out_of_memory(const std::string& text) {
  return text.find("Out of memory") != std::string::npos ||
         text.find("Out of Memory") != std::string::npos;
}

// One reading of the rows in `order`, held against the whole picture (null when it failed, with
// `whole_text` its message).
void read_rows_in_order(const std::string& path, int32_t order, const Image32* whole,
                        const std::string& whole_text) {
  ClearError();
  ImageRows* rows = OpenImageRowsInOrder(path.c_str(), order);
  bool good = rows != nullptr;
  if (rows != nullptr) {
    size_t row_bytes = static_cast<size_t>(ImageRowsWidth(rows)) * 4;
    void* row = std::malloc(row_bytes == 0 ? 1 : row_bytes);
    for (int32_t r = NextImageRow(rows); good && r >= 0; r = NextImageRow(rows)) {
      good = ReadImageRow(rows, static_cast<uint8_t*>(row)) == 1;
      if (good && whole != nullptr) {
        require(
            std::memcmp(row, whole->pixels + static_cast<size_t>(r) * row_bytes, row_bytes) == 0,
            "a row read row by row is the whole picture's row");
      }
    }
    std::free(row);
    good = FinishImageRows(rows) == 1 && good;
    CloseImageRows(rows);
  }
  if (out_of_memory(whole_text) || out_of_memory(gErrorText)) return;
  require(good == (whole != nullptr), "rows and the whole picture read the same file alike");
  require(good || whole_text == gErrorText, "rows fail as the whole picture fails");
}

}  // namespace

void read_rows_both_ways(const char* extension, const uint8_t* data, size_t size) {
  run_input([&] {
    clear_scratch_dir();
    std::string path = write_scratch_file(
        std::string("in") + extension, std::string_view(reinterpret_cast<const char*>(data), size));
    ClearError();
    Image32* whole = LoadImage32(path.c_str());
    std::string whole_text = gErrorText;
    // A picture too large for the allocation limit has no whole picture to hold the rows against,
    // and reading gigapixels of fill row by row would only cost time.
    if (whole != nullptr || !out_of_memory(whole_text)) {
      for (int32_t order : {IMAGE_ROWS_TOP_FIRST, IMAGE_ROWS_BOTTOM_FIRST})
        read_rows_in_order(path, order, whole, whole_text);
    }
    FreeImage32(whole);
  });
}

std::string png_with_crcs_fixed(std::string_view png) {
  std::string fixed(png);
  if (fixed.size() % 8 == 0) return fixed;
  auto* bytes = reinterpret_cast<uint8_t*>(fixed.data());
  constexpr size_t kSignature = 8;
  constexpr size_t kFraming = 12;  // length, type, and the CRC behind the data
  constexpr uint32_t kLongestChunk = 0x7FFFFFFF;
  for (size_t at = kSignature; at <= fixed.size() && fixed.size() - at >= kFraming;) {
    const uint32_t length = detail::load_u32be(bytes + at);
    if (length > kLongestChunk || fixed.size() - at - kFraming < length) break;
    const uLong crc = crc32(0, bytes + at + 4, static_cast<uInt>(length) + 4);
    detail::store_u32be(bytes + at + 8 + length, static_cast<uint32_t>(crc));
    at += kFraming + length;
  }
  return fixed;
}

std::vector<std::string_view> split_input(const uint8_t* data, size_t size, char separator,
                                          size_t max_parts) {
  std::vector<std::string_view> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (parts.size() + 1 < max_parts) {
    size_t at = rest.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  parts.push_back(rest);
  return parts;
}

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsio-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz harness: mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  static const bool registered = std::atexit(remove_scratch_dir) == 0;
  (void)registered;
  return dir;
}

void clear_scratch_dir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_dir(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

std::string write_scratch_file(const std::string& name, std::string_view bytes) {
  std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "the scratch file was written");
  return path;
}

InScratchDir::InScratchDir() {
  std::error_code ignored;
  saved_ = std::filesystem::current_path(ignored).string();
  std::filesystem::current_path(scratch_dir(), ignored);
}

InScratchDir::~InScratchDir() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

void require_addressable(const void* block, size_t size) {
  if (size == 0) return;
#if defined(TARSIO_FUZZ_LEAK_CHECKED)
  // The shadow memory answers for the whole block at once, where reading every byte of a large
  // picture would cost more than decoding it.
  require(__asan_region_is_poisoned(const_cast<void*>(block), size) == nullptr,
          "every byte of the block the library handed back is addressable");
#else
  // Without the sanitizer only a crash can tell: read the first and the last byte.
  const auto* bytes = static_cast<const volatile uint8_t*>(block);
  volatile uint8_t sink = bytes[0];
  sink = bytes[size - 1];
  (void)sink;
#endif
}

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace tarsio::fuzz
