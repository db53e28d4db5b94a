// The lossless JPEG crop against jpegtran -crop: pictures made at test time by cjpeg (and
// ImageMagick, and jpegtran -scans), each cropped at many rectangles by CropJPEGLossless and by
// jpegtran, the two outputs then read back by libjpeg and compared DCT coefficient by coefficient
// (every block a decoder uses) and decoded pixel by pixel. Damaged and truncated files are
// refused, leaving no output and an old output as it was.
//
// The tests need cjpeg, djpeg and jpegtran (Debian: libjpeg-turbo-progs) and skip with a message
// where they are missing; the CMYK picture needs ImageMagick's convert.
#include "tarsio/jpegcrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/jpeg_lossless.hpp"
#include "tarsio/error.h"
#include "tarsio/memfile.h"
#include "test_support.hpp"

namespace {

using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;
using Bytes = std::vector<unsigned char>;

// ---- Reading JPEG files back with libjpeg ----

// What libjpeg reads from a file: the frame, each component's DCT coefficients (the blocks a
// decoder uses, row by row) and the decoded pixels.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<int> width_blocks;
  std::vector<int> height_blocks;
  std::vector<std::vector<JCOEF>> coefficients;
  std::vector<unsigned char> pixels;
  std::string error;
};

struct TestErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

extern "C" void test_error_exit(j_common_ptr info) {
  auto* errors = reinterpret_cast<TestErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->text);
  std::longjmp(errors->jump, 1);
}

// Warnings (corrupt data) count as errors: a file the crop wrote must decode cleanly.
extern "C" void test_emit_message(j_common_ptr info, int level) {
  if (level < 0) test_error_exit(info);
}

// Plain frames only between setjmp and libjpeg's longjmp: `out` lives in the caller's frame, and
// the vectors are resized only between libjpeg's calls.
bool read_coefficients_c(const unsigned char* data, size_t size, Decoded* out,
                         TestErrorManager* errors, jpeg_decompress_struct* info) {
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_decompress(info);
    return false;
  }
  info->err = jpeg_std_error(&errors->pub);
  errors->pub.error_exit = test_error_exit;
  errors->pub.emit_message = test_emit_message;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(info);
  out->width = static_cast<int>(info->image_width);
  out->height = static_cast<int>(info->image_height);
  out->components = info->num_components;
  out->width_blocks.resize(static_cast<size_t>(info->num_components));
  out->height_blocks.resize(static_cast<size_t>(info->num_components));
  out->coefficients.resize(static_cast<size_t>(info->num_components));
  for (int ci = 0; ci < info->num_components; ++ci) {
    const jpeg_component_info& c = info->comp_info[ci];
    auto index = static_cast<size_t>(ci);
    out->width_blocks[index] = static_cast<int>(c.width_in_blocks);
    out->height_blocks[index] = static_cast<int>(c.height_in_blocks);
    out->coefficients[index].reserve(size_t{c.width_in_blocks} * c.height_in_blocks * DCTSIZE2);
    for (JDIMENSION row = 0; row < c.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info),
                                                            arrays[ci], row, 1, FALSE);
      for (JDIMENSION b = 0; b < c.width_in_blocks; ++b) {
        out->coefficients[index].insert(out->coefficients[index].end(), blocks[0][b],
                                        blocks[0][b] + DCTSIZE2);
      }
    }
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

bool read_pixels_c(const unsigned char* data, size_t size, Decoded* out, TestErrorManager* errors,
                   jpeg_decompress_struct* info) {
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_decompress(info);
    return false;
  }
  info->err = jpeg_std_error(&errors->pub);
  errors->pub.error_exit = test_error_exit;
  errors->pub.emit_message = test_emit_message;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  jpeg_start_decompress(info);
  size_t row_bytes = size_t{info->output_width} * static_cast<size_t>(info->output_components);
  out->pixels.resize(row_bytes * info->output_height);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out->pixels.data() + row_bytes * info->output_scanline;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

