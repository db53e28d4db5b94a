// Where a picture's bytes come from when it is read row by row: a file, read where the reader
// asks, or a pipe (the standard input, or a device), read once as it comes. Both are ByteStreams
// (bytes.hpp) under the one byte reader.
#ifndef TARSIO_DETAIL_STREAMS_HPP
#define TARSIO_DETAIL_STREAMS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/picture_format.hpp"

namespace tarsio::detail {

inline constexpr const char kEmptyFile[] = "File is empty";

// "<name>: <reason>", as the tool shows what the system said of a file.
std::string reason_text(const char* name, const char* reason);
// "<name>: <the system's text for error_number>"; empty for an error number of 0.
std::string system_reason_text(const char* name, int error_number);

// A pipe, read once from its start to its end. Its first bytes are kept while its reader may still
// want to go back to them: until the reader says it reads on (keep_nothing), or the pipe is copied
// into a scratch file (spool), after which it reads anywhere, as a file does.
class PipeStream final : public ByteStream {
 public:
  explicit PipeStream(int fd) : fd_(fd) {}
  ~PipeStream() override;
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  uint64_t size() const override { return size_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override;

  // The reader reads on from here only: nothing more is kept.
  void keep_nothing();

  // Copies the whole pipe (what was read so far and the rest) into a scratch file, which is read
  // from then on; the size is known after. False (errno set) when no scratch file can be made or
  // written, or the bytes read so far were not kept.
  bool spool();

 private:
  static constexpr size_t kCopyBytes = size_t{256} << 10;
  // What is kept of a pipe's start before its reader has said whether it turns round: enough for
  // any header and colour map.
  static constexpr size_t kMostKept = size_t{1} << 20;

  // One read of what the pipe has (up to `count` bytes).
  size_t pull(uint8_t* out, size_t count);

  int fd_;
  int spool_ = -1;
  uint64_t size_ = kUnknownSize;
  uint64_t consumed_ = 0;
  bool keeping_ = true;
  Buffer<uint8_t> kept_;
};

// The stream of the file a name chooses. On a failure (a file that cannot be opened, is empty or
// is a directory) `stream` is null and `reason` says why ("<shown>: <reason>").
struct OpenedStream {
  std::unique_ptr<ByteStream> stream;
  PipeStream* pipe = nullptr;  // the stream, when it is a pipe or a device, read as it comes
  std::string reason;
};
OpenedStream open_stream(const ChosenFile& chosen, const char* shown);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_STREAMS_HPP
