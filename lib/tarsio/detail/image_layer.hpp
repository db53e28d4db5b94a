// The image layer's own links (readgfx.cpp, imagerows.cpp): the formats by extension, and an
// output file of one format being written row by row.
#ifndef TARSIO_DETAIL_IMAGE_LAYER_HPP
#define TARSIO_DETAIL_IMAGE_LAYER_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// A picture format's reader: the whole-picture reader LoadImage32 calls, and its row source.
struct FormatReader {
  const char* extension;
  int (*read)(Image32* image, MemFile* file);
  SourceOpener open;
};

// A picture format's writer. `bottom_up` when the file keeps the picture's last row first.
struct FormatWriter {
  const char* extension;
  SizeCheck can_hold;
  SinkMaker make_sink;
  bool bottom_up;
};

// The entry for the extension of `path` (compared without regard to case), or null.
const FormatReader* find_reader(const char* path);
const FormatWriter* find_writer(const char* path);

// Whether two extensions are the same without regard to case.
bool same_extension(const char* a, const char* b);

// Puts a replacement file in place; the step that failed, if any (the temporary is gone then and
// the old file as it was).
std::optional<FileStep> commit(platform::ReplacementFile& file);

// For the writers that end the process when a file step fails, as the checked calls do
// (SaveImage32, SaveImage8, WriteQIMChunks): opens a replacement for `path` or ends the process
// with CHK_open's message, and puts it in place or ends the process with the failed step's message.
// Either way an existing file of that name is left as it was.
void open_or_end(platform::ReplacementFile& file, const char* path);
void commit_or_end(platform::ReplacementFile& file, const char* path);

// An output file of one format being written row by row, replacing its name only when complete.
class PictureOutput {
 public:
  enum class Opened { kOpen, kRefused, kNotOpened };
  // kRefused: no writer for the extension, or a size the format cannot record (code 6, message
  // appended); kNotOpened: the file cannot be opened (nothing reported). Nothing is left behind
  // either way. `in_file_order` promises rows in the order the file keeps them (see bottom_up()),
  // so that a device or a pipe can be written as they come; otherwise such an output is held in
  // memory until finish().
  Opened open(const char* path, int32_t width, int32_t height, bool in_file_order);
  int32_t height() const { return height_; }
  void put_row(int32_t row, const uint8_t* pixels);
  // Every row of `image`, in the order the file keeps them.
  void put_picture(const Image32& image);
  // True once a write has failed.
  bool failed() const;
  // Writes what is left and puts the file in place. Returns the step that failed, if any; the
  // temporary file is gone then and the old file untouched.
  std::optional<FileStep> finish();
  void abandon();

 private:
  platform::ReplacementFile file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_bytes_ = 0;
  std::unique_ptr<FileOutput> output_;
  std::unique_ptr<RowSink> sink_;
  int32_t height_ = 0;
  bool bottom_up_ = false;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_IMAGE_LAYER_HPP
