// The picture formats as the image layer sees them: one entry a format in one table
// (imageformats.cpp), each naming its reader and writer, and the choice of an entry by a file's
// name. A format lives in its own module (tga.cpp, pngfile.cpp, ...) and is known to the rest of the
// library only through its entry here.
#ifndef TARSIO_DETAIL_FORMATS_HPP
#define TARSIO_DETAIL_FORMATS_HPP

#include <cstdint>
#include <memory>
#include <string_view>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/readgfx.h"

namespace tarsio::detail {

// A format's one open step: reads and checks everything before the first row from `in`, which must
// outlive the source, and returns the source of the rows; null on a failure, which has set the
// error state (or, where the format says so, left it as it was).
using SourceOpener = std::unique_ptr<RowSource> (*)(ByteReader& in);

// What a writer is told besides the picture's size; each format takes what applies to it.
struct OutputOptions {
  // The picture's alpha field: a format that can leave alpha out (PNG) does so when it is 0.
  int32_t alpha = 1;
  // The quality of a lossy format (JPEG), 1 to 100.
  int quality = 90;
  // The picture is known to be grey (every pixel's red, green and blue equal): a format with a
  // grey kind (JPEG) writes that.
  bool grey = false;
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
  const char* name;  // the extension without its dot, and FORMAT in a name FORMAT:NAME
  // Reading: the whole-picture reader LoadImage32 calls, its one open step, and whether the
  // reader goes through its file once from start to end (so that a pipe can feed it as it is,
  // unless its rows are wanted in the order the file does not keep them).
  int (*read)(Image32* image, MemFile* file);
  SourceOpener open;
  bool reads_forward;
  // Writing: what the format can record, its writer, whether its file keeps the last row first,
  // and whether rows can be written at their places in a regular file in any order (false for a
  // compressed stream, which takes its rows in order).
  SizeCheck can_hold;
  SinkMaker make_sink;
  bool bottom_up;
  bool placed;
  // A second name of the format, as an extension and as FORMAT ("jpg"); null for none.
  const char* other_name = nullptr;

  bool readable() const { return open != nullptr; }
  bool writable() const { return make_sink != nullptr; }
};

// What a name chooses (see imageformats.h): the format, or null when no format is named and the
// extension is no format's; the file to open (the name itself, or NAME of FORMAT:NAME); and
// whether that file is the standard input or output ("-" after a format).
struct ChosenFile {
  const PictureFormat* format = nullptr;
  const char* file = nullptr;
  bool standard = false;
};
ChosenFile choose_format(const char* name);
// The format of that name ("tga"), compared without regard to case; null for none.
const PictureFormat* format_named(std::string_view name);

// Whether `name` is one of the format's names, without regard to case.
bool has_name(const PictureFormat& format, std::string_view name);

// Whether two extensions are the same without regard to case.
bool same_extension(const char* a, const char* b);

// Both sides fit the 16-bit fields of a header (TGA, QIM); false with code 6 and "Picture of %d x
// %d pixels too large for <format>".
bool sides_fit_16_bits(int32_t width, int32_t height, const char* format);

// The formats' own parts, each defined in the format's module.
std::unique_ptr<RowSource> open_tga(ByteReader& in);
std::unique_ptr<RowSource> open_pcx(ByteReader& in);
std::unique_ptr<RowSource> open_psd(ByteReader& in);
std::unique_ptr<RowSource> open_pic(ByteReader& in);
std::unique_ptr<RowSource> open_qim(ByteReader& in);
std::unique_ptr<RowSource> open_png(ByteReader& in);
std::unique_ptr<RowSource> open_jpeg(ByteReader& in);
// The EXIF orientation (1 to 8) a JPEG source read from its file, 0 for none or another source.
int jpeg_orientation(const RowSource& source);

std::unique_ptr<RowSink> make_tga_sink(FileOutput& out, int32_t width, int32_t height,
                                       const OutputOptions& options);
std::unique_ptr<RowSink> make_qim_sink(FileOutput& out, int32_t width, int32_t height,
                                       const OutputOptions& options);
std::unique_ptr<RowSink> make_rgb_sink(FileOutput& out, int32_t width, int32_t height,
                                       const OutputOptions& options);
std::unique_ptr<RowSink> make_png_sink(FileOutput& out, int32_t width, int32_t height,
                                       const OutputOptions& options);
std::unique_ptr<RowSink> make_jpeg_sink(FileOutput& out, int32_t width, int32_t height,
                                        const OutputOptions& options);

bool tga_can_hold(int32_t width, int32_t height);
bool qim_can_hold(int32_t width, int32_t height);
bool rgb_can_hold(int32_t width, int32_t height);
bool png_can_hold(int32_t width, int32_t height);
bool jpeg_can_hold(int32_t width, int32_t height);
// PCX files are written from 8-bit pictures only (WritePCX, SaveImage8).
bool pcx_can_hold(int32_t width, int32_t height);

// Palette files (LoadPalette): the entries read into `palette` (256 entries of red, green, blue,
// alpha) and their number.
// The first "PCON" or "PCN2" chunk of a QIM file; 0 without one. (readqim.cpp)
int read_qim_palette(MemFile& file, uint8_t* palette);
// The 256-colour palette of a PCX picture, which must read as ReadPCX8 reads it; -1 with its
// failure reported when it does not. (pcx.cpp)
int read_pcx_palette(MemFile& file, uint8_t* palette);

// What every writer asks of the record it is handed: a record, a width and height not below 0,
// and pixels (`bytes_per_pixel` each) when there are any. False with code 6 and "No picture to
// save" or "Invalid picture of %d x %d pixels" appended. (readgfx.cpp)
bool picture_can_save(const Image32* image);
bool picture_can_save(const Image8* image);

// Writes `image` to `fd` with the writer of the format named `format`, rows in the order its file keeps them: the
// writers of the whole picture handed a descriptor (WriteTGA, WriteQIM, WritePNG, WriteRGB).
// Returns 1, or 0 (code 6 or 1, message appended, nothing written) when the picture cannot be
// saved in that format or the writer's memory cannot be had; a write the system refuses ends the
// process as CHK_write does. (imagerows.cpp)
int write_whole_picture(const char* format, int fd, const Image32* image);

// Pushes every row of `image` into `sink` in the order the file keeps them (`bottom_up` when the
// file's first row is the picture's last). (imagerows.cpp)
void push_rows(RowSink& sink, const Image32& image, bool bottom_up);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_FORMATS_HPP
