// The lossless JPEG crop on a memory file holding the input after its first four bytes, which give
// the rectangle as fractions of the picture (x, y, width, height, each 0 to 255 of 256). When the
// crop succeeds, its output must decode with libjpeg without a warning, to a picture of the size
// cut; and when libjpeg also reads the input without a warning, every block of the output must
// hold the coefficients of the input's block it was cut from.
//
// Input: 4 bytes of rectangle, then the JPEG file. Seeds: fuzz/make_jpegcrop_seeds.sh.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "harness.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/jpeg_lossless.hpp"
#include "tarsio/error.h"

namespace {

struct Coefficients {
  unsigned width = 0;
  unsigned height = 0;
  int components = 0;
  int max_h = 1;
  int max_v = 1;
  int h[MAX_COMPONENTS] = {};
  int v[MAX_COMPONENTS] = {};
  unsigned width_blocks[MAX_COMPONENTS] = {};
  unsigned height_blocks[MAX_COMPONENTS] = {};
  std::vector<JCOEF> blocks[MAX_COMPONENTS];
};

struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void fuzz_error_exit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}
// A warning (corrupt data) counts as an error; but a JFIF marker of version 2 is copied as
// jpegtran copies it, and libjpeg warns of that version in its input as in the crop.
extern "C" void fuzz_emit_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code != JWRN_JFIF_MAJOR) fuzz_error_exit(info);
}

// Reads every coefficient of `data` with libjpeg; false on any error or warning. Only plain
// frames lie between the setjmp and libjpeg's longjmp.
bool read_coefficients(const uint8_t* data, size_t size, Coefficients* out, ErrorJump* errors,
                       jpeg_decompress_struct* info) {
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_decompress(info);
    return false;
  }
  info->err = jpeg_std_error(&errors->pub);
  errors->pub.error_exit = fuzz_error_exit;
  errors->pub.emit_message = fuzz_emit_message;
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = 64L << 20;
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(info);
  out->width = info->image_width;
  out->height = info->image_height;
  out->components = info->num_components;
  out->max_h = info->max_h_samp_factor;
  out->max_v = info->max_v_samp_factor;
  for (int ci = 0; ci < info->num_components; ++ci) {
    const jpeg_component_info& c = info->comp_info[ci];
    out->h[ci] = c.h_samp_factor;
    out->v[ci] = c.v_samp_factor;
    out->width_blocks[ci] = c.width_in_blocks;
    out->height_blocks[ci] = c.height_in_blocks;
    for (JDIMENSION row = 0; row < c.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info),
                                                            arrays[ci], row, 1, FALSE);
      for (JDIMENSION b = 0; b < c.width_in_blocks; ++b) {
        out->blocks[ci].insert(out->blocks[ci].end(), blocks[0][b], blocks[0][b] + DCTSIZE2);
      }
    }
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

bool read(const std::vector<uint8_t>& file, Coefficients* out) {
  ErrorJump errors{};
  jpeg_decompress_struct info{};
  return read_coefficients(file.data(), file.size(), out, &errors, &info);
}

// The picture's size from the first frame header, to scale the rectangle by.
bool frame_size(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    uint8_t m = data[i + 1];
    if (data[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      *height = data[i + 5] << 8 | data[i + 6];
      *width = data[i + 7] << 8 | data[i + 8];
      return *width > 0 && *height > 0;
    }
  }
  return false;
}

class VectorSink final : public tarsio::detail::JpegByteSink {
 public:
  bool write(const uint8_t* data, size_t count) override {
    if (bytes.size() + count > (size_t{64} << 20)) return false;
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  namespace detail = tarsio::detail;
  if (size < 4) return 0;
  const uint8_t* jpeg = data + 4;
  size_t jpeg_size = size - 4;
  int32_t width = 1;
  int32_t height = 1;
  frame_size(jpeg, jpeg_size, &width, &height);
  detail::JpegCropRect want;
  want.x = static_cast<int32_t>(int64_t{data[0]} * width / 256);
  want.y = static_cast<int32_t>(int64_t{data[1]} * height / 256);
  want.w =
      std::max<int32_t>(1, static_cast<int32_t>(int64_t{data[2] + 1} * (width - want.x) / 256));
  want.h =
      std::max<int32_t>(1, static_cast<int32_t>(int64_t{data[3] + 1} * (height - want.y) / 256));
  run_input([&] {
    MemFilePtr file = make_mem_file(jpeg, jpeg_size);
    if (!file) return;
    detail::ByteReader reader(*file);
    VectorSink sink;
    detail::JpegCropRect cut;
    detail::JpegCropOptions options;
    options.coefficient_memory = 32 << 20;
    if (!detail::crop_jpeg_lossless(reader, sink, want, &cut, options)) {
      require(gErrorCode == TK_ERR_FAIL || gErrorCode == TK_ERR_NOMEM, "a failure has its code");
      return;
    }
    require(cut.x <= want.x && cut.y <= want.y && cut.x + cut.w == want.x + want.w &&
                cut.y + cut.h == want.y + want.h,
            "the cut rectangle holds the one asked for, its origin moved up and left");
    Coefficients out;
    require(read(sink.bytes, &out), "the crop decodes with libjpeg without a warning");
    require(out.width == static_cast<unsigned>(cut.w) && out.height == static_cast<unsigned>(cut.h),
            "the crop has the size cut");
    Coefficients in;
    std::vector<uint8_t> input(jpeg, jpeg + jpeg_size);
    if (!read(input, &in)) return;  // libjpeg reads on through what the crop refuses
    // Where fill bytes stand in front of a stuffed 0xFF (FF FF 00) in the entropy-coded data,
    // libjpeg-turbo's fast decoder takes them for a marker, and the coefficients it leaves in
    // that MCU's blocks are not those of the data (its slow path, which the crop follows, reads
    // them as they are): such inputs are not compared.
    for (size_t i = 0; i + 1 < jpeg_size; ++i) {
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xFF) return;
    }
    require(in.components == out.components, "the crop keeps the components");
    int imcu_w = in.components == 1 ? 8 : 8 * in.max_h;
    int imcu_h = in.components == 1 ? 8 : 8 * in.max_v;
    for (int ci = 0; ci < out.components; ++ci) {
      unsigned first_x =
          static_cast<unsigned>(cut.x / imcu_w * (in.components == 1 ? 1 : in.h[ci]));
      unsigned first_y =
          static_cast<unsigned>(cut.y / imcu_h * (in.components == 1 ? 1 : in.v[ci]));
      require(first_x + out.width_blocks[ci] <= in.width_blocks[ci] &&
                  first_y + out.height_blocks[ci] <= in.height_blocks[ci],
              "the crop's blocks lie in the input");
      for (unsigned by = 0; by < out.height_blocks[ci]; ++by) {
        const JCOEF* from = in.blocks[ci].data() +
                            (size_t{by + first_y} * in.width_blocks[ci] + first_x) * DCTSIZE2;
        const JCOEF* to = out.blocks[ci].data() + size_t{by} * out.width_blocks[ci] * DCTSIZE2;
        require(std::memcmp(from, to, sizeof(JCOEF) * DCTSIZE2 * out.width_blocks[ci]) == 0,
                "the crop's coefficients are the input's");
      }
    }
  });
  return 0;
}
