// The picture formats by extension, and pictures read and written row by row.
#include "tarsio/imagerows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/formats.hpp"
#include "tarsio/detail/image_layer.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/error.h"
#include "tarsio/pcx.h"
#include "tarsio/pic.h"
#include "tarsio/platform.h"
#include "tarsio/psd.h"
#include "tarsio/readqim.h"
#include "tarsio/tfs_path.h"
#include "tarsio/tga.h"

namespace tarsio::detail {
namespace {

// The readers by extension, in the order they are tried.
constexpr FormatReader kReaders[] = {
    {".psd", loadPhotoshop, open_psd_rows}, {".tga", ReadTGA, open_tga_rows},
    {".pic", ReadPIC, open_pic_rows},       {".pcx", ReadPCX32, open_pcx_rows},
    {".qim", ReadQIM, open_qim_rows},
};

// The writers by extension. TGA keeps its rows bottom-up.
constexpr FormatWriter kWriters[] = {
    {".tga", tga_can_hold, make_tga_sink, true},
    {".qim", qim_can_hold, make_qim_sink, false},
    {".rgb", rgb_can_hold, make_rgb_sink, false},
};

template <typename Entry, size_t N>
const Entry* find_entry(const Entry (&table)[N], const char* path) {
  if (path == nullptr) return nullptr;
  const char* extension = TFS_GetExt(path);
  if (extension == nullptr) return nullptr;
  auto found = std::find_if(std::begin(table), std::end(table), [&](const Entry& entry) {
    return same_extension(entry.extension, extension);
  });
  return found != std::end(table) ? found : nullptr;
}

// The file of a picture read row by row, read where the reader asks.
class FileStream final : public ByteStream {
 public:
  FileStream(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileStream() override { platform::close(fd_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  uint64_t size() const override { return size_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override {
    int64_t got = platform::read_at(fd_, static_cast<int64_t>(offset), out, count);
    if (got < 0) throw StreamReadError{};
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  uint64_t size_;
};

// The output buffer of a picture written row by row: large enough that writing costs few system
// calls, small enough to stay in the cache.
constexpr size_t kOutputBufferBytes = size_t{256} << 10;

}  // namespace

bool same_extension(const char* a, const char* b) {
  return compare_no_case(a, b) == 0;
}

const FormatReader* find_reader(const char* path) {
  return find_entry(kReaders, path);
}

const FormatWriter* find_writer(const char* path) {
  return find_entry(kWriters, path);
}

bool pull_rows(RowSource& source, uint8_t* pixels) {
  auto row_bytes = static_cast<size_t>(source.width()) * kPixelBytes;
  for (int32_t row = source.next_row(); row >= 0; row = source.next_row()) {
    if (!source.read_row(pixels + static_cast<size_t>(row) * row_bytes)) return false;
  }
  return source.finish();
}

bool read_whole_picture(RowSource& source, Image32* image, const char* no_memory) {
  image->width = source.width();
  image->height = source.height();
  if (no_memory != nullptr) {
    auto bytes = pixel_bytes(source.width(), source.height(), kPixelBytes);
    image->pixels = bytes ? static_cast<uint8_t*>(platform::allocate(*bytes)) : nullptr;
    if (image->pixels == nullptr) return fail(TK_ERR_FAIL, "%s", no_memory);
  }
  if (pull_rows(source, image->pixels)) return true;
  std::free(image->pixels);
  image->pixels = nullptr;
  return false;
}

void push_rows(RowSink& sink, const Image32& image, bool bottom_up) {
  auto row_bytes = static_cast<size_t>(image.width) * kPixelBytes;
  for (int32_t i = 0; i < image.height; ++i) {
    int32_t row = bottom_up ? image.height - 1 - i : i;
    sink.put_row(row, image.pixels + static_cast<size_t>(row) * row_bytes);
  }
}

PictureOutput::Opened PictureOutput::open(const char* path, int32_t width, int32_t height,
                                          bool in_file_order) {
  const FormatWriter* writer = find_writer(path);
  if (writer == nullptr) {
    fail(TK_ERR_FAIL, kUnsupportedSave, or_null_mark(path));
    return Opened::kRefused;
  }
  if (width < 0 || height < 0) {
    fail(TK_ERR_FAIL, kInvalidPicture, width, height);
    return Opened::kRefused;
  }
  if (!writer->can_hold(width, height)) return Opened::kRefused;
  if (!file_.open(path)) return Opened::kNotOpened;
  height_ = height;
  bottom_up_ = writer->bottom_up;
  // The buffer is no larger than the file, and not cleared: only what is written to it is touched.
  uint64_t file_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 + 64;
  buffer_bytes_ = static_cast<size_t>(std::min<uint64_t>(kOutputBufferBytes, file_bytes));
  buffer_.reset(new uint8_t[buffer_bytes_]);
  FileOutput::Mode mode = file_.seekable() ? FileOutput::Mode::kPlaced
                          : in_file_order  ? FileOutput::Mode::kInOrder
                                           : FileOutput::Mode::kHeld;
  output_ = std::make_unique<FileOutput>(file_.fd(), mode,
                                         std::span<uint8_t>(buffer_.get(), buffer_bytes_));
  sink_ = writer->make_sink(*output_, width, height);
  return Opened::kOpen;
}

void PictureOutput::put_row(int32_t row, const uint8_t* pixels) {
  sink_->put_row(row, pixels);
}

void PictureOutput::put_picture(const Image32& image) {
  push_rows(*sink_, image, bottom_up_);
}

bool PictureOutput::failed() const {
  return output_->failed();
}

std::optional<FileStep> PictureOutput::finish() {
  if (!output_->finish()) {
    file_.abandon();
    return FileStep::kWrite;
  }
  return commit(file_);
}

void PictureOutput::abandon() {
  file_.abandon();
}

bool sides_fit_16_bits(int32_t width, int32_t height, const char* format) {
  constexpr int32_t kMaxSide = 65535;
  if (width <= kMaxSide && height <= kMaxSide) return true;
  return fail(TK_ERR_FAIL, "Picture of %d x %d pixels too large for %s", width, height, format);
}

std::optional<FileStep> commit(platform::ReplacementFile& file) {
  switch (file.commit()) {
    case platform::ReplacementFile::Failure::kNone:
      return std::nullopt;
    case platform::ReplacementFile::Failure::kClose:
      return FileStep::kClose;
    case platform::ReplacementFile::Failure::kReplace:
      return FileStep::kReplace;
  }
  return std::nullopt;
}

void open_or_end(platform::ReplacementFile& file, const char* path) {
  if (!file.open(path)) end_file_failure(FileStep::kOpen, path);
}

void commit_or_end(platform::ReplacementFile& file, const char* path) {
  if (auto failure = commit(file)) end_file_failure(*failure, path);
}

}  // namespace tarsio::detail

// The records behind the C handles.
struct ImageRows {
  std::string path;
  std::unique_ptr<tarsio::detail::FileStream> stream;
  std::unique_ptr<tarsio::detail::ByteReader> in;
  std::unique_ptr<tarsio::detail::RowSource> source;
};

struct ImageOutput {
  std::string path;
  tarsio::detail::PictureOutput output;
  bool reported = false;  // a failed write has been reported
};

namespace {

using tarsio::detail::fail;

// Runs one step of a reader. A read the system refuses is reported as a file that cannot be read,
// and the source counts as failed from then on.
template <typename Step>
bool reading(ImageRows* rows, Step&& step) {
  try {
    return step();
  } catch (const tarsio::detail::StreamReadError&) {
    fail(TK_ERR_FAIL, tarsio::detail::kTroubleReading, rows->path.c_str());
    rows->source.reset();
    return false;
  }
}

}  // namespace

extern "C" {

ImageRows* OpenImageRows(const char* path) {
  namespace platform = tarsio::platform;
  const char* shown = tarsio::detail::or_null_mark(path);
  int fd = path != nullptr
               ? platform::open(path, platform::kOpenBinary | platform::kOpenReadOnly, 0)
               : -1;
  int64_t length = fd >= 0 ? platform::filelength(fd) : -1;
  if (length <= 0) {
    if (fd >= 0) platform::close(fd);
    return fail(TK_ERR_FAIL, tarsio::detail::kTroubleReading, shown);
  }
  auto rows = std::make_unique<ImageRows>();
  rows->path = shown;
  rows->stream = std::make_unique<tarsio::detail::FileStream>(fd, static_cast<uint64_t>(length));
  const tarsio::detail::FormatReader* reader = tarsio::detail::find_reader(path);
  if (reader == nullptr) return fail(TK_ERR_FAIL, tarsio::detail::kUnsupportedType, shown);
  rows->in = std::make_unique<tarsio::detail::ByteReader>(*rows->stream, 0);
  bool opened = reading(rows.get(), [&] {
    rows->source = reader->open(*rows->in);
    return rows->source != nullptr;
  });
  if (!opened) return nullptr;
  return rows.release();
}

int32_t ImageRowsWidth(const ImageRows* rows) {
  return rows->source ? rows->source->width() : 0;
}

int32_t ImageRowsHeight(const ImageRows* rows) {
  return rows->source ? rows->source->height() : 0;
}

int32_t ImageRowsAlpha(const ImageRows* rows) {
  return rows->source ? rows->source->alpha() : 0;
}

int32_t NextImageRow(const ImageRows* rows) {
  if (!rows->source || rows->source->failed()) return -1;
  return rows->source->next_row();
}

int ReadImageRow(ImageRows* rows, uint8_t* pixels) {
  if (!rows->source) return 0;
  return reading(rows, [&] { return rows->source->read_row(pixels); }) ? 1 : 0;
}

int FinishImageRows(ImageRows* rows) {
  if (!rows->source) return 0;
  return reading(rows, [&] { return rows->source->finish(); }) ? 1 : 0;
}

void CloseImageRows(ImageRows* rows) {
  if (rows == nullptr) return;
  rows->source.reset();
  rows->in.reset();
  delete rows;
}

ImageOutput* CreateImageOutput(const char* path, int32_t width, int32_t height) {
  auto output = std::make_unique<ImageOutput>();
  output->path = tarsio::detail::or_null_mark(path);
  switch (output->output.open(path, width, height, false)) {
    case tarsio::detail::PictureOutput::Opened::kOpen:
      return output.release();
    case tarsio::detail::PictureOutput::Opened::kRefused:
      return nullptr;
    case tarsio::detail::PictureOutput::Opened::kNotOpened:
      return tarsio::detail::report_file_failure(tarsio::detail::FileStep::kOpen, path);
  }
  return nullptr;
}

int WriteImageRow(ImageOutput* output, int32_t row, const uint8_t* pixels) {
  if (row < 0 || row >= output->output.height()) return 0;
  if (!output->output.failed()) output->output.put_row(row, pixels);
  if (!output->output.failed()) return 1;
  if (!output->reported) {
    output->reported = true;
    tarsio::detail::report_file_failure(tarsio::detail::FileStep::kWrite, nullptr);
  }
  return 0;
}

int FinishImageOutput(ImageOutput* output) {
  std::unique_ptr<ImageOutput> owner(output);
  auto failure = output->output.finish();
  if (!failure) return 1;
  if (*failure != tarsio::detail::FileStep::kWrite || !output->reported) {
    tarsio::detail::report_file_failure(*failure, output->path.c_str());
  }
  return 0;
}

void RemoveUnfinishedOutputsOnSignals(void) {
  tarsio::platform::catch_termination_signals();
}

void AbandonImageOutput(ImageOutput* output) {
  if (output == nullptr) return;
  output->output.abandon();
  delete output;
}

}  // extern "C"
