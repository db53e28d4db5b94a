// The parts of the platform layer that are the same on every system.
#include "tarsio/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarsio::platform {
namespace {

ExitHook g_exit_hook = nullptr;
size_t g_allocation_limit = 0;

// Temporaries of ReplacementFile not yet renamed or removed, and the old files a group commit has
// set aside (each with the name it goes back to if the commit does not complete). A signal handler
// walks the table, so it is plain storage: chunks of slots that are only ever added, each slot's
// texts in place before it is marked in use. Changes are made under a lock, which the handler
// never takes.
constexpr size_t kSlotsPerChunk = 256;
struct TemporarySlot {
  std::atomic<bool> used{false};
  char* path = nullptr;      // the file to remove, or to put back
  char* put_back = nullptr;  // where a set-aside old file goes back; null for a temporary
};
struct TemporaryChunk {
  TemporarySlot slots[kSlotsPerChunk];
  std::atomic<TemporaryChunk*> next{nullptr};
};
TemporaryChunk g_first_chunk;
std::mutex g_temporaries_lock;
// For the owners, under the lock (the handler never reads them): the slots free for reuse, the
// end of the slots ever used, and the slots in use by path. A set of outputs may list thousands
// of temporaries, and each is listed and unlisted once or twice, so neither is a walk of the
// table. When memory is short the index may lack a slot (it is then found by a walk) and a freed
// slot may be lost for reuse.
std::vector<TemporarySlot*> g_free_slots;
TemporaryChunk* g_last_chunk = &g_first_chunk;
size_t g_slots_used_in_last = 0;
std::unordered_multimap<std::string, TemporarySlot*> g_slots_by_path;
bool g_index_complete = true;

char* copy_of(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// A slot not in use (under the lock), or null when memory is short.
TemporarySlot* free_slot() {
  if (!g_free_slots.empty()) {
    TemporarySlot* slot = g_free_slots.back();
    g_free_slots.pop_back();
    return slot;
  }
  if (g_slots_used_in_last == kSlotsPerChunk) {
    auto* next = new (std::nothrow) TemporaryChunk;
    if (next == nullptr) return nullptr;
    g_last_chunk->next.store(next);
    g_last_chunk = next;
    g_slots_used_in_last = 0;
  }
  return &g_last_chunk->slots[g_slots_used_in_last++];
}

void list(const char* path, const char* put_back) {
  std::lock_guard<std::mutex> guard(g_temporaries_lock);
  TemporarySlot* slot = free_slot();
  if (slot == nullptr) return;  // not listed; its owner still removes it on every ordinary way out
  char* path_copy = copy_of(path);
  char* put_back_copy = put_back != nullptr ? copy_of(put_back) : nullptr;
  if (path_copy == nullptr || (put_back != nullptr && put_back_copy == nullptr)) {
    std::free(path_copy);
    std::free(put_back_copy);
    try {
      g_free_slots.push_back(slot);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  std::free(slot->path);
  std::free(slot->put_back);
  slot->path = path_copy;
  slot->put_back = put_back_copy;
  try {
    g_slots_by_path.emplace(path, slot);
  } catch (const std::bad_alloc&) {
    g_index_complete = false;
  }
  slot->used.store(true);
}

}  // namespace

void list_temporary(const char* path) {
  list(path, nullptr);
}

void list_set_aside(const char* path, const char* put_back) {
  list(path, put_back);
}

void unlist_temporary(const char* path) {
  std::lock_guard<std::mutex> guard(g_temporaries_lock);
  auto release = [](TemporarySlot& slot) {
    slot.used.store(false);
    try {
      g_free_slots.push_back(&slot);
    } catch (const std::bad_alloc&) {
    }
  };
  if (g_index_complete) {
    try {
      auto [first, end] = g_slots_by_path.equal_range(path);
      for (auto at = first; at != end; ++at) {
        // An entry left behind by a walk may stand for a slot reused since.
        TemporarySlot& slot = *at->second;
        if (slot.used.load() && std::strcmp(slot.path, path) == 0) release(slot);
      }
      g_slots_by_path.erase(first, end);
      return;
    } catch (const std::bad_alloc&) {
      // The key could not be made: the table is walked.
    }
  }
  for (TemporaryChunk* chunk = &g_first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
    for (TemporarySlot& slot : chunk->slots) {
      if (slot.used.load() && std::strcmp(slot.path, path) == 0) release(slot);
    }
  }
  try {
    g_slots_by_path.erase(path);
  } catch (const std::bad_alloc&) {
  }
}

void remove_listed_temporaries() {
  // Old files set aside go back first (over the new file that replaced them, if any), then the
  // temporaries go. Only calls a signal handler may make.
  for (bool set_aside : {true, false}) {
    for (TemporaryChunk* chunk = &g_first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
      for (TemporarySlot& slot : chunk->slots) {
        if (!slot.used.load() || (slot.put_back != nullptr) != set_aside) continue;
        if (set_aside) {
          std::rename(slot.path, slot.put_back);
        } else {
          std::remove(slot.path);
        }
        slot.used.store(false);
      }
    }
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
  if (!temporary_.empty() && mode_ != kModeAsMade) set_file_mode(fd_, mode_);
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

bool ReplacementFile::close_pending() {
  if (fd_ < 0) return false;
  if (!temporary_.empty() && mode_ != kModeAsMade) set_file_mode(fd_, mode_);
  int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    abandon();
    return false;
  }
  pending_ = !temporary_.empty();
  return true;
}

namespace {

bool exists(const std::string& path) {
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) return errno != ENOENT;
  std::fclose(probe);
  return true;
}

}  // namespace

bool commit_all(ReplacementFile* const* files, size_t count, size_t* failed) {
  struct Step {
    size_t index;
    ReplacementFile* file;
    std::string aside;    // the old file set aside, if there was one
    bool placed = false;  // the new file has its name
  };
  std::vector<Step> steps;
  for (size_t i = 0; i < count; ++i) {
    if (files[i]->pending_) steps.push_back({i, files[i], {}});
  }
  auto undo = [&](int saved) {
    for (Step& step : steps) {
      const std::string& target = step.file->target_;
      if (step.placed) {
        if (step.aside.empty()) std::remove(target.c_str());
        unlist_temporary(target.c_str());
      }
      if (!step.aside.empty()) {
        replace_file(step.aside, target);
        unlist_temporary(step.aside.c_str());
      }
      step.file->pending_ = false;
      step.file->abandon();
    }
    errno = saved;
    return false;
  };
  for (Step& step : steps) {
    ReplacementFile& file = *step.file;
    if (failed != nullptr) *failed = step.index;
    if (exists(file.target_)) {
      std::string aside = file.temporary_ + ".old";
      list_set_aside(aside.c_str(), file.target_.c_str());
      if (!replace_file(file.target_, aside)) {
        int saved = errno;
        unlist_temporary(aside.c_str());
        return undo(saved);
      }
      step.aside = aside;
    }
    // Until every file has its name, a new file that had no old one is removed by a signal.
    if (step.aside.empty()) list_temporary(file.target_.c_str());
    if (!replace_file(file.temporary_, file.target_)) {
      int saved = errno;
      if (step.aside.empty()) unlist_temporary(file.target_.c_str());
      return undo(saved);
    }
    step.placed = true;
    unlist_temporary(file.temporary_.c_str());
  }
  for (Step& step : steps) {
    if (step.aside.empty()) {
      unlist_temporary(step.file->target_.c_str());
    } else {
      std::remove(step.aside.c_str());
      unlist_temporary(step.aside.c_str());
    }
    step.file->pending_ = false;
    step.file->temporary_.clear();
  }
  return true;
}

void ReplacementFile::abandon() {
  pending_ = false;
  refusal_ = "";
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    unlist_temporary(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace tarsio::platform
