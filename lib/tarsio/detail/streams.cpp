// Files and pipes as the byte reader reads them.
#include "tarsio/detail/streams.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/platform.h"

namespace tarsio::detail {

namespace {

// A file read where the reader asks, from `start` on (the standard input may stand anywhere in
// a file it is given).
class FileStream final : public ByteStream {
 public:
  FileStream(int fd, uint64_t start, uint64_t size) : fd_(fd), start_(start), size_(size) {}
  ~FileStream() override { platform::close(fd_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  uint64_t size() const override { return size_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override {
    int64_t got = platform::read_at(fd_, static_cast<int64_t>(start_ + offset), out, count);
    if (got < 0) throw StreamReadError{errno};
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  uint64_t start_;
  uint64_t size_;
};

}  // namespace

std::string reason_text(const char* name, const char* reason) {
  std::string text = name != nullptr ? name : "(null)";
  text += ": ";
  text += reason;
  return text;
}

std::string system_reason_text(const char* name, int error_number) {
  if (error_number == 0) return {};
  return reason_text(name, std::strerror(error_number));
}

PipeStream::~PipeStream() {
  platform::close(fd_);
  if (spool_ >= 0) platform::close(spool_);
}

size_t PipeStream::read_at(uint64_t offset, uint8_t* out, size_t count) {
  if (spool_ >= 0) {
    int64_t got = platform::read_at(spool_, static_cast<int64_t>(offset), out, count);
    if (got < 0) throw StreamReadError{errno};
    return static_cast<size_t>(got);
  }
  if (offset < consumed_) {
    // Only what is kept can be read again; what follows it comes with the next read.
    if (!keeping_) throw StreamReadError{ESPIPE};
    size_t part = static_cast<size_t>(std::min<uint64_t>(count, consumed_ - offset));
    std::memcpy(out, kept_.data() + offset, part);
    return part;
  }
  while (consumed_ < offset) {
    // Bytes passed over still go through (and into what is kept).
    uint8_t scratch[16 << 10];
    size_t part = static_cast<size_t>(std::min<uint64_t>(offset - consumed_, sizeof scratch));
    if (pull(scratch, part) == 0) return 0;
  }
  return pull(out, count);
}

void PipeStream::keep_nothing() {
  keeping_ = false;
  kept_.release();
}

bool PipeStream::spool() {
  if (spool_ >= 0) return true;
  if (!keeping_) {
    errno = ESPIPE;
    return false;
  }
  int fd = platform::open_scratch_file();
  if (fd < 0) return false;
  Descriptor owner(fd);
  if (consumed_ != 0 && platform::write_fully(fd, kept_.data(), consumed_) < 0) return false;
  Buffer<uint8_t> block;
  block.allocate_or_throw(kCopyBytes);
  uint64_t total = consumed_;
  for (;;) {
    int64_t got = platform::read_fully(fd_, block.data(), kCopyBytes);
    if (got < 0) return false;
    if (got == 0) break;
    if (platform::write_fully(fd, block.data(), static_cast<size_t>(got)) < 0) return false;
    total += static_cast<uint64_t>(got);
  }
  keep_nothing();
  spool_ = fd;
  owner.release();
  size_ = total;
  return true;
}

// The reader asks again for more, so a writer that sends a little at a time is never waited for
// longer than needed.
size_t PipeStream::pull(uint8_t* out, size_t count) {
  auto part = static_cast<unsigned>(std::min<size_t>(count, size_t{1} << 30));
  int got = platform::read(fd_, out, part);
  if (got < 0) throw StreamReadError{errno};
  if (got == 0) {
    size_ = consumed_;
    return 0;
  }
  auto length = static_cast<size_t>(got);
  if (keeping_) {
    if (consumed_ + length > kMostKept) {
      keep_nothing();
    } else {
      kept_.reserve_or_throw(std::max(kMostKept / 4, static_cast<size_t>(consumed_) + length),
                             static_cast<size_t>(consumed_));
      std::memcpy(kept_.data() + consumed_, out, length);
    }
  }
  consumed_ += length;
  return length;
}

OpenedStream open_stream(const ChosenFile& chosen, const char* shown) {
  OpenedStream opened;
  int fd = chosen.standard
               ? platform::standard_input()
               : platform::open(chosen.file, platform::kOpenBinary | platform::kOpenReadOnly, 0);
  if (fd < 0) {
    opened.reason = system_reason_text(shown, errno);
    return opened;
  }
  Descriptor owner(fd);
  platform::FileKind kind = platform::file_kind(fd);
  if (kind == platform::FileKind::kDirectory) {
    opened.reason = system_reason_text(shown, EISDIR);
    return opened;
  }
  if (kind == platform::FileKind::kRegular) {
    int64_t start = chosen.standard ? std::max<int64_t>(platform::tell(fd), 0) : 0;
    int64_t length = platform::filelength(fd);
    if (length < 0) {
      opened.reason = system_reason_text(shown, errno);
      return opened;
    }
    if (length <= start) {
      opened.reason = reason_text(shown, kEmptyFile);
      return opened;
    }
    opened.stream = std::make_unique<FileStream>(fd, static_cast<uint64_t>(start),
                                                 static_cast<uint64_t>(length - start));
    owner.release();
    return opened;
  }
  // A pipe (the standard input, or one given by its name) or a device: read as it comes.
  auto pipe = std::make_unique<PipeStream>(fd);
  owner.release();
  opened.pipe = pipe.get();
  opened.stream = std::move(pipe);
  return opened;
}

}  // namespace tarsio::detail
