// Outputs of one picture file: the replacement file a new picture is written to, the format's
// sink, the order in which rows must come, and what every writer asks of a picture record.
//
// An output is opened in two steps: open() chooses the format and opens the file, which decides
// the order the rows must come in (once, on the file opened: a regular file takes a placed
// format's rows in any order, anything else in the order the file keeps them); start() gives the
// size and writes the header. Failures of the first step are kept and reported by the second, in
// the order a whole-picture save checks them, so a caller can open an output before it knows the
// size. create() does both, checking everything before it opens anything.
#ifndef TARSIO_DETAIL_PICTURE_OUTPUT_HPP
#define TARSIO_DETAIL_PICTURE_OUTPUT_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/imagerecords.h"
#include "tarsio/platform.h"

namespace tarsio::detail {

inline constexpr const char kUnsupportedSave[] = "Unsupported 32bit save format '%s'";
inline constexpr const char kInvalidPicture[] = "Invalid picture of %d x %d pixels";

// What every writer asks of the record it is handed: a record, a width and height not below 0,
// and pixels when there are any. False with code 6 and "No picture to save" or "Invalid picture
// of %d x %d pixels" appended.
bool picture_can_save(const Image32* image);
bool picture_can_save(const Image8* image);

// The orders in which rows come or are taken (the values of imagerows.h).
enum class RowOrder : int32_t { kAny = 0, kTopFirst = 1, kBottomFirst = 2 };

// The order in which an output of `format` takes its rows, written into a regular file or not,
// run-length coded or not.
RowOrder order_of(const PictureFormat& format, bool regular_file, bool run_length = false);

// The order an output for `chosen` would take its rows in if it were opened now, from what the
// name names; kAny for a name no writer knows.
RowOrder output_order(const ChosenFile& chosen);

// Puts a replacement file in place; the step that failed, if any (the temporary is gone then and
// the old file as it was).
std::optional<FileStep> commit(platform::ReplacementFile& file);

// For the writers that end the process when a file step fails, as the checked calls do
// (SaveImage8, WriteQIMChunks): opens a replacement for `path` or ends the process with
// CHK_open's message, and puts it in place or ends the process with the failed step's message.
// Either way an existing file of that name is left as it was.
void open_or_end(platform::ReplacementFile& file, const char* path);
void commit_or_end(platform::ReplacementFile& file, const char* path);

class PictureOutput {
 public:
  // What an output has met, in the order a whole-picture save meets it.
  enum class Status {
    kOpen,         // opened (and started, once start() succeeded)
    kUnsupported,  // no writer knows the name
    kSize,         // the format cannot record the size (or the size is below 0)
    kMemory,       // the writer's memory cannot be had
    kNotOpened,    // the file cannot be opened (system_error() says why)
    kWrite,        // a write, the close or the replacement failed
  };

  // Opens the file for the output named `name`, which chose `chosen`: nothing is reported yet,
  // whatever fails.
  // `run_length`: the output will be started with run-length coding asked, which decides the
  // order of a format whose rows then lose their places.
  void open(const ChosenFile& chosen, const char* name, bool run_length = false);
  // The order the rows must come in (kAny until the file is open).
  RowOrder order() const { return order_; }
  // Gives the size and the options, and writes the header. Returns the status: on a failure
  // other than kNotOpened its message has been appended (code 6, or 1 for memory); nothing is
  // left behind.
  Status start(int32_t width, int32_t height, const OutputOptions& options);
  // open() and start() with every check made before the file is opened.
  Status create(const ChosenFile& chosen, const char* name, int32_t width, int32_t height,
                const OutputOptions& options);

  Status status() const { return status_; }
  int32_t height() const { return height_; }
  // The row expected next by an output that takes its rows in order (-1 when all are written).
  int32_t next_row() const { return next_; }
  // Writes row `row`. False when the output takes its rows in order and this is not the next
  // one (nothing is written).
  bool put_row(int32_t row, const uint8_t* pixels);
  // Every row of `image`, in the order the file keeps them.
  void put_picture(const Image32& image);
  // True once a write has failed.
  bool failed() const;
  // Whether the format leaves the picture's alpha out (false before the sink is made).
  bool drops_alpha() const { return sink_ && sink_->drops_alpha(); }
  // Writes what is left (rows never written are zero bytes) and puts the file in place (or, not
  // `commit`, closes it under its temporary name for commit_all). Returns the step that failed, if
  // any; the temporary file is gone then and the old file untouched.
  std::optional<FileStep> finish(bool commit = true);
  // The replacement file, for commit_all of several outputs.
  platform::ReplacementFile& file() { return file_; }
  void abandon();
  // The system's error number of the step that failed (0 when it was no system call), and of
  // the write that failed.
  int system_error() const { return system_error_; }
  // What the system said of the step that failed, as "<name>: <reason>" (empty when nothing).
  std::string system_reason() const;
  int write_error() const { return output_ ? output_->error() : 0; }

 private:
  // The checks of start() that need no file.
  Status check(int32_t width, int32_t height, const OutputOptions& options);
  Status open_file();
  Status make_sink(int32_t width, int32_t height, const OutputOptions& options);

  std::string name_;  // as given ("(null)" for none)
  ChosenFile chosen_;
  platform::ReplacementFile file_;
  bool file_open_ = false;
  Status status_ = Status::kOpen;
  Buffer<uint8_t> buffer_;
  std::unique_ptr<FileOutput> output_;
  std::unique_ptr<RowSink> sink_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  RowOrder order_ = RowOrder::kAny;
  bool regular_ = false;  // the file opened is a regular file
  int32_t next_ = 0;
  int system_error_ = 0;
  std::string refusal_;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_PICTURE_OUTPUT_HPP
