// The lossless JPEG crop on the caller's own streams: what CropJPEGLossless (jpegcrop.h) runs on
// a file, for a caller that reads a pipe or writes one.
//
//   ByteReader in(stream, 0);
//   JpegByteSink& out = ...;
//   JpegCropRect cut;
//   if (!crop_jpeg_lossless(in, out, {x, y, w, h}, &cut)) return 0;  // the error state is set
//
// A sequential Huffman-coded file is read once from the reader's position to its EOI marker and
// written as it is read, in a few hundred kilobytes of memory (and what the file has of tables and
// comments before its first scan, at most 32 MiB): a failure met after the first bytes
// went out leaves a partial output, which the caller discards (CropJPEGLossless writes through a
// file that replaces the old one only when complete). A progressive or arithmetic-coded file is
// read by libjpeg from offset 0 of the reader again (the reader must be able to go back there: a
// memory file, a file, or a pipe whose first bytes are still kept) into coefficient arrays of the
// whole picture, refused with a message when they would need more than `coefficient_memory`.
#ifndef TARSIO_DETAIL_JPEG_LOSSLESS_HPP
#define TARSIO_DETAIL_JPEG_LOSSLESS_HPP

#include <cstddef>
#include <cstdint>

#include "tarsio/detail/bytes.hpp"

namespace tarsio::detail {

// Where the cropped file goes. write() takes every byte or returns false, after which nothing more
// is written and the crop fails with kJpegWriteFailed.
class JpegByteSink {
 public:
  virtual ~JpegByteSink() = default;
  virtual bool write(const uint8_t* data, size_t count) = 0;
};

struct JpegCropRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
};

struct JpegCropOptions {
  // The most the coefficient path (progressive and arithmetic-coded files) may hold, in bytes;
  // libjpeg's max_memory_to_use. 1.5 GiB holds a 20000 x 20000 4:2:0 picture (1.2 GB of
  // coefficients) and a crop of a third of it.
  uint64_t coefficient_memory = uint64_t{1536} << 20;
};

// Crops the JPEG read from `in` to `want` (inside the picture; refused otherwise) and writes it to
// `out`. Returns true, with the rectangle cut in `cut` when not null (set as soon as the frame
// header is read, so it is also there when a later step fails); or false with the error state set.
bool crop_jpeg_lossless(ByteReader& in, JpegByteSink& out, const JpegCropRect& want,
                        JpegCropRect* cut, const JpegCropOptions& options = {});

// The messages of the crop, as the error text gets them.
inline constexpr const char kJpegNotJpeg[] = "Not a JPEG file";
inline constexpr const char kJpegEndsEarly[] = "JPEG file ends early";
inline constexpr const char kJpegBadMarker[] = "Damaged JPEG file: %s";
inline constexpr const char kJpegUnsupported[] = "JPEG file of a kind not cropped losslessly: %s";
inline constexpr const char kJpegBadData[] = "Damaged JPEG data in scan %d, MCU %llu: %s";
inline constexpr const char kJpegBadRect[] =
    "Rectangle %d x %d at (%d, %d) does not lie inside the %u x %u picture: %s";
inline constexpr const char kJpegHeaderTooLarge[] =
    "JPEG file has more than %u MiB of tables and comments before its first scan";
inline constexpr const char kJpegTooLargeForMemory[] =
    "JPEG file (progressive or arithmetic-coded) needs more memory to crop than the %llu MiB "
    "allowed";
inline constexpr const char kJpegLibraryError[] = "JPEG file cannot be cropped: %s";
inline constexpr const char kJpegWriteFailed[] = "Cannot write the cropped JPEG file";
inline constexpr const char kJpegReadFailed[] = "Cannot read the JPEG file";

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_JPEG_LOSSLESS_HPP
