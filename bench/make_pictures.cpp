// Writes the large test pictures of the crop comparison (bench/crop.sh) into a directory: the same
// synthetic picture in every input format brisel reads. 32-bit TGA, QIM and 8-bit PCX come from
// the library's own writers; run-length TGA, PSD and PIC from the small encoders beside this file.
//
//   tarsio_make_pictures DIR [WIDTH HEIGHT]     (default 5120 x 5120)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "picture_encoders.hpp"
#include "tarsio/error.h"
#include "tarsio/readgfx.h"

namespace {

using tarsio::bench::Bytes;

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
  std::printf("%s\n", path.c_str());
}

void check_saved(int result, const std::string& path) {
  if (result == 0) throw std::runtime_error("cannot save " + path + ": " + gErrorText);
  std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s DIR [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int width = argc == 4 ? std::atoi(argv[2]) : 5120;
  int height = argc == 4 ? std::atoi(argv[3]) : 5120;
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    std::fprintf(stderr, "%s: width and height must lie in 1..32767\n", argv[0]);
    return 2;
  }
  try {
    tarsio::bench::Picture picture = tarsio::bench::make_picture(width, height);
    Image32 image = tarsio::bench::as_image32(picture);
    Image8 indexed = tarsio::bench::as_image8(picture);
    check_saved(SaveImage32((dir + "/rgba32.tga").c_str(), &image), dir + "/rgba32.tga");
    check_saved(SaveImage32((dir + "/rgba.qim").c_str(), &image), dir + "/rgba.qim");
    check_saved(SaveImage8((dir + "/indexed8.pcx").c_str(), &indexed), dir + "/indexed8.pcx");
    write_bytes(dir + "/rgba32_rle.tga", tarsio::bench::encode_tga(picture, 32, true));
    write_bytes(dir + "/rgb_rle.psd", tarsio::bench::encode_psd(picture, 3, true));
    write_bytes(dir + "/rgba_rle.pic", tarsio::bench::encode_pic(picture, true));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  return 0;
}
