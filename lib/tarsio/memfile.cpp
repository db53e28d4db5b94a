// The memory file: a whole file in one block, read or mapped, with a read position.
#include "tarsio/memfile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/platform.h"
#include "tarsio/tfs_env.h"

namespace {

// A MemFile is one block, the record followed directly by the data, as callers may build one
// themselves and release it with FreeMemFile. LoadMemFile maps large files instead of reading them,
// with the record placed in front of the mapped bytes; those MemFiles are listed here, so that
// FreeMemFile knows which to unmap and frees every other one.
struct MappedMemFiles {
  std::mutex lock;
  std::vector<std::pair<const MemFile*, size_t>> files;  // the MemFile and its mapped file bytes

  void add(const MemFile* file, size_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    files.emplace_back(file, bytes);
  }
  // The mapped size of `file`, taken off the list; 0 when it is not a mapping.
  size_t take(const MemFile* file) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (it->first == file) {
        size_t bytes = it->second;
        files.erase(it);
        return bytes;
      }
    }
    return 0;
  }
};

MappedMemFiles& mapped_mem_files() {
  static MappedMemFiles* files = new MappedMemFiles;  // never destroyed: usable until the very end
  return *files;
}

// Smaller files are read: for them a copy costs less than setting up a mapping.
constexpr size_t kMapFileBytes = size_t{256} << 10;

using MemFilePtr = std::unique_ptr<MemFile, tarsio::detail::ReleasedBy<FreeMemFile>>;

}  // namespace

extern "C" {

MemFile* LoadMemFile(const char* path) {
  namespace platform = tarsio::platform;
  int fd = platform::open(path, platform::kOpenBinary | platform::kOpenReadOnly,
                          platform::kPermReadWrite);
  if (fd < 0) return nullptr;
  tarsio::detail::Descriptor closer(fd);
  // The size field is 32 bits: a longer file is refused rather than cut short.
  int64_t length = TFS_FileLength(fd);
  if (length <= 0 || length > std::numeric_limits<int32_t>::max()) return nullptr;
  auto size = static_cast<size_t>(length);
  MemFile* file = nullptr;
  bool mapped = false;
  if (size >= kMapFileBytes) {
    file = static_cast<MemFile*>(platform::map_file_after_lead(fd, size, sizeof(MemFile)));
    mapped = file != nullptr;
    if (mapped) mapped_mem_files().add(file, size);
  }
  if (file == nullptr) {
    file = static_cast<MemFile*>(platform::allocate(sizeof(MemFile) + size));
    if (file == nullptr) return nullptr;
  }
  MemFilePtr owner(file);
  std::memset(file, 0, sizeof(MemFile));
  file->base = reinterpret_cast<uint8_t*>(file + 1);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(length);
  file->remaining = file->size;
  // One read may bring less than asked; a file that ends early or fails is not taken half-read.
  if (!mapped && platform::read_fully(fd, file->base, size) != length) {
    return nullptr;
  }
  return owner.release();
}

void FreeMemFile(MemFile* file) {
  if (file == nullptr) return;
  if (size_t mapped_bytes = mapped_mem_files().take(file); mapped_bytes != 0) {
    tarsio::platform::unmap_file_after_lead(file, mapped_bytes, sizeof(MemFile));
  } else {
    std::free(file);
  }
}

int32_t MemRead(MemFile* file, void* destination, int32_t count) {
  if (count <= 0) return 0;
  size_t copied = std::min(static_cast<size_t>(count), tarsio::detail::mem_available(*file));
  if (copied == 0) return 0;
  std::memcpy(destination, tarsio::detail::mem_position(*file), copied);
  tarsio::detail::mem_advance(*file, copied);
  return static_cast<int32_t>(copied);
}

int32_t MemSeek(MemFile* file, int32_t offset, int32_t origin) {
  int64_t size = file->size;
  int64_t position = size - file->remaining;
  switch (origin) {
    case 0:
      position = offset;
      break;
    case 1:
      position += offset;
      break;
    case 2:
      position = size + offset;
      break;
    default:
      return static_cast<int32_t>(position);
  }
  // Both the position and remaining (size - position) must stay within 32 bits.
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  position = std::clamp(position, std::max(size - kMax, kMin), std::min(kMax, size - kMin));
  file->remaining = static_cast<int32_t>(size - position);
  // Outside the data the cursor is only a record of the position, never read through; it is
  // formed as an address number so that no pointer is made to point outside its block.
  file->cursor = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(file->base) +
                                            static_cast<uintptr_t>(position));
  return static_cast<int32_t>(position);
}

int MemGetc(MemFile* file) {
  if (tarsio::detail::mem_available(*file) == 0) return -1;
  int byte = *tarsio::detail::mem_position(*file);
  tarsio::detail::mem_advance(*file, 1);
  return byte;
}

}  // extern "C"
