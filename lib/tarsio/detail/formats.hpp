// The private links between the image layer and the picture formats: each format's row source and
// row sink, and the checks a picture passes before a writer takes it.
#ifndef TARSIO_DETAIL_FORMATS_HPP
#define TARSIO_DETAIL_FORMATS_HPP

#include <cstdint>
#include <memory>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/readgfx.h"

namespace tarsio::detail {

// A format's reader: reads and checks the header from `in`, which must outlive the source, and
// returns the source of the rows; null on a failure, which has set the error state.
using SourceOpener = std::unique_ptr<RowSource> (*)(ByteReader& in);

// A format's writer of a `width` x `height` picture into `out`, which must outlive the sink. The
// header is written at once; rows follow with put_row in any order.
using SinkMaker = std::unique_ptr<RowSink> (*)(FileOutput& out, int32_t width, int32_t height);

// Whether the format can record a picture of `width` x `height` (both not below 0). False with
// code 6 and the reason appended when it cannot.
using SizeCheck = bool (*)(int32_t width, int32_t height);

std::unique_ptr<RowSource> open_tga_rows(ByteReader& in);  // tga.cpp
std::unique_ptr<RowSource> open_pcx_rows(ByteReader& in);  // pcx.cpp
std::unique_ptr<RowSource> open_psd_rows(ByteReader& in);  // psd.cpp
std::unique_ptr<RowSource> open_pic_rows(ByteReader& in);  // pic.cpp
std::unique_ptr<RowSource> open_qim_rows(ByteReader& in);  // readqim.cpp

std::unique_ptr<RowSink> make_tga_sink(FileOutput& out, int32_t width, int32_t height);
std::unique_ptr<RowSink> make_qim_sink(FileOutput& out, int32_t width, int32_t height);
std::unique_ptr<RowSink> make_rgb_sink(FileOutput& out, int32_t width, int32_t height);

// Both sides fit the 16-bit fields of a header (TGA, QIM); false with code 6 and "Picture of %d x
// %d pixels too large for <format>". (imagerows.cpp)
bool sides_fit_16_bits(int32_t width, int32_t height, const char* format);
bool tga_can_hold(int32_t width, int32_t height);
bool qim_can_hold(int32_t width, int32_t height);
bool rgb_can_hold(int32_t width, int32_t height);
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

// Pushes every row of `image` into `sink` in the order the file keeps them (`bottom_up` when the
// file's first row is the picture's last).
void push_rows(RowSink& sink, const Image32& image, bool bottom_up);

// The ".rgb" writer of SaveImage32: red, green, blue of every pixel, no header. Returns 1, or 0
// (code 6, message appended, nothing written) when picture_can_save refuses the picture; a write
// the system refuses ends the process as CHK_write does. (readgfx.cpp)
int write_rgb(int fd, const Image32* image);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_FORMATS_HPP