Decoded decode(const Bytes& file) {
  Decoded out;
  TestErrorManager errors{};
  jpeg_decompress_struct info{};
  if (!read_coefficients_c(file.data(), file.size(), &out, &errors, &info) ||
      !read_pixels_c(file.data(), file.size(), &out, &errors, &info)) {
    out.error = errors.text;
  }
  return out;
}

// Expects the two files to hold the same coefficients in every block a decoder uses, and to
// decode to the same pixels.
void expect_same_picture(const Bytes& ours, const Bytes& reference) {
  Decoded a = decode(ours);
  Decoded b = decode(reference);
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  ASSERT_EQ(a.components, b.components);
  for (size_t ci = 0; ci < static_cast<size_t>(a.components); ++ci) {
    ASSERT_EQ(a.width_blocks[ci], b.width_blocks[ci]) << "component " << ci;
    ASSERT_EQ(a.height_blocks[ci], b.height_blocks[ci]) << "component " << ci;
    const auto& x = a.coefficients[ci];
    const auto& y = b.coefficients[ci];
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i]) {
        size_t block = i / DCTSIZE2;
        FAIL() << "component " << ci << " block ("
               << block % static_cast<size_t>(a.width_blocks[ci]) << ", "
               << block / static_cast<size_t>(a.width_blocks[ci]) << ") coefficient "
               << i % DCTSIZE2 << ": " << x[i] << " instead of " << y[i];
      }
    }
  }
  EXPECT_TRUE(a.pixels == b.pixels) << "the decoded pixels differ";
}

// ---- Marker segments ----

struct Segment {
  unsigned char marker;
  size_t offset;  // of the 0xFF
  size_t length;  // of the whole segment, marker included (2 for one without a length)
};

// The segments of a file up to its first scan (the SOS included).
std::vector<Segment> header_segments(const Bytes& file) {
  std::vector<Segment> out;
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    unsigned char marker = file[at + 1];
    size_t length = 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
    out.push_back({marker, at, length});
    if (marker == 0xDA) break;
    at += length;
  }
  return out;
}

size_t first_scan_data(const Bytes& file) {
  for (const Segment& s : header_segments(file)) {
    if (s.marker == 0xDA) return s.offset + s.length;
  }
  return file.size();
}

// The APPn and COM segments, whole, in their order.
std::vector<Bytes> app_and_comment_segments(const Bytes& file) {
  std::vector<Bytes> out;
  for (const Segment& s : header_segments(file)) {
    if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE) {
      out.emplace_back(file.begin() + static_cast<ptrdiff_t>(s.offset),
                       file.begin() + static_cast<ptrdiff_t>(s.offset + s.length));
    }
  }
  return out;
}

void insert_segment(Bytes& file, size_t at, unsigned char marker, const std::string& payload) {
  Bytes segment = {0xFF, marker, static_cast<unsigned char>((payload.size() + 2) >> 8),
                   static_cast<unsigned char>(payload.size() + 2)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  file.insert(file.begin() + static_cast<ptrdiff_t>(at), segment.begin(), segment.end());
}

// cjpeg's file as an extended-sequential one with four Huffman tables: the DC and AC tables of
// the chroma (table 1) copied as tables 2 and 3, the third component's scan pointed at them, and
// the frame marker SOF1. The entropy-coded data stays as cjpeg wrote it.
Bytes with_four_huffman_tables(Bytes file) {
  for (const Segment& s : header_segments(file)) {
    if (s.marker == 0xC0) file[s.offset + 1] = 0xC1;
  }
  // The copies go in a DHT segment of their own, in front of the scan.
  std::vector<Segment> segments = header_segments(file);
  std::string copies;
  for (const Segment& s : segments) {
    if (s.marker != 0xC4) continue;
    size_t at = s.offset + 4;
    while (at < s.offset + s.length) {
      unsigned char index = file[at];
      size_t count = 0;
      for (size_t l = 1; l <= 16; ++l)
        count += file[at + l];
      if ((index & 0x0F) == 1) {
        copies.push_back(static_cast<char>(index + 2));
        copies.append(reinterpret_cast<const char*>(&file[at + 1]), 16 + count);
      }
      at += 17 + count;
    }
  }
  const Segment& sos = segments.back();
  EXPECT_EQ(sos.marker, 0xDA);
  EXPECT_EQ(file[sos.offset + 4], 3);
  file[sos.offset + 10] = 0x33;  // the third component: DC table 3, AC table 3
  insert_segment(file, sos.offset, 0xC4, copies);
  return file;
}

// ---- Making pictures ----

std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / name;
    std::error_code error;
    if (end > start && std::filesystem::is_regular_file(candidate, error))
      return candidate.string();
    start = end + 1;
  }
  return {};
}

