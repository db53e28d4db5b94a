// One picture format as the library knows it: a record, defined in the format's own file (tga.cpp,
// pngfile.cpp, ...) with designated initializers and listed in the table of imageformats.cpp. The
// rest of the library knows a format only through its record:
//
//   extern const PictureFormat kTgaFormat = {
//       .name = "tga",
//       .extensions = ".tga",
//       .open = open_tga,
//       ...
//   };
#ifndef TARSIO_DETAIL_PICTURE_FORMAT_HPP
#define TARSIO_DETAIL_PICTURE_FORMAT_HPP

#include <cstdint>
#include <memory>
#include <span>

#include "tarsio/detail/failure.hpp"
#include "tarsio/error.h"
#include "tarsio/imagerecords.h"

namespace tarsio::detail {

class ByteReader;
class FileOutput;
class RowSink;
class RowSource;

// The pixel array of a whole-picture read (ReadTGA, LoadImage32), taken for the picture once its
// size is known. A format whose whole-picture reader has always taken it before some of its checks
// asks for it in its open step, at that point; for every other format the whole-picture reader
// takes it after the open step. Reading row by row has none.
class PixelArray {
 public:
  virtual ~PixelArray() = default;
  // Takes width * height pixels for the picture with its alpha field. False with the format's own
  // message when the memory cannot be had.
  virtual bool take(int32_t width, int32_t height, int32_t alpha) = 0;
};

// A format's one open step: reads and checks everything before the first row from `in`, which must
// outlive the source, and returns the source of the rows; null on a failure, which has set the
// error state (or, where the format says so, left it as it was). `whole` is the pixel array of a
// whole-picture read, null when the picture is read row by row.
using SourceOpener = std::unique_ptr<RowSource> (*)(ByteReader& in, PixelArray* whole);

// What a picture's rows are known to hold from its header alone, for outputs that can keep a
// picture smaller than full colour without changing a pixel.
struct Colours {
  bool grey = false;           // every pixel has red = green = blue
  uint32_t palette_size = 0;   // every pixel is one of the first palette_size entries (0: none)
  uint32_t palette[256] = {};  // the entries as image pixels read as a little-endian word (BGRA)
};

// How an output is written, beyond its size.
struct OutputOptions {
  int32_t alpha = 1;        // the picture's alpha field: 0 lets a format leave alpha out
  int32_t level = -1;       // deflate level 0-9, or -1 for the format's own choice
  int32_t quality = 90;     // lossy quality 1-100
  int32_t depth = 0;        // bits a pixel where the format offers a choice, 0 for its default
  bool run_length = false;  // run-length coding where the format has it
  const Colours* colours = nullptr;  // what the source knows of the colours, if anything
  bool one_thread = false;  // written on the calling thread alone, without threads of its own
};

// A format's writer of a `width` x `height` picture into `out`, which must outlive the sink, with
// the header written at once; null with the failure reported (code 6 or 1) when the writer cannot
// be made. Rows follow with put_row in the order the format keeps them.
using SinkMaker = std::unique_ptr<RowSink> (*)(FileOutput& out, int32_t width, int32_t height,
                                               const OutputOptions& options);

// Whether the format can record a picture of `width` x `height` (both not below 0). False with
// code 6 and the reason appended when it cannot.
using SizeCheck = bool (*)(int32_t width, int32_t height);

struct PictureFormat {
  // The format's name: FORMAT in a name FORMAT:NAME, and in the lists of formats.
  const char* name = nullptr;
  // The extensions that choose it, with their dots, separated by spaces (".jpg .jpeg").
  const char* extensions = "";
  // The bytes the files of the format begin with, by which a file is known to be of the format
  // whatever its name says; empty for a format without a signature.
  std::span<const uint8_t> signature = {};
  // Whether a file of the format may begin with `first` (its first bytes, as many as there are up
  // to 64): a stream that must be kept in a scratch file before it is read is refused at once when
  // it may not. Null for a format that is never kept so (one that reads forward) or has no test.
  bool (*plausible)(std::span<const uint8_t> first) = nullptr;

  // Reading (open is null for a format that is only written): the open step; whether the reader
  // goes through its file once from start to end, so that a pipe can feed it as it comes; the
  // message and code with which the whole-picture reader reports a pixel array it cannot have,
  // and whether it first reads the rest of the picture, so that a damaged file reports that
  // instead.
  SourceOpener open = nullptr;
  bool reads_forward = false;
  const char* no_memory = "Out of memory";
  int32_t no_memory_code = TK_ERR_FAIL;
  bool checks_before_no_memory = false;

  // The palette a file of the format keeps, for LoadPalette: the entries read into `palette`
  // (256 entries of red, green, blue, alpha) and their number, or -1 with the failure reported.
  // Null for a format whose files give no palette.
  int (*read_palette)(MemFile& file, uint8_t* palette) = nullptr;

  // Writing (make_sink is null for a format whose pictures are not written from an Image32): what
  // it can record, its writer, whether its file keeps the last row first, and whether its rows can
  // be written at their places in a regular file in any order (false for a compressed stream,
  // which takes them in order).
  SizeCheck can_hold = nullptr;
  SinkMaker make_sink = nullptr;
  bool bottom_up = false;
  bool placed = false;
  // Whether the rows of a run-length file (OutputOptions::run_length) lose their fixed places, so
  // that it takes them in the order it keeps them.
  bool run_length_in_order = false;

  bool readable() const { return open != nullptr; }
  bool writable() const { return make_sink != nullptr; }
};

// What a file's name chooses (the table's choose_format makes it): the format, or null when no
// format is named and the extension is no format's; the file to open (the name itself, or NAME of
// FORMAT:NAME); whether that file is the standard input or output ("-" after a format); and
// whether FORMAT:NAME named the format.
struct ChosenFile {
  const PictureFormat* format = nullptr;
  const char* file = nullptr;
  bool standard = false;
  bool named = false;
};

// Both sides fit the 16-bit fields of a header (TGA, QIM); false with code 6 and "Picture of %d x
// %d pixels too large for <format>".
inline bool sides_fit_16_bits(int32_t width, int32_t height, const char* format) {
  constexpr int32_t kMaxSide = 65535;
  if (width <= kMaxSide && height <= kMaxSide) return true;
  return fail(TK_ERR_FAIL, "Picture of %d x %d pixels too large for %s", width, height, format);
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_PICTURE_FORMAT_HPP
