#include "tarsio/jpegfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/output.hpp"
#include "tarsio/detail/picture_format.hpp"
#include "tarsio/detail/rows.hpp"
#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/platform.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

namespace tarsio::detail {
// The format's record (jpegfile.cpp).
extern const PictureFormat kJpegFormat;
}  // namespace tarsio::detail

namespace {

using tarsio::test::Bytes;
using tarsio::test::data_path;
using tarsio::test::Decoded;
using tarsio::test::Expected;
using tarsio::test::ImagePtr;
using tarsio::test::OwnedImage;
using tarsio::test::read_file;
using tarsio::test::read_pam;
using tarsio::test::ScopedAllocationLimit;
using tarsio::test::TempDir;

using JpegTest = tarsio::test::ErrorStateTest;

constexpr const char kNotJpeg[] = "Not a JPEG file";
constexpr const char kFileEnds[] = "JPEG file ends early";
constexpr const char kDamaged[] = "JPEG image data is damaged (";
constexpr const char kInvalid[] = "Invalid JPEG file (";
constexpr const char kUnsupported[] = "Unsupported JPEG file (";
constexpr const char kTooLarge[] = "JPEG picture too large for memory (";
constexpr const char kNoMemory[] = "Out of memory";

int32_t no_alpha(const Bytes&) {
  return 0;
}

// Every picture of tests/data/jpeg (damaged/ included) that has an F.pam: djpeg's pixels.
std::vector<std::string> every_picture() {
  return tarsio::test::pictures_with_pam("jpeg", ".jpg");
}

struct RowsClose {
  void operator()(ImageRows* rows) const { CloseImageRows(rows); }
};
using RowsPtr = std::unique_ptr<ImageRows, RowsClose>;

// --- pictures made by independent encoders
// --------------------------------------------------------

TEST_F(JpegTest, EveryKindDecodesAsDjpegReadsIt) {
  // Grey, YCbCr of every sampling, RGB, CMYK, YCCK; baseline, progressive, arithmetic, multi-scan,
  // restart intervals; sizes from 1 x 1; and the files read despite a warning (damaged/).
  EXPECT_GE(tarsio::test::expect_pictures_match_their_pam("jpeg", ".jpg", ReadJPEG, no_alpha), 34u);
}

TEST_F(JpegTest, RowsInEitherOrderAndPassedOverGiveTheWholePicturesRows) {
  // Rows come top first as decoded, bottom first through the scratch file; rows passed over are
  // skipped in runs (the last row of a run to the end is decoded), and the rows read after a run
  // are the picture's own.
  struct Pattern {
    const char* name;
    int32_t order;
    int32_t period;  // rows r with r % period == 0 are read, the others passed over
  };
  const Pattern kPatterns[] = {{"every row from the top", IMAGE_ROWS_TOP_FIRST, 1},
                               {"every row from the bottom", IMAGE_ROWS_BOTTOM_FIRST, 1},
                               {"every third row from the top", IMAGE_ROWS_TOP_FIRST, 3},
                               {"every eleventh row from the top", IMAGE_ROWS_TOP_FIRST, 11},
                               {"every fifth row from the bottom", IMAGE_ROWS_BOTTOM_FIRST, 5}};
  for (const std::string& path : every_picture()) {
    SCOPED_TRACE(path);
    Expected expected = read_pam(path + ".pam");
    size_t row_bytes = static_cast<size_t>(expected.width) * 4;
    for (const Pattern& pattern : kPatterns) {
      SCOPED_TRACE(pattern.name);
      RowsPtr rows(OpenImageRowsInOrder(path.c_str(), pattern.order));
      ASSERT_NE(rows, nullptr) << gErrorText;
      EXPECT_EQ(ImageRowsAlpha(rows.get()), 0);
      Bytes row(row_bytes);
      int32_t count = 0;
      for (int32_t r = NextImageRow(rows.get()); r >= 0; r = NextImageRow(rows.get()), ++count) {
        bool read = count % pattern.period == 0;
        ASSERT_EQ(ReadImageRow(rows.get(), read ? row.data() : nullptr), 1) << gErrorText;
        if (read) {
          ASSERT_EQ(
              0, std::memcmp(row.data(), expected.pixels.data() + size_t(r) * row_bytes, row_bytes))
              << "row " << r;
        }
      }
      EXPECT_EQ(count, expected.height);
      EXPECT_EQ(FinishImageRows(rows.get()), 1) << gErrorText;
    }
  }
}

TEST_F(JpegTest, ColumnsKeptAreTheWholePicturesAndTheRestOfTheRowIsLeftAsItWas) {
  // Ranges at the left and right edges, inside one block, across blocks and MCUs, one pixel wide.
  struct Range {
    int32_t first, count;  // count 0: to the right edge
  };
  const Range kRanges[] = {{0, 1},  {0, 7},  {1, 0},  {3, 5},  {7, 2},  {8, 8},  {9, 17},
                           {15, 3}, {16, 0}, {17, 1}, {20, 0}, {31, 2}, {32, 1}, {47, 17}};
  constexpr uint8_t kUntouched = 0xA5;
  for (const std::string& path : every_picture()) {
    SCOPED_TRACE(path);
    Expected expected = read_pam(path + ".pam");
    size_t row_bytes = static_cast<size_t>(expected.width) * 4;
    for (const Range& range : kRanges) {
      if (range.first >= expected.width) continue;
      int32_t count = range.count != 0 ? std::min(range.count, expected.width - range.first)
                                       : expected.width - range.first;
      for (int32_t order : {IMAGE_ROWS_TOP_FIRST, IMAGE_ROWS_BOTTOM_FIRST}) {
        SCOPED_TRACE(testing::Message()
                     << "columns " << range.first << " + " << count << " order " << order);
        RowsPtr rows(OpenImageRowsInOrder(path.c_str(), order));
        ASSERT_NE(rows, nullptr) << gErrorText;
        SetImageRowsColumns(rows.get(), range.first, count);
        Bytes row(row_bytes);
        int32_t done = 0;
        for (int32_t r = NextImageRow(rows.get()); r >= 0; r = NextImageRow(rows.get()), ++done) {
          // Every other row passed over, so that skips and kept columns meet too.
          bool read = done % 2 == 0;
          std::fill(row.begin(), row.end(), kUntouched);
          ASSERT_EQ(ReadImageRow(rows.get(), read ? row.data() : nullptr), 1) << gErrorText;
          if (!read) continue;
          size_t kept_from = size_t(range.first) * 4, kept_to = kept_from + size_t(count) * 4;
          const uint8_t* want = expected.pixels.data() + size_t(r) * row_bytes;
          ASSERT_EQ(0, std::memcmp(row.data() + kept_from, want + kept_from, kept_to - kept_from))
              << "row " << r;
          if (order == IMAGE_ROWS_TOP_FIRST) {
            // Read straight from the decoder: nothing outside the columns is written.
            ASSERT_TRUE(std::all_of(row.begin(), row.begin() + long(kept_from),
                                    [](uint8_t b) { return b == kUntouched; }));
            ASSERT_TRUE(std::all_of(row.begin() + long(kept_to), row.end(),
                                    [](uint8_t b) { return b == kUntouched; }));
          }
        }
        EXPECT_EQ(FinishImageRows(rows.get()), 1) << gErrorText;
      }
    }
  }
}

TEST_F(JpegTest, ColumnsKeptStillCheckTheWholeFile) {
  // The damage lies in blocks outside the columns kept, and in rows passed over: found all the
  // same, with the message of the whole picture.
  std::string path = data_path("jpeg/damaged/bad_huffman.jpg");
  ClearError();
  ImagePtr whole(LoadImage32(path.c_str()));
  ASSERT_EQ(whole, nullptr);
  std::string message = gErrorText;
  ClearError();
  RowsPtr rows(OpenImageRowsInOrder(path.c_str(), IMAGE_ROWS_TOP_FIRST));
  ASSERT_NE(rows, nullptr) << gErrorText;
  SetImageRowsColumns(rows.get(), 0, 1);
  Bytes row(static_cast<size_t>(ImageRowsWidth(rows.get())) * 4);
  ASSERT_EQ(ReadImageRow(rows.get(), row.data()), 1) << gErrorText;
  while (NextImageRow(rows.get()) >= 0 && ReadImageRow(rows.get(), nullptr) == 1) {
  }
  EXPECT_EQ(FinishImageRows(rows.get()), 0);
  EXPECT_EQ(gErrorText, message);
  EXPECT_NE(message.find(kDamaged), std::string::npos) << message;
}

// --- damaged, unsupported and odd files
// -----------------------------------------------------------

TEST_F(JpegTest, DamagedAndUnsupportedFilesAreRefusedWithTheirReason) {
  // Made from valid pictures by make_fixtures.py (tests/data/jpeg/damaged/README.txt says how).
  struct Case {
    const char* file;
    const char* message;
  };
  const Case kCases[] = {
      {"ends_in_scan.jpg", kFileEnds},
      {"no_eoi.jpg", kFileEnds},
      {"progressive_cut.jpg", kFileEnds},
      {"bad_huffman.jpg", "JPEG image data is damaged (Corrupt JPEG data: bad Huffman code)"},
      {"scan_ends_early.jpg",
       "JPEG image data is damaged (Corrupt JPEG data: premature end of data segment)"},
      {"lost_restart.jpg",
       "JPEG image data is damaged (Corrupt JPEG data: found marker 0xd3 instead of RST0)"},
      {"second_scan.jpg", "Invalid JPEG file (Didn't expect more than one scan)"},
      {"bad_dqt_index.jpg", "Invalid JPEG file (Bogus DQT index 7)"},
      {"not_jpeg.jpg", kNotJpeg},
      {"precision12.jpg", "Unsupported JPEG file (Unsupported JPEG data precision 12)"},
      {"lossless.jpg", "Unsupported JPEG file (Unsupported JPEG process: SOF type 0xc3)"},
      {"height_zero.jpg", "Unsupported JPEG file (Empty JPEG image (DNL not supported))"},
      {"scans_1135.jpg", "Unsupported JPEG file (more than 1000 scans)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string path = data_path("jpeg/damaged/") + c.file;
    tarsio::test::expect_refused(ReadJPEG, read_file(path), c.message);
    // Row by row the same, from the open step or the rows.
    ClearError();
    RowsPtr rows(OpenImageRows(path.c_str()));
    if (rows) {
      while (NextImageRow(rows.get()) >= 0 && ReadImageRow(rows.get(), nullptr) == 1) {
      }
      EXPECT_EQ(FinishImageRows(rows.get()), 0);
    }
    EXPECT_EQ(gErrorText, std::string(c.message));
  }
}

TEST_F(JpegTest, WarningsBesideThePictureAreKeptAndThePictureRead) {
  struct Case {
    const char* file;
    const char* warning;  // null: none
  };
  const Case kCases[] = {
      {"extraneous_bytes.jpg", "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb"},
      {"jfif_version2.jpg", "Warning: unknown JFIF revision number 2.01"},
      {"adobe_transform7.jpg", "Unknown Adobe color transform code 7"},
      {"garbage_after_eoi.jpg", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string path = data_path("jpeg/damaged/") + c.file;
    for (int32_t order : {IMAGE_ROWS_TOP_FIRST, IMAGE_ROWS_BOTTOM_FIRST}) {
      ClearError();
      RowsPtr rows(OpenImageRowsInOrder(path.c_str(), order));
      ASSERT_NE(rows, nullptr) << gErrorText;
      EXPECT_EQ(FinishImageRows(rows.get()), 1) << gErrorText;
      EXPECT_EQ(gErrorCode, TK_ERR_NONE);
      const char* first = ImageRowsWarning(rows.get(), 0);
      EXPECT_EQ(first == nullptr ? std::string("(none)") : std::string(first),
                c.warning == nullptr ? std::string("(none)") : std::string(c.warning));
      EXPECT_EQ(ImageRowsWarning(rows.get(), 1), nullptr);
      EXPECT_EQ(ImageRowsWarning(rows.get(), -1), nullptr);
    }
  }
}

TEST_F(JpegTest, CutAndDamagedFilesAreRefusedClearly) {
  // The whole file is read up to its end-of-image marker, so every cut fails; damage never
  // crashes, and is refused with one of the reader's messages.
  const std::initializer_list<std::string> kKnown = {kNotJpeg,     kFileEnds, kDamaged, kInvalid,
                                                     kUnsupported, kTooLarge, kNoMemory};
  ScopedAllocationLimit limit(1 << 20);
  for (const char* name :
       {"ycc420_33x65_cjpeg.jpg", "ycc420_progressive_33x65_jpegtran.jpg",
        "ycc420_arith_progressive_33x65_jpegtran.jpg", "grey_17x9_cjpeg.jpg",
        "ycc420_restart_33x65_cjpeg.jpg", "cmyk_33x65_im.jpg", "ycc420_exif6_17x9_pillow.jpg"}) {
    SCOPED_TRACE(name);
    std::string path = data_path("jpeg/") + name;
    Bytes file = read_file(path);
    size_t failed = tarsio::test::expect_cuts_fail_or_give_the_whole(
        ReadJPEG, file, read_pam(path + ".pam"), {kNotJpeg, kFileEnds, kDamaged, kInvalid});
    EXPECT_EQ(failed, tarsio::test::sweep_places(file.size()).size());
    tarsio::test::expect_damage_never_crashes(ReadJPEG, file, kKnown);
  }
}

// A baseline or progressive file of `width` x `height` pixels with the data of a small picture.
Bytes resized(const char* name, uint16_t width, uint16_t height) {
  Bytes file = read_file(data_path("jpeg/") + name);
  for (size_t at = 2; at + 9 < file.size();) {
    uint8_t marker = file[at + 1];
    if (marker == 0xC0 || marker == 0xC2) {
      file[at + 5] = uint8_t(height >> 8), file[at + 6] = uint8_t(height);
      file[at + 7] = uint8_t(width >> 8), file[at + 8] = uint8_t(width);
      return file;
    }
    at += 2 + tarsio::detail::load_u16be(&file[at + 2]);
  }
  ADD_FAILURE() << "no frame header in " << name;
  return file;
}

TEST_F(JpegTest, ProgressivePictureBeyondTheMemoryBudgetIsRefusedWithItsSize) {
  // 60000 x 60000 in 4:2:0: 7500 x 7500 luma blocks and twice 3750 x 3750 chroma blocks of 128
  // bytes, 10.8 GB of coefficients, held whole for a progressive picture: refused before any is
  // allocated, whatever memory the machine has.
  Bytes file = resized("ycc420_progressive_33x65_jpegtran.jpg", 60000, 60000);
  tarsio::test::expect_refused(ReadJPEG, file,
                               "JPEG picture too large for memory (10300 MiB of coefficients)");
}

TEST_F(JpegTest, LargeBaselinePictureOpensInBoundedMemory) {
  // A baseline picture needs a row of blocks at a time: 60000 x 60000 opens (its data then ends
  // long before its last row, which the rows find).
  TempDir dir;
  std::string path = dir.file("large.jpg");
  tarsio::test::write_file(path, resized("ycc420_33x65_cjpeg.jpg", 60000, 60000));
  ScopedAllocationLimit limit(16 << 20);
  RowsPtr rows(OpenImageRows(path.c_str()));
  ASSERT_NE(rows, nullptr) << gErrorText;
  EXPECT_EQ(ImageRowsWidth(rows.get()), 60000);
  EXPECT_EQ(ImageRowsHeight(rows.get()), 60000);
  EXPECT_EQ(FinishImageRows(rows.get()), 0);
  EXPECT_NE(std::string(gErrorText).find(kDamaged), std::string::npos) << gErrorText;
}

TEST_F(JpegTest, ExifOrientationIsReportedAndThePictureGivenAsStored) {
  struct Case {
    const char* file;
    int orientation;
  };
  const Case kCases[] = {{"ycc420_exif6_17x9_pillow.jpg", 6},
                         {"ycc420_exif8_little_endian_17x9.jpg", 8},
                         {"ycc420_17x9_cjpeg.jpg", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Bytes file = read_file(data_path("jpeg/") + c.file);
    MemFile memory = tarsio::test::memory_of(file);
    tarsio::detail::ByteReader in(memory);
    auto source = tarsio::detail::kJpegFormat.open(in, nullptr);
    ASSERT_NE(source, nullptr) << gErrorText;
    tarsio::detail::PictureFacts facts;
    source->tell_facts(facts);
    int orientation = 0;
    for (const tarsio::detail::PictureFact& fact : facts.list()) {
      if (std::string(fact.key) == "orientation") orientation = static_cast<int>(fact.number);
    }
    EXPECT_EQ(orientation, c.orientation);
    EXPECT_EQ(source->width(), 17);  // as stored, not turned
    EXPECT_TRUE(source->finish()) << gErrorText;
  }
}

// --- the writer ---------------------------------------------------------------------------------

// The first marker segment `marker` of a JPEG file: its bytes after the length.
Bytes segment(const Bytes& file, uint8_t marker) {
  for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
    size_t length = tarsio::detail::load_u16be(&file[at + 2]);
    if (file[at + 1] == marker)
      return Bytes(file.begin() + long(at) + 4, file.begin() + long(at + 2 + length));
    if (file[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return {};
}

// A smooth picture (a lossy format keeps it within a few levels).
OwnedImage smooth(int32_t width, int32_t height, bool grey) {
  OwnedImage owned(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &owned.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
      p[2] = uint8_t(x * 255 / std::max(width - 1, 1));
      p[1] = grey ? p[2] : uint8_t(y * 255 / std::max(height - 1, 1));
      p[0] = grey ? p[2] : uint8_t(128 + (x - y) / 4);
      p[3] = uint8_t(x + y);  // dropped
    }
  }
  return owned;
}

int most_difference(const Bytes& a, const Bytes& b) {
  int most = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 != 3) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  }
  return most;
}

TEST_F(JpegTest, WriterMakesBaseline420OfTheQualityAskedFor) {
  TempDir dir;
  OwnedImage owned = smooth(45, 29, false);
  owned.image.alpha = 1;
  int result = 0;
  Bytes file = tarsio::test::written_by(WriteJPEG, dir.file("out.jpg"), &owned.image, &result);
  ASSERT_EQ(result, 1) << gErrorText;
  Bytes frame = segment(file, 0xC0);  // baseline
  ASSERT_EQ(frame.size(), 15u);
  EXPECT_EQ(frame[0], 8);                                                         // bits a sample
  EXPECT_EQ(tarsio::detail::load_u16be(&frame[1]), 29);                           // height
  EXPECT_EQ(tarsio::detail::load_u16be(&frame[3]), 45);                           // width
  EXPECT_EQ(frame[5], 3);                                                         // components
  EXPECT_EQ(Bytes({frame[7], frame[10], frame[13]}), Bytes({0x22, 0x11, 0x11}));  // 4:2:0
  // Quality 90: the standard luminance table scaled by 20 %, its first entry 16 -> 3.
  Bytes tables = segment(file, 0xDB);
  ASSERT_GE(tables.size(), 2u);
  EXPECT_EQ(tables[1], 3);
  Decoded back = tarsio::test::decode_with(ReadJPEG, file);
  ASSERT_EQ(back.result, 1) << gErrorText;
  EXPECT_EQ(back.alpha, 0);
  EXPECT_LE(most_difference(back.pixels, owned.pixels), 12);
  // Another quality through the options the image layer hands the writer.
  std::string path = dir.file("q50.jpg");
  ImageOutputOptions options;
  DefaultImageOutputOptions(&options);
  options.quality = 50;
  ImageOutput* output = OpenImageOutput(path.c_str());
  ASSERT_NE(output, nullptr) << gErrorText;
  ASSERT_EQ(StartImageOutput(output, 45, 29, &options), 1) << gErrorText;
  EXPECT_EQ(ImageOutputDropsAlpha(output), 1);
  for (int32_t r = 0; r < 29; ++r)
    ASSERT_EQ(WriteImageRow(output, r, owned.pixels.data() + size_t(r) * 45 * 4), 1);
  ASSERT_EQ(FinishImageOutput(output), 1) << gErrorText;
  EXPECT_EQ(segment(read_file(path), 0xDB)[1], 16);  // quality 50: the table as it stands
}

TEST_F(JpegTest, WriterWritesOneGreyChannelWhenToldThePictureIsGrey) {
  // The source's colours (what its header says) reach the writer in the options.
  TempDir dir;
  OwnedImage owned = smooth(20, 11, true);
  std::string path = dir.file("grey.jpg");
  tarsio::detail::Colours colours;
  colours.grey = true;
  tarsio::detail::OutputOptions options;
  options.colours = &colours;
  int fd = tarsio::test::open_binary_output(path);
  ASSERT_GE(fd, 0);
  {
    uint8_t storage[4096];
    tarsio::detail::FileOutput out(fd, tarsio::detail::FileOutput::Mode::kInOrder, storage);
    auto sink = tarsio::detail::kJpegFormat.make_sink(out, 20, 11, options);
    ASSERT_NE(sink, nullptr) << gErrorText;
    for (int32_t r = 0; r < 11; ++r)
      sink->put_row(r, owned.pixels.data() + size_t(r) * 20 * 4);
    EXPECT_TRUE(sink->finish());
    EXPECT_TRUE(out.finish());
  }
  tarsio::platform::close(fd);
  Bytes file = read_file(path);
  EXPECT_EQ(segment(file, 0xC0)[5], 1);
  Decoded back = tarsio::test::decode_with(ReadJPEG, file);
  ASSERT_EQ(back.result, 1) << gErrorText;
  EXPECT_LE(most_difference(back.pixels, owned.pixels), 4);
}

TEST_F(JpegTest, WriterOnAThreadOfItsOwnWritesTheFileItWritesInPlace) {
  // With another core the rows go to the encoder's thread in blocks of 655 rows of this width:
  // pictures of blocks filled exactly, of a last block part full, and of one block and one row
  // make the same bytes as the encoder fed a row at a time on one core.
  TempDir dir;
  for (int32_t height : {3 * 655, 3000, 656}) {
    SCOPED_TRACE(testing::Message() << "100 x " << height);
    // Shading across and down, smooth at every height.
    OwnedImage owned(100, height);
    for (size_t i = 0; i < owned.pixels.size(); i += 4) {
      size_t x = i / 4 % 100, y = i / 400;
      owned.pixels[i] = 100;
      owned.pixels[i + 1] = uint8_t(y * 255 / size_t(height - 1));
      owned.pixels[i + 2] = uint8_t(x * 2);
    }
    std::vector<Bytes> files;
    for (const char* cores : {"1", "2"}) {
      tarsio::test::ScopedEnv env("TARSIO_CORES", cores);
      std::string path = dir.file(std::string("cores") + cores + ".jpg");
      ImageOutput* output = CreateImageOutput(path.c_str(), 100, height);
      ASSERT_NE(output, nullptr) << gErrorText;
      for (int32_t r = 0; r < height; ++r)
        ASSERT_EQ(WriteImageRow(output, r, owned.pixels.data() + size_t(r) * 100 * 4), 1);
      ASSERT_EQ(FinishImageOutput(output), 1) << gErrorText;
      files.push_back(read_file(path));
    }
    EXPECT_TRUE(files[0] == files[1]);
    Decoded back = tarsio::test::decode_with(ReadJPEG, files[1]);
    ASSERT_EQ(back.result, 1) << gErrorText;
    EXPECT_EQ(back.height, height);
    EXPECT_LE(most_difference(back.pixels, owned.pixels), 12);
  }
}

TEST_F(JpegTest, WriterRefusesSizesJpegCannotHold) {
  TempDir dir;
  for (auto [width, height] :
       {std::pair{0, 5}, std::pair{5, 0}, std::pair{65501, 1}, std::pair{1, 65501}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    ClearError();
    std::string path = dir.file("none.jpg");
    ImageOutput* output = CreateImageOutput(path.c_str(), width, height);
    EXPECT_EQ(output, nullptr);
    AbandonImageOutput(output);
    EXPECT_EQ(gErrorText, "Picture of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels cannot be saved as jpeg");
  }
  // The largest side JPEG holds is written.
  std::string path = dir.file("wide.jpg");
  ImageOutput* output = CreateImageOutput(path.c_str(), 65500, 1);
  ASSERT_NE(output, nullptr) << gErrorText;
  Bytes row(65500 * 4, 200);
  ASSERT_EQ(WriteImageRow(output, 0, row.data()), 1);
  ASSERT_EQ(FinishImageOutput(output), 1) << gErrorText;
  ImagePtr back(LoadImage32(path.c_str()));
  ASSERT_NE(back, nullptr) << gErrorText;
  EXPECT_EQ(back->width, 65500);
}

TEST_F(JpegTest, FormatIsChosenByBothExtensionsAndByItsName) {
  TempDir dir;
  OwnedImage owned = smooth(9, 9, false);
  for (const char* name : {"a.jpg", "b.JPEG", "jpeg:c.bin", "JPEG:d.tga"}) {
    SCOPED_TRACE(name);
    const char* colon = std::strchr(name, ':');
    std::string file = dir.file(colon != nullptr ? colon + 1 : name);
    std::string path = colon != nullptr ? std::string(name, colon + 1) + file : file;
    ASSERT_EQ(SaveImage32(path.c_str(), &owned.image), 1) << gErrorText;
    EXPECT_EQ(read_file(file).at(0), 0xFF);
    ImagePtr back(LoadImage32(path.c_str()));
    ASSERT_NE(back, nullptr) << gErrorText;
    EXPECT_EQ(back->width, 9);
  }
}

}  // namespace