// A picture with shading, edges and grain, so that the blocks differ and use many codes.
void write_ppm(const std::string& path, int width, int height) {
  std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes bytes(text.begin(), text.end());
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int grain = static_cast<int>(seed >> 26) - 32;
      int edge = ((x / 13 + y / 7) & 1) != 0 ? 60 : -60;
      bytes.push_back(static_cast<unsigned char>(std::clamp(x * 255 / width + grain, 0, 255)));
      bytes.push_back(static_cast<unsigned char>(std::clamp(128 + edge + grain / 2, 0, 255)));
      bytes.push_back(static_cast<unsigned char>(std::clamp(y * 255 / height - grain, 0, 255)));
    }
  }
  write_file(path, bytes);
}

class JpegCropTest : public tarsio::test::ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    cjpeg_ = find_program("cjpeg");
    jpegtran_ = find_program("jpegtran");
    if (cjpeg_.empty() || jpegtran_.empty()) {
      GTEST_SKIP() << "cjpeg and jpegtran are needed (Debian: libjpeg-turbo-progs)";
    }
  }

  // Runs `program` with `args` in the temporary directory, its standard output into `output`.
  void run(const std::string& program, const std::vector<std::string>& args,
           const std::string& output) {
    tarsio::test::ProgramStreams streams{{}, output, dir_.file("errors.txt")};
    int code = tarsio::test::run_program(program, args, dir_.path(), streams);
    ASSERT_EQ(code, 0) << program << " failed: " << tarsio::test::read_text_file(streams.errors);
  }

  // A JPEG file of a `width` x `height` picture made by cjpeg with `options`.
  Bytes encode(int width, int height, std::vector<std::string> options) {
    std::string ppm = dir_.file("in.ppm");
    write_ppm(ppm, width, height);
    options.push_back(ppm);
    std::string jpeg = dir_.file("in.jpg");
    run(cjpeg_, options, jpeg);
    return read_file(jpeg);
  }

  Bytes jpegtran(const Bytes& input, const std::vector<std::string>& options) {
    write_file(dir_.file("tran-in.jpg"), input);
    std::vector<std::string> args = options;
    args.push_back(dir_.file("tran-in.jpg"));
    run(jpegtran_, args, dir_.file("tran-out.jpg"));
    return read_file(dir_.file("tran-out.jpg"));
  }

  // Crops with CropJPEGLossless and with jpegtran -crop and compares the two.
  void expect_crop_as_jpegtran(const Bytes& input, int x, int y, int w, int h,
                               bool same_bytes = false) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                 std::to_string(y));
    std::string in = dir_.file("crop-in.jpg");
    std::string out = dir_.file("crop-out.jpg");
    write_file(in, input);
    int32_t cut[4] = {-1, -1, -1, -1};
    ClearError();
    ASSERT_EQ(CropJPEGLossless(in.c_str(), out.c_str(), x, y, w, h, cut), 1) << gErrorText;
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                           "+" + std::to_string(y);
    Bytes reference = jpegtran(input, {"-crop", geometry});
    Bytes ours = read_file(out);
    expect_same_picture(ours, reference);
    if (same_bytes) {
      EXPECT_TRUE(ours == reference) << "not the file jpegtran writes";
    }
    // The rectangle cut is jpegtran's: its origin moved left and up by what the size grew.
    Decoded shape = decode(reference);
    EXPECT_EQ(cut[2], shape.width);
    EXPECT_EQ(cut[3], shape.height);
    EXPECT_EQ(cut[0], x - (shape.width - w));
    EXPECT_EQ(cut[1], y - (shape.height - h));
    // The markers jpegtran copies or writes (JFIF, Adobe, comments) are the same, in order.
    EXPECT_TRUE(app_and_comment_segments(ours) == app_and_comment_segments(reference));
  }

  // The rectangles every picture is cropped at: the whole picture, single pixels at the corners,
  // origins on and off the grid of MCUs, crops that reach the right and bottom edges.
  void expect_crops_as_jpegtran(const Bytes& input, int width, int height,
                                bool same_bytes = false) {
    struct Rect {
      int x, y, w, h;
    };
    const Rect rects[] = {
        {0, 0, width, height},
        {0, 0, 1, 1},
        {width - 1, height - 1, 1, 1},
        {std::min(16, width - 1), std::min(16, height - 1), std::max(1, width / 2 - 16),
         std::max(1, height / 2 - 16)},
        {width / 3, height / 4, std::max(1, width / 3), std::max(1, height / 2)},
        {width / 2 + 3, 5 % height, width - (width / 2 + 3), height - 5 % height},
        {7 % width, height / 2 + 1, std::max(1, width / 2), height - (height / 2 + 1)},
    };
    for (const Rect& r : rects) {
      if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.x + r.w > width || r.y + r.h > height) {
        continue;
      }
      expect_crop_as_jpegtran(input, r.x, r.y, r.w, r.h, same_bytes);
      if (HasFatalFailure()) return;
    }
  }

  TempDir dir_;
  std::string cjpeg_;
  std::string jpegtran_;
};

