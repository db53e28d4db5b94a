// The whole-picture readers and writers of every format (ReadTGA, loadPhotoshop, WriteQIM,
// WritePNG, ...), as one adapter over the format's row source and row sink: a reader pulls every
// row of its source into a pixel array, a writer pushes every row of the picture into its sink.
#ifndef TARSIO_DETAIL_WHOLE_PICTURE_HPP
#define TARSIO_DETAIL_WHOLE_PICTURE_HPP

#include "tarsio/detail/picture_format.hpp"
#include "tarsio/imagerecords.h"

namespace tarsio::detail {

// Reads the picture of `file`, positioned at its start, into `image`, a zeroed record: the reader
// contract of LoadImage32. The pixel array is taken when the format's open step says (PixelArray)
// or after it, with the format's message when it cannot be had. Returns 1, or 0 with the pixel
// array released (the error state set, or left as it was where the format says so). Memory
// refused anywhere is reported as "Out of memory".
int read_whole(const PictureFormat& format, Image32* image, MemFile* file);

// Writes `image` to `fd`, open for writing, rows in the order the format's file keeps them, with
// the writer needing no memory for its output of its own. Returns 1, or 0 (code 6 or 1, message
// appended, nothing written) when the picture cannot be saved in that format or the writer's
// memory cannot be had; a write the system refuses ends the process as CHK_write does.
int write_whole(const PictureFormat& format, int fd, const Image32* image);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_WHOLE_PICTURE_HPP
