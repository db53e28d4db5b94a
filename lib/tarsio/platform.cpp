// The parts of the platform layer that are the same on every system.
#include "tarsio/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarsio::platform {
namespace {

ExitHook g_exit_hook = nullptr;
size_t g_allocation_limit = 0;

// Temporaries of ReplacementFile not yet renamed or removed. Plain storage, so that a signal
// handler may read it.
constexpr size_t kListedTemporaries = 8;
constexpr size_t kTemporaryPathBytes = 4096;
char g_temporaries[kListedTemporaries][kTemporaryPathBytes];

}  // namespace

void list_temporary(const char* path) {
  size_t length = std::strlen(path);
  if (length >= kTemporaryPathBytes) return;
  for (auto& slot : g_temporaries) {
    if (slot[0] == '\0') {
      std::memcpy(slot, path, length + 1);
      return;
    }
  }
}

void unlist_temporary(const char* path) {
  for (auto& slot : g_temporaries) {
    if (std::strcmp(slot, path) == 0) slot[0] = '\0';
  }
}

void remove_listed_temporaries() {
  for (auto& slot : g_temporaries) {
    if (slot[0] != '\0') std::remove(slot);
    slot[0] = '\0';
  }
}

void exit_process(int code) {
  remove_listed_temporaries();
  if (g_exit_hook != nullptr) g_exit_hook(code);
  std::exit(code);
}

ExitHook set_exit_hook(ExitHook hook) {
  ExitHook previous = g_exit_hook;
  g_exit_hook = hook;
  return previous;
}

// Blocks from this size on are pixel arrays and whole files; they get the large-page hint.
constexpr size_t kLargeBlockBytes = size_t{4} << 20;

void* allocate(size_t size) {
  if (!allocation_allowed(size)) return nullptr;
  // malloc(0) may return null; a zero-byte request is not a failure, so always ask for one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr && size >= kLargeBlockBytes) advise_large_block(block, size);
  return block;
}

void* allocate_zeroed(size_t size) {
  if (!allocation_allowed(size)) return nullptr;
  void* block = std::calloc(size == 0 ? 1 : size, 1);
  if (block != nullptr && size >= kLargeBlockBytes) advise_large_block(block, size);
  return block;
}

void* reallocate(void* block, size_t size) {
  if (!allocation_allowed(size)) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

bool allocation_allowed(size_t size) {
  return g_allocation_limit == 0 || size <= g_allocation_limit;
}

size_t set_allocation_limit(size_t limit) {
  size_t previous = g_allocation_limit;
  g_allocation_limit = limit;
  return previous;
}

unsigned usable_cores() {
  if (const char* wanted = std::getenv("TARSIO_CORES")) {
    char* end = nullptr;
    long value = std::strtol(wanted, &end, 10);
    if (end != wanted && *end == '\0' && value >= 1 && value <= 1024) {
      return static_cast<unsigned>(value);
    }
  }
  unsigned cores = affinity_cores();
  return cores != 0 ? cores : 1;
}

int64_t read_fully(int fd, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t left = count - done;
    unsigned chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
    int got = read(fd, out + done, chunk);
    if (got < 0) return done == 0 ? -1 : static_cast<int64_t>(done);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t write_fully(int fd, const void* buffer, size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t left = count - done;
    unsigned chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
    int put = write(fd, in + done, chunk);
    if (put < 0) return -1;
    if (put == 0) {
      errno = ENOSPC;  // no progress: the device is full or refuses more
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
}

char* fgets_text(char* buffer, int size, FILE* stream) {
  if (std::fgets(buffer, size, stream) == nullptr) return nullptr;
  size_t len = std::strlen(buffer);
  if (len >= 2 && buffer[len - 2] == '\r' && buffer[len - 1] == '\n') {
    buffer[len - 2] = '\n';
    buffer[len - 1] = '\0';
  } else if (len >= 1 && buffer[len - 1] == '\r') {
    // The piece ended on a carriage return; if a line feed follows, the pair is one line end.
    int next = std::fgetc(stream);
    if (next == '\n') {
      buffer[len - 1] = '\n';
    } else if (next != EOF) {
      std::ungetc(next, stream);
    }
  }
  return buffer;
}

}  // namespace tarsio::platform

// ---- Environment (used by the environment expansion) ----
namespace tarsio::platform {

const char* getenv(const char* name) {
  return std::getenv(name);
}

}  // namespace tarsio::platform

// ---- Output that replaces a file only when complete: what is the same on every system ----
namespace tarsio::platform {

ReplacementFile::Failure ReplacementFile::commit() {
  if (fd_ < 0) return Failure::kNone;
  if (!temporary_.empty()) set_file_mode(fd_, mode_);
  int closed = close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return closed == 0 ? Failure::kNone : Failure::kClose;
  Failure failure = Failure::kNone;
  if (closed != 0) {
    failure = Failure::kClose;
  } else if (!replace_file(temporary_, target_)) {
    failure = Failure::kReplace;
  }
  if (failure != Failure::kNone) std::remove(temporary_.c_str());
  unlist_temporary(temporary_.c_str());
  temporary_.clear();
  return failure;
}

void ReplacementFile::abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    unlist_temporary(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace tarsio::platform