struct Encoding {
  const char* name;
  int width;
  int height;
  std::vector<std::string> cjpeg;
  // Cropped through libjpeg's coefficient arrays, as jpegtran crops: the same file byte for byte.
  bool as_jpegtran_writes = false;
};

const Encoding kEncodings[] = {
    {"baseline 4:2:0", 203, 141, {"-quality", "85", "-sample", "2x2"}},
    {"baseline 4:2:2", 150, 77, {"-quality", "90", "-sample", "2x1"}},
    {"baseline 4:4:0", 97, 130, {"-sample", "1x2"}},
    {"baseline 4:1:1", 211, 40, {"-sample", "4x1"}},
    {"baseline 4:4:4", 65, 33, {"-quality", "95", "-sample", "1x1"}},
    {"greyscale", 123, 77, {"-grayscale"}},
    {"restart every 3 MCUs", 180, 90, {"-sample", "2x2", "-restart", "3B"}},
    {"restart every row", 99, 120, {"-restart", "1", "-grayscale"}},
    {"optimized tables", 160, 100, {"-optimize", "-sample", "2x2"}},
    {"optimized greyscale with restarts", 77, 66, {"-optimize", "-grayscale", "-restart", "2B"}},
    {"quality 100", 48, 40, {"-quality", "100"}},
    {"one pixel", 1, 1, {}},
    {"odd size", 17, 9, {"-sample", "2x2"}},
    {"progressive", 190, 120, {"-progressive", "-sample", "2x2"}, true},
    {"arithmetic", 150, 100, {"-arithmetic", "-sample", "2x1"}, true},
    {"progressive arithmetic", 140, 99, {"-arithmetic", "-progressive"}, true},
    {"RGB", 64, 64, {"-rgb"}},
};

void PrintTo(const Encoding& encoding, std::ostream* out) {
  *out << encoding.name;
}

