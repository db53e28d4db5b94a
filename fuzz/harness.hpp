// What every fuzz target shares: running one input so that the library's intended process ends
// come back to the target instead of ending the fuzzer, memory files made from the input, and a
// private directory for the targets whose reader takes a file name.
//
// The targets define LLVMFuzzerTestOneInput. Built with -fsanitize=fuzzer they are libFuzzer
// programs; in every other build they are linked with replay_main.cpp, which feeds them the
// committed corpus and regression inputs, so a fixed finding stays fixed.
#ifndef TARSIO_FUZZ_HARNESS_HPP
#define TARSIO_FUZZ_HARNESS_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarsio/imagerecords.h"
#include "tarsio/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tarsio::fuzz {

// Any single allocation through the library's allocator above this fails as the system would
// fail it, so a header that announces gigabytes takes the out-of-memory path instead of taking
// the fuzzer's memory. 16 MiB (four million pixels) is far more than an input of a few kilobytes
// can describe except as fill; with 256 MiB a picture reader spent its time clearing pages for
// pictures that large and ran about 40 inputs a second instead of 2600, while the checks on
// sizes, overflow and bounds are exercised the same at any limit.
inline constexpr size_t kAllocationLimit = size_t{16} << 20;

// Thrown by the exit hook: the library ended the process on purpose (a checked wrapper, an
// assertion, a fatal message). That is its designed answer to the input, not a finding.
struct IntendedEnd {
  int code;
};

// Starts and finishes one input; run_input wraps them round the target's body.
void begin_input();
void end_input(bool ended_on_purpose);

// Runs `body` as one input: no output, the error state cleared, the allocation limit set, and an
// intended end of the process unwound back to here. Returns the exit code of an intended end, or
// -1 when the body returned normally.
template <typename Body>
int run_input(Body&& body) {
  begin_input();
  int code = -1;
  try {
    body();
  } catch (const IntendedEnd& end) {
    code = end.code;
  }
  end_input(code >= 0);
  return code;
}

struct MemFileFree {
  void operator()(MemFile* file) const { FreeMemFile(file); }
};
using MemFilePtr = std::unique_ptr<MemFile, MemFileFree>;

// A memory file holding `size` bytes, laid out as LoadMemFile lays one out (one block, header
// first, exactly `size` data bytes behind it so that any read past the end is caught). Null for
// an empty input, which LoadMemFile never hands to a reader.
MemFilePtr make_mem_file(const uint8_t* data, size_t size);

// One picture reader on a memory file holding the input, with what every reader promises: on
// success a size not below 0 and a pixel array of width * height * 4 bytes (which may be absent
// only for a picture without pixels); on failure no pixel array, and an error code that is one of
// `failure_codes` (TK_ERR_NONE among them only for a reader that may fail silently).
using PictureReader = int (*)(Image32* image, MemFile* file);
void read_picture(PictureReader reader, const uint8_t* data, size_t size,
                  std::initializer_list<int32_t> failure_codes);

// The input as a file named in.<extension> read row by row, in both orders (top row first, bottom
// row first: one of them turns the rows round, through marks or a scratch file), beside the whole
// picture LoadImage32 reads: every row read must be the whole picture's row, and each way must
// succeed or fail as the whole picture does, with the same message (unless memory ran out).
void read_rows_both_ways(const char* extension, const uint8_t* data, size_t size);

// The PNG targets' input with the CRC of every complete chunk made right (zlib's crc32 over the
// chunk's type and data), so that a mutated picture reaches the code behind the chunk check
// instead of stopping at "PNG chunk is damaged". The chunks are walked by their lengths from the
// end of the 8-byte signature (whatever those bytes hold); a chunk that runs past the end of the
// input or announces more than PNG's 2^31 - 1 bytes, and all that follows it, stays as it is.
// One input in eight, those whose length is a multiple of 8, comes back unchanged, so that the
// refusals of damaged chunks are fuzzed too.
std::string png_with_crcs_fixed(std::string_view png);

// Splits the input at `separator` into at most `max_parts` parts; the last part keeps any further
// separators.
std::vector<std::string_view> split_input(const uint8_t* data, size_t size, char separator,
                                          size_t max_parts);

// A directory of this process's own below the temporary directory, made on first use and removed
// when the process exits normally. Targets empty it at the start of each input.
const std::string& scratch_dir();
void clear_scratch_dir();
// Writes `bytes` to `name` inside the scratch directory and returns the file's full path.
std::string write_scratch_file(const std::string& name, std::string_view bytes);

// Changes into the scratch directory for the lifetime of the object (for inputs whose files name
// each other by relative names).
class InScratchDir {
 public:
  InScratchDir();
  ~InScratchDir();
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

 private:
  std::string saved_;
};

// Checks that all `size` bytes at `block`, a buffer the library handed back, really belong to it
// (under AddressSanitizer through its shadow memory, elsewhere by reading the first and last).
void require_addressable(const void* block, size_t size);

// A check of a property every input must keep. A broken one aborts: libFuzzer reports it with the
// input, and the replay test fails.
void require(bool holds, const char* what);

}  // namespace tarsio::fuzz

#endif  // TARSIO_FUZZ_HARNESS_HPP
