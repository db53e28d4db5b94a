// Private links between the image layer (readgfx) and the format writers.
#ifndef TARSIO_DETAIL_IMAGE_IO_HPP
#define TARSIO_DETAIL_IMAGE_IO_HPP

#include "tarsio/readgfx.h"

namespace tarsio::detail {

// The save checks that run before the output file is created, so that a picture the format cannot
// hold leaves no file behind; the writers run them again for direct callers. Each returns true
// when `image` can be written, otherwise sets code 6, appends the reason and returns false.

// Any writer: a record, width and height not below 0, and pixels when there are any to write.
// (readgfx.cpp)
bool image_can_save(const Image32* image);
// TGA: as image_can_save, and width and height fit the header's 16-bit fields. (tga.cpp)
bool tga_can_save(const Image32* image);
// QIM: as image_can_save, and width and height fit the header chunk's 16-bit fields.
// (readqim.cpp)
bool qim_can_save(const Image32* image);

// 8-bit pictures. Any writer: a record, width and height not below 0, and pixels when there are
// any to write. (readgfx.cpp)
bool image8_can_save(const Image8* image);
// PCX: as image8_can_save, and the size fits the header's fields as the reader reads them.
// (pcx.cpp)
bool pcx_can_save(const Image8* image);

// The ".rgb" writer of SaveImage32: red, green, blue of every pixel, no header. Returns 1, or 0
// (code 6, message appended, nothing written) when image_can_save refuses the picture.
// (readgfx.cpp)
int write_rgb(int fd, const Image32* image);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_IMAGE_IO_HPP