class JpegCropEncodingTest : public JpegCropTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(JpegCropEncodingTest, CropsAsJpegtran) {
  const Encoding& e = GetParam();
  Bytes input = encode(e.width, e.height, e.cjpeg);
  expect_crops_as_jpegtran(input, e.width, e.height, e.as_jpegtran_writes);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegCropEncodingTest, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// 16-bit quantisation tables make cjpeg write an extended-sequential file (SOF1).
TEST_F(JpegCropTest, ExtendedSequentialWithSixteenBitTables) {
  std::string tables = dir_.file("tables.txt");
  std::string text;
  for (int i = 0; i < 64; ++i)
    text += std::to_string(i == 0 ? 300 : 2 + i % 9) + " ";
  write_file(tables, text + "\n");
  Bytes input = encode(120, 72, {"-qtables", tables, "-sample", "2x2"});
  bool extended = false;
  for (const Segment& s : header_segments(input))
    extended = extended || s.marker == 0xC1;
  ASSERT_TRUE(extended) << "cjpeg wrote no SOF1 file";
  expect_crops_as_jpegtran(input, 120, 72);
}

// An extended-sequential file whose third component is coded with Huffman tables 2 and 3.
TEST_F(JpegCropTest, ExtendedSequentialWithFourHuffmanTables) {
  Bytes input = with_four_huffman_tables(encode(130, 70, {"-sample", "2x2", "-restart", "4B"}));
  ASSERT_EQ(decode(input).error, "");
  expect_crops_as_jpegtran(input, 130, 70);
}

// A sequential file of one scan per component (jpegtran -scans), with restart markers, cropped
// scan by scan; the output keeps the three scans.
TEST_F(JpegCropTest, OneScanPerComponent) {
  std::string script = dir_.file("scans.txt");
  write_file(script, std::string("0;\n1;\n2;\n"));
  for (const char* sampling : {"2x2", "1x1"}) {
    SCOPED_TRACE(sampling);
    Bytes input = jpegtran(encode(150, 91, {"-sample", sampling, "-restart", "2B"}),
                           {"-scans", script, "-restart", "2B"});
    int scans = 0;
    for (size_t i = 0; i + 1 < input.size(); ++i)
      scans += input[i] == 0xFF && input[i + 1] == 0xDA;
    ASSERT_EQ(scans, 3);
    expect_crops_as_jpegtran(input, 150, 91);
    Bytes ours = read_file(dir_.file("crop-out.jpg"));
    int out_scans = 0;
    for (size_t i = 0; i + 1 < ours.size(); ++i) {
      out_scans += ours[i] == 0xFF && ours[i + 1] == 0xDA;
    }
    EXPECT_EQ(out_scans, 3);
  }
}

// CMYK from ImageMagick: four components, an Adobe marker, no JFIF.
TEST_F(JpegCropTest, Cmyk) {
  std::string convert = find_program("convert");
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is needed";
  write_ppm(dir_.file("in.ppm"), 90, 61);
  run(convert, {dir_.file("in.ppm"), "-colorspace", "CMYK", "-quality", "90", "jpg:-"},
      dir_.file("cmyk.jpg"));
  Bytes input = read_file(dir_.file("cmyk.jpg"));
  ASSERT_EQ(decode(input).components, 4);
  expect_crops_as_jpegtran(input, 90, 61);
}

// What jpegtran copies by default: comments, wherever they are before the scan; not other APPn
// markers. The JFIF marker is written afresh with the file's version and density.
TEST_F(JpegCropTest, MarkersAsJpegtranCopiesThem) {
  Bytes input = encode(70, 50, {});
  // A density of 72 x 96 dots per inch in cjpeg's JFIF marker.
  ASSERT_EQ(std::string(input.begin() + 6, input.begin() + 10), "JFIF");
  const unsigned char density[] = {1, 0, 72, 0, 96};
  std::copy(std::begin(density), std::end(density), input.begin() + 13);
  std::vector<Segment> segments = header_segments(input);
  insert_segment(input, segments[1].offset, 0xFE, "kept");
  insert_segment(input, segments[1].offset, 0xE1, std::string("Exif\0\0not really", 16));
  insert_segment(input, header_segments(input).back().offset, 0xFE, "second comment");
  expect_crop_as_jpegtran(input, 9, 9, 40, 30);
  std::vector<Bytes> ours = app_and_comment_segments(read_file(dir_.file("crop-out.jpg")));
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[0][1], 0xE0);
  EXPECT_EQ(ours[1][1], 0xFE);
  EXPECT_EQ(ours[2][1], 0xFE);
}

