// The image layer's own links (readgfx.cpp, imagerows.cpp, the writers): outputs of one format
// written row by row, and the texts every reader and writer by name shares.
#ifndef TARSIO_DETAIL_IMAGE_LAYER_HPP
#define TARSIO_DETAIL_IMAGE_LAYER_HPP

#include <cstdint>
#include <memory>
#include <optional>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/formats.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/platform.h"
#include "tarsio/readgfx.h"

namespace tarsio::detail {

inline constexpr const char kTroubleReading[] = "Trouble reading file '%s'";
inline constexpr const char kUnsupportedType[] = "Unsupported file type '%s'";
inline constexpr const char kUnsupportedSave[] = "Unsupported 32bit save format '%s'";
inline constexpr const char kInvalidPicture[] = "Invalid picture of %d x %d pixels";

// The orders in which rows come or are taken (the values of imagerows.h).
enum class RowOrder : int32_t { kAny = 0, kTopFirst = 1, kBottomFirst = 2 };

// Puts a replacement file in place; the step that failed, if any (the temporary is gone then and
// the old file as it was).
std::optional<FileStep> commit(platform::ReplacementFile& file);

// For the writers that end the process when a file step fails, as the checked calls do
// (SaveImage32, SaveImage8, WriteQIMChunks): opens a replacement for `path` or ends the process
// with CHK_open's message, and puts it in place or ends the process with the failed step's message.
// Either way an existing file of that name is left as it was.
void open_or_end(platform::ReplacementFile& file, const char* path);
void commit_or_end(platform::ReplacementFile& file, const char* path);

// The order in which an output named `name` will take its rows: in any order when its format
// places them in a regular file, otherwise in the order its file keeps them (a pipe, a device,
// the standard output, a compressed stream). kAny too for a name no writer knows.
RowOrder output_order(const char* name);

// An output file of one format being written row by row, replacing its name only when complete.
class PictureOutput {
 public:
  enum class Opened { kOpen, kRefused, kNotOpened };
  // kRefused: no writer for the name, a size the format cannot record, or memory for the writer
  // refused (code 6 or 1, message appended); kNotOpened: the file cannot be opened (nothing
  // reported; system_error() says why). Nothing is left behind either way.
  Opened open(const char* name, int32_t width, int32_t height, const OutputOptions& options);
  int32_t height() const { return height_; }
  // Whether the format leaves the picture's alpha out (false before open succeeded).
  bool drops_alpha() const { return sink_ && sink_->drops_alpha(); }
  RowOrder order() const { return order_; }
  // The row expected next by an output that takes its rows in order (-1 when all are written).
  int32_t next_row() const { return next_; }
  // Writes row `row`. False when the output takes its rows in order and this is not the next
  // one (nothing is written).
  bool put_row(int32_t row, const uint8_t* pixels);
  // Every row of `image`, in the order the file keeps them.
  void put_picture(const Image32& image);
  // True once a write has failed.
  bool failed() const;
  // Writes what is left (rows never written are zero bytes) and puts the file in place. Returns
  // the step that failed, if any; the temporary file is gone then and the old file untouched.
  std::optional<FileStep> finish();
  void abandon();
  // The system's error number of the step that failed (0 when it was no system call), and of
  // the write that failed.
  int system_error() const { return system_error_; }
  int write_error() const { return output_ ? output_->error() : 0; }

 private:
  platform::ReplacementFile file_;
  Buffer<uint8_t> buffer_;
  std::unique_ptr<FileOutput> output_;
  std::unique_ptr<RowSink> sink_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool bottom_up_ = false;
  RowOrder order_ = RowOrder::kAny;
  int32_t next_ = 0;
  int system_error_ = 0;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_IMAGE_LAYER_HPP
