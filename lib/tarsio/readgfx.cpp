// Whole pictures by name: LoadImage32 reads a file into memory and hands it to the reader its
// name chooses; SaveImage32 writes a picture through the writer its name chooses, into a file that
// replaces the name only when complete.
#include "tarsio/readgfx.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/format_table.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/picture_output.hpp"
#include "tarsio/detail/whole_picture.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

constexpr const char kNoMemoryForRecord[] = "Out of memory loading '%s'";
constexpr const char kUnsupportedType[] = "Unsupported file type '%s'";

using tarsio::detail::fail;
using tarsio::detail::or_null_mark;
using MemFilePtr = std::unique_ptr<MemFile, tarsio::detail::ReleasedBy<FreeMemFile>>;

// The file a picture's name chooses, whole in memory: the file itself (LoadMemFile), or
// everything the standard input holds.
MemFile* load_picture_file(const tarsio::detail::ChosenFile& chosen) {
  if (!chosen.standard) return LoadMemFile(chosen.file);
  int fd = tarsio::platform::standard_input();
  if (fd < 0) return nullptr;
  tarsio::detail::Descriptor closer(fd);
  // The record and the data in one block, as LoadMemFile makes them; the block grows as the data
  // comes, up to what the size field can hold.
  tarsio::detail::Buffer<uint8_t> block;
  size_t used = sizeof(MemFile);
  block.allocate_or_throw(used + (size_t{64} << 10));
  for (;;) {
    if (used == block.size()) block.reserve_or_throw(block.size() * 2, used);
    int64_t got = tarsio::platform::read_fully(fd, block.data() + used, block.size() - used);
    if (got < 0) return nullptr;
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (used - sizeof(MemFile) > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return nullptr;  // longer than the size field can hold
    }
  }
  if (used == sizeof(MemFile)) return nullptr;  // empty
  auto* file = static_cast<MemFile*>(tarsio::platform::allocate(used));
  if (file == nullptr) return nullptr;
  std::memcpy(file, block.data(), used);
  file->base = reinterpret_cast<uint8_t*>(file + 1);
  file->cursor = file->base;
  file->size = static_cast<int32_t>(used - sizeof(MemFile));
  file->remaining = file->size;
  return file;
}

}  // namespace

extern "C" {

Image32* LoadImage32(const char* path) {
  return tarsio::detail::guarded([&]() -> Image32* {
    tarsio::detail::ChosenFile chosen = tarsio::detail::choose_format(path);
    MemFilePtr file(path != nullptr ? load_picture_file(chosen) : nullptr);
    if (!file) return fail(TK_ERR_FAIL, tarsio::detail::kTroubleReading, or_null_mark(path));
    std::unique_ptr<Image32, tarsio::detail::FreeDeleter> image(
        static_cast<Image32*>(tarsio::platform::allocate_zeroed(sizeof(Image32))));
    if (!image) return fail(TK_ERR_FAIL, kNoMemoryForRecord, or_null_mark(path));
    // The format the content's first bytes say, when it is another one than the name's: read so
    // when the name's reader refuses the file (or the name chooses none).
    const tarsio::detail::PictureFormat* named = chosen.format;
    if (named != nullptr && !named->readable()) named = nullptr;
    const tarsio::detail::PictureFormat* by_content = tarsio::detail::format_by_content(
        {file->base, static_cast<size_t>(std::min<int32_t>(file->size, 16))}, named);
    if (named == nullptr && by_content == nullptr) {
      return fail(TK_ERR_FAIL, kUnsupportedType, or_null_mark(path));
    }
    // A failing reader has released its pixel array already; the record's fields are not looked
    // at.
    if (by_content == nullptr || named == nullptr) {
      if (tarsio::detail::read_whole(named != nullptr ? *named : *by_content, image.get(),
                                     file.get()) == 0) {
        return nullptr;
      }
      return image.release();
    }
    int32_t code = 0;
    std::string text;
    {
      tarsio::detail::CapturedFailure said;
      if (tarsio::detail::read_whole(*named, image.get(), file.get()) != 0) return image.release();
      code = said.code();
      text = said.text();
    }
    *image = Image32{};
    file->cursor = file->base;
    file->remaining = file->size;
    {
      tarsio::detail::CapturedFailure said;
      if (tarsio::detail::read_whole(*by_content, image.get(), file.get()) != 0) {
        return image.release();
      }
    }
    // Both refused it: the name's reader's refusal stands.
    if (code != 0 || text[0] != '\0') fail(code, "%s", text.c_str());
    return nullptr;
  });
}

int SaveImage32(const char* path, const Image32* image) {
  namespace detail = tarsio::detail;
  return detail::guarded([&]() -> int {
    detail::ChosenFile chosen = detail::choose_format(path);
    if (chosen.format == nullptr || !chosen.format->writable()) {
      return fail(TK_ERR_FAIL, detail::kUnsupportedSave, or_null_mark(path));
    }
    // Checked before the file is created, so a picture the format cannot hold leaves no file.
    if (!detail::picture_can_save(image)) return 0;
    detail::PictureOutput output;
    detail::OutputOptions options;
    options.alpha = image->alpha;
    switch (output.create(chosen, path, image->width, image->height, options)) {
      case detail::PictureOutput::Status::kOpen:
        break;
      case detail::PictureOutput::Status::kNotOpened:
        detail::end_file_failure(detail::FileStep::kOpen, path);
      default:
        return 0;
    }
    output.put_picture(*image);
    // A failure removes the new file before the process ends; the old one stays as it was.
    if (auto failure = output.finish()) detail::end_file_failure(*failure, path);
    return 1;
  });
}

void FreeImage32(Image32* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  std::free(image);
}

}  // extern "C"