// The committed fixtures (tests/data/jpegcrop/make_fixtures.sh): crops jpegtran made, read back
// here without any JPEG program, so that they run on every system the suite runs on.
TEST(JpegCropFixtures, CropsAsJpegtranMadeThem) {
  std::string folder = tarsio::test::data_path("jpegcrop/");
  std::istringstream cases(tarsio::test::read_text_file(folder + "cases.txt"));
  TempDir dir;
  std::string out = dir.file("out.jpg");
  int count = 0;
  std::string input;
  std::string expected;
  int x, y, w, h;
  while (cases >> input >> x >> y >> w >> h >> expected) {
    SCOPED_TRACE(expected);
    ClearError();
    ASSERT_EQ(CropJPEGLossless((folder + input).c_str(), out.c_str(), x, y, w, h, nullptr), 1)
        << gErrorText;
    expect_same_picture(read_file(out), read_file(folder + expected));
    ++count;
  }
  EXPECT_TRUE(cases.eof()) << "cases.txt was not read to its end";
  EXPECT_GT(count, 0);
}

// ---- Refusals ----

class JpegCropRefusalTest : public JpegCropTest {
 protected:
  // Expects CropJPEGLossless to refuse `input` with a message holding `message`, leaving the old
  // output as it was and nothing else in the directory.
  void expect_refused(const Bytes& input, const std::string& message, int x = 0, int y = 0,
                      int w = 8, int h = 8) {
    std::string in = dir_.file("bad.jpg");
    std::string out = dir_.file("old.jpg");
    write_file(in, input);
    write_file(out, std::string("the old output"));
    ClearError();
    EXPECT_EQ(CropJPEGLossless(in.c_str(), out.c_str(), x, y, w, h, nullptr), 0);
    EXPECT_NE(std::string(gErrorText).find(message), std::string::npos) << gErrorText;
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(tarsio::test::read_text_file(out), "the old output");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name != "bad.jpg" && name != "old.jpg" && name != "in.ppm" && name != "in.jpg" &&
          name != "errors.txt") {
        ADD_FAILURE() << "left behind: " << name;
      }
      ++files;
    }
    EXPECT_GT(files, 0u);
  }
};

TEST_F(JpegCropRefusalTest, DamagedEntropyCodedData) {
  Bytes good = encode(96, 96, {"-sample", "2x2", "-restart", "2B"});
  size_t data = first_scan_data(good);
  // Sixteen 1-bits (0xFF 0x00 stuffed, twice and more) are no code of cjpeg's tables.
  const unsigned char ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  Bytes bad_code = good;
  std::copy(std::begin(ones), std::end(ones), bad_code.begin() + static_cast<ptrdiff_t>(data));
  // The damage lies below the rectangle: the whole file is checked all the same.
  Bytes bad_late = good;
  size_t late = good.size() - 40;
  while (good[late] == 0xFF || good[late - 1] == 0xFF)
    --late;  // not inside a marker
  std::copy(std::begin(ones), std::end(ones), bad_late.begin() + static_cast<ptrdiff_t>(late));
  // A restart marker taken out.
  Bytes lost_restart = good;
  for (size_t i = data; i + 1 < lost_restart.size(); ++i) {
    if (lost_restart[i] == 0xFF && lost_restart[i + 1] == 0xD3) {
      lost_restart.erase(lost_restart.begin() + static_cast<ptrdiff_t>(i),
                         lost_restart.begin() + static_cast<ptrdiff_t>(i + 2));
      break;
    }
  }
  ASSERT_LT(lost_restart.size(), good.size());
  // The scan cut short: a marker where its data should go on.
  Bytes short_scan(good.begin(), good.begin() + static_cast<ptrdiff_t>(data + 100));
  short_scan.push_back(0xFF);
  short_scan.push_back(0xD9);

  struct Case {
    const char* name;
    const Bytes& input;
    const char* message;
  };
  const Case cases[] = {
      {"bad Huffman code", bad_code, "bad Huffman code"},
      {"bad code below the crop", bad_late, "Damaged JPEG data in scan 1"},
      {"lost restart marker", lost_restart, "restart marker"},
      {"scan cut short", short_scan, "the data ends before the scan is complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.input, c.message);
  }
}

// Every truncation of a small file is refused, without output (the last bytes are its EOI).
TEST_F(JpegCropRefusalTest, EveryTruncation) {
  for (const auto& options : {std::vector<std::string>{"-sample", "2x2", "-restart", "1B"},
                              std::vector<std::string>{"-progressive", "-grayscale"}}) {
    Bytes good = encode(24, 16, options);
    for (size_t size = 0; size < good.size(); ++size) {
      SCOPED_TRACE(size);
      // An empty file is refused as every picture function refuses one.
      expect_refused(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(size)),
                     size == 0 ? "Trouble reading file" : "JPEG");
      if (HasFailure()) return;
    }
  }
}

TEST_F(JpegCropRefusalTest, BadHeadersAndUnsupportedKinds) {
  Bytes good = encode(40, 30, {"-grayscale"});
  // The DC table given one more code of 9 bits: that one is all ones, which libjpeg refuses.
  Bytes all_ones = good;
  for (const Segment& s : header_segments(all_ones)) {
    if (s.marker != 0xC4 || all_ones[s.offset + 4] != 0x00) continue;
    size_t count = 0;
    for (size_t l = 1; l <= 16; ++l)
      count += all_ones[s.offset + 4 + l];
    ASSERT_EQ(all_ones[s.offset + 4 + 9], 1);
    all_ones[s.offset + 4 + 9] = 2;
    all_ones.insert(all_ones.begin() + static_cast<ptrdiff_t>(s.offset + 21 + count), 12);
    all_ones[s.offset + 3] = static_cast<unsigned char>(all_ones[s.offset + 3] + 1);
    break;
  }
  ASSERT_EQ(all_ones.size(), good.size() + 1);
  Bytes lossless = good;
  for (const Segment& s : header_segments(lossless)) {
    if (s.marker == 0xC0) lossless[s.offset + 1] = 0xC3;
  }
  Bytes twelve_bits = good;
  for (const Segment& s : header_segments(twelve_bits)) {
    if (s.marker == 0xC0) twelve_bits[s.offset + 4] = 12;
  }
  expect_refused(Bytes{'P', '6', '\n'}, tarsio::detail::kJpegNotJpeg);
  expect_refused(all_ones, "a Huffman table that codes more than it can");
  expect_refused(lossless, "lossless or hierarchical");
  expect_refused(twelve_bits, "samples of 12 bits");
}

TEST_F(JpegCropRefusalTest, RectangleOutsideThePicture) {
  Bytes good = encode(40, 30, {});
  struct Case {
    int x, y, w, h;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, 0, 5, "at least 1"},           {0, 0, 5, -1, "at least 1"},
      {-1, 0, 5, 5, "outside the picture"}, {0, 26, 5, 5, "outside the picture"},
      {36, 0, 5, 5, "outside the picture"}, {1, 1, 2147483647, 5, "outside the picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.w) + "," +
                 std::to_string(c.h));
    expect_refused(good, c.message, c.x, c.y, c.w, c.h);
  }
}

// ---- The C++ entry point on a caller's streams ----

class MemorySink final : public tarsio::detail::JpegByteSink {
 public:
  bool write(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
};

// A stream read only forwards, as a pipe is: going back fails the read.
class ForwardStream final : public tarsio::detail::ByteStream {
 public:
  explicit ForwardStream(const Bytes& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return kUnknownSize; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t count) override {
    if (offset < furthest_) throw tarsio::detail::StreamReadError{ESPIPE};
    if (offset >= bytes_.size()) return 0;
    count = std::min<size_t>(count, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(out, bytes_.data() + offset, count);
    furthest_ = offset + count;
    return count;
  }

 private:
  const Bytes& bytes_;
  uint64_t furthest_ = 0;
};

// A sequential file is read once, forwards, and the bytes written are those of the file crop.
TEST_F(JpegCropTest, SequentialFileReadOnceFromAStream) {
  Bytes input = encode(200, 120, {"-sample", "2x2", "-restart", "5B"});
  ForwardStream stream(input);
  tarsio::detail::ByteReader reader(stream, 0);
  MemorySink sink;
  tarsio::detail::JpegCropRect cut;
  ASSERT_TRUE(tarsio::detail::crop_jpeg_lossless(reader, sink, {35, 20, 100, 50}, &cut))
      << gErrorText;
  EXPECT_EQ(cut.x, 32);
  EXPECT_EQ(cut.y, 16);
  EXPECT_EQ(cut.w, 103);
  EXPECT_EQ(cut.h, 54);
  expect_same_picture(sink.bytes, jpegtran(input, {"-crop", "100x50+35+20"}));
}

// A sink that takes `room` bytes and then refuses, as a full disk does.
class FullSink final : public tarsio::detail::JpegByteSink {
 public:
  explicit FullSink(size_t room) : room_(room) {}
  bool write(const uint8_t*, size_t count) override {
    if (count > room_) return false;
    room_ -= count;
    return true;
  }

 private:
  size_t room_;
};

// A refused write ends the crop, on either path, with its message.
TEST_F(JpegCropTest, RefusedWrite) {
  for (const auto& options :
       {std::vector<std::string>{"-sample", "2x2"}, std::vector<std::string>{"-progressive"}}) {
    SCOPED_TRACE(options[0]);
    Bytes input = encode(300, 200, options);
    for (size_t room : {size_t{0}, size_t{1000}}) {
      MemFile* mem = LoadMemFile(dir_.file("in.jpg").c_str());
      ASSERT_NE(mem, nullptr);
      {
        tarsio::detail::ByteReader reader(*mem);
        FullSink sink(room);
        ClearError();
        EXPECT_FALSE(tarsio::detail::crop_jpeg_lossless(reader, sink, {0, 0, 300, 200}, nullptr));
        EXPECT_STREQ(gErrorText, tarsio::detail::kJpegWriteFailed);
      }
      FreeMemFile(mem);
    }
  }
}

// The coefficient path holds the whole picture's coefficients, up to the limit it is given.
TEST_F(JpegCropTest, CoefficientPathMemoryLimit) {
  Bytes input = encode(1000, 800, {"-progressive", "-sample", "1x1"});
  tarsio::detail::JpegCropOptions options;
  options.coefficient_memory = 1 << 20;
  std::string in = dir_.file("in.jpg");
  MemFile* mem = LoadMemFile(in.c_str());
  ASSERT_NE(mem, nullptr);
  {
    tarsio::detail::ByteReader reader(*mem);
    MemorySink sink;
    EXPECT_FALSE(
        tarsio::detail::crop_jpeg_lossless(reader, sink, {0, 0, 10, 10}, nullptr, options));
    EXPECT_NE(std::string(gErrorText).find("needs more memory to crop than the 1 MiB allowed"),
              std::string::npos)
        << gErrorText;
    ClearError();
    options.coefficient_memory = 16 << 20;
    tarsio::detail::ByteReader again(*mem);
    EXPECT_TRUE(tarsio::detail::crop_jpeg_lossless(again, sink, {0, 0, 10, 10}, nullptr, options))
        << gErrorText;
  }
  FreeMemFile(mem);
}

}  // namespace
