#include "tarsio/readgfx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_test_support.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/error.h"
#include "tarsio/pcx.h"
#include "tarsio/readqim.h"
#include "tarsio/tga.h"
#include "test_support.hpp"

namespace {

using tarsio::test::Bytes;
using tarsio::test::counting_bytes;
using tarsio::test::ImagePtr;
using tarsio::test::literal;
using tarsio::test::read_file;
using tarsio::test::ScopedAllocationLimit;
using tarsio::test::TempDir;
using tarsio::test::write_file;

struct MemFileFree {
  void operator()(MemFile* file) const { FreeMemFile(file); }
};
using MemFilePtr = std::unique_ptr<MemFile, MemFileFree>;

// A memory file loaded from a temporary file holding `bytes`.
MemFilePtr memory_file(const TempDir& dir, const Bytes& bytes) {
  std::string path = dir.file("data.bin");
  write_file(path, bytes);
  return MemFilePtr(LoadMemFile(path.c_str()));
}

class ReadGfxTest : public tarsio::test::ErrorStateTest {
 protected:
  TempDir dir_;
};

// --- memory file ---------------------------------------------------------------------------------

TEST_F(ReadGfxTest, LoadMemFileHoldsTheWholeFileInOneBlockAtItsStart) {
  for (size_t size : {size_t{1}, size_t{5}, size_t{70000}}) {
    SCOPED_TRACE(size);
    Bytes bytes = counting_bytes(size);
    MemFilePtr file = memory_file(dir_, bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->base, reinterpret_cast<uint8_t*>(file.get() + 1));
    EXPECT_EQ(file->cursor, file->base);
    EXPECT_EQ(file->size, static_cast<int32_t>(size));
    EXPECT_EQ(file->remaining, static_cast<int32_t>(size));
    EXPECT_EQ(Bytes(file->base, file->base + size), bytes);
  }
}

TEST_F(ReadGfxTest, LargeFilesLoadAndReadLikeSmallOnes) {
  // From 256 KiB on, the file's pages are mapped behind the record instead of being read into it:
  // the record must look the same, read the same, and hold data of its own all the same.
  for (size_t size : {(size_t{256} << 10) - 1, size_t{256} << 10, (size_t{3} << 20) + 5}) {
    SCOPED_TRACE(size);
    Bytes bytes = counting_bytes(size);
    MemFilePtr file = memory_file(dir_, bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->base, reinterpret_cast<uint8_t*>(file.get() + 1));
    EXPECT_EQ(file->cursor, file->base);
    EXPECT_EQ(file->size, static_cast<int32_t>(size));
    EXPECT_EQ(file->remaining, static_cast<int32_t>(size));
    EXPECT_EQ(Bytes(file->base, file->base + size), bytes);
    EXPECT_EQ(MemSeek(file.get(), -3, 2), static_cast<int32_t>(size) - 3);
    uint8_t tail[8] = {};
    EXPECT_EQ(MemRead(file.get(), tail, 8), 3);
    EXPECT_EQ(Bytes(tail, tail + 3), Bytes(bytes.end() - 3, bytes.end()));
    EXPECT_EQ(MemGetc(file.get()), -1);
    // Changing the loaded bytes never changes the file.
    file->base[0] ^= 0xFF;
    file->base[size - 1] ^= 0xFF;
    EXPECT_EQ(file->base[1], bytes[1]);
    file.reset();
    EXPECT_EQ(read_file(dir_.file("data.bin")), bytes);
  }
}

TEST_F(ReadGfxTest, FreeMemFileReleasesACallersOwnBlock) {
  // A MemFile is one block, record and data; a caller may build one with malloc and hand it to
  // FreeMemFile, also while files loaded by mapping are alive (the leak and address checkers of the
  // sanitizer build see any mix-up).
  MemFilePtr loaded = memory_file(dir_, counting_bytes(size_t{1} << 20));
  ASSERT_NE(loaded, nullptr);
  for (size_t size : {size_t{1}, size_t{300} << 10}) {
    auto* own = static_cast<MemFile*>(std::malloc(sizeof(MemFile) + size));
    ASSERT_NE(own, nullptr);
    own->base = reinterpret_cast<uint8_t*>(own + 1);
    own->cursor = own->base;
    own->size = static_cast<int32_t>(size);
    own->remaining = own->size;
    std::memset(own->base, 7, size);
    EXPECT_EQ(MemGetc(own), 7);
    FreeMemFile(own);
  }
  EXPECT_EQ(MemGetc(loaded.get()), counting_bytes(1)[0]);
}

#ifdef __linux__
TEST_F(ReadGfxTest, MappedFileGoesWithItsRecord) {
  std::string path = dir_.file("mapped.bin");
  write_file(path, counting_bytes(size_t{1} << 20));
  std::string real = std::filesystem::canonical(path).string();
  auto mapped = [&] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.size() >= real.size() &&
          line.compare(line.size() - real.size(), real.size(), real) == 0)
        return true;
    }
    return false;
  };
  MemFile* file = LoadMemFile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(mapped());
  FreeMemFile(file);
  EXPECT_FALSE(mapped());
}
#endif

TEST_F(ReadGfxTest, AllocationLimitRefusesMappedAndReadFilesAlike) {
  for (size_t size : {size_t{1000}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::string path = dir_.file("limited.tga");
    write_file(path, counting_bytes(size));
    {
      ScopedAllocationLimit limit(size / 2);
      EXPECT_EQ(LoadMemFile(path.c_str()), nullptr);
      EXPECT_EQ(LoadImage32(path.c_str()), nullptr);
      EXPECT_EQ(std::string(gErrorText), "Trouble reading file '" + path + "'");
      ClearError();
    }
    MemFilePtr file(LoadMemFile(path.c_str()));
    EXPECT_NE(file, nullptr);
  }
}

TEST_F(ReadGfxTest, LoadMemFileRefusesWhatItCannotHoldWithoutTouchingTheErrorState) {
  write_file(dir_.file("empty.bin"), Bytes{});
  std::filesystem::create_directory(dir_.path() / "folder");
  for (const char* name : {"missing.bin", "empty.bin", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadMemFile(dir_.file(name).c_str()), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, "");
  }
}

TEST_F(ReadGfxTest, FileBeyondTheSizeFieldIsRefusedNotTruncated) {
  // A sparse file one byte longer than the 32-bit size field can hold; nothing is allocated for it.
  std::string path = dir_.file("huge.tga");
  write_file(path, std::string());
  std::filesystem::resize_file(path, uint64_t{INT32_MAX} + 1);
  EXPECT_EQ(LoadMemFile(path.c_str()), nullptr);
  EXPECT_EQ(LoadImage32(path.c_str()), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_EQ(std::string(gErrorText), "Trouble reading file '" + path + "'");
}

TEST_F(ReadGfxTest, MemReadCopiesWhatRemainsAndNothingOutsideTheData) {
  struct Case {
    const char* name;
    int32_t seek_offset;
    int32_t seek_origin;
    int32_t count;
    int32_t copied;
    int32_t first;  // index of the first byte copied
  };
  const Case kCases[] = {
      {"all from start", 0, 0, 10, 10, 0},
      {"part", 2, 0, 3, 3, 2},
      {"8 asked, 5 remain", 5, 0, 8, 5, 5},
      {"at end", 0, 2, 4, 0, 0},
      {"past end", 3, 2, 4, 0, 0},
      {"before start", -3, 0, 4, 0, 0},
      {"far before start", INT32_MIN, 0, 4, 0, 0},
      {"zero count", 0, 0, 0, 0, 0},
      {"negative count", 0, 0, -1, 0, 0},
  };
  Bytes bytes = counting_bytes(10);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemFilePtr file = memory_file(dir_, bytes);
    ASSERT_NE(file, nullptr);
    MemSeek(file.get(), c.seek_offset, c.seek_origin);
    int32_t remaining_before = file->remaining;
    Bytes out(16, 0xEE);
    EXPECT_EQ(MemRead(file.get(), out.data(), c.count), c.copied);
    EXPECT_EQ(file->remaining, remaining_before - c.copied);
    Bytes expected(16, 0xEE);
    std::copy_n(bytes.begin() + c.first, c.copied, expected.begin());
    EXPECT_EQ(out, expected);
  }
}

TEST_F(ReadGfxTest, MemReadAfterAShortReadReturnsNothing) {
  MemFilePtr file = memory_file(dir_, counting_bytes(5));
  ASSERT_NE(file, nullptr);
  Bytes out(8);
  EXPECT_EQ(MemRead(file.get(), out.data(), 8), 5);
  EXPECT_EQ(MemRead(file.get(), out.data(), 8), 0);
  EXPECT_EQ(file->remaining, 0);
}

TEST_F(ReadGfxTest, MemSeekSetsPositionAndRemaining) {
  struct Case {
    int32_t start;  // position before the seek
    int32_t offset;
    int32_t origin;
    int32_t position;
  };
  const Case kCases[] = {
      {0, 4, 0, 4},  {6, 4, 0, 4},   {3, 2, 1, 5}, {3, -2, 1, 1}, {0, 0, 2, 10},  {0, -4, 2, 6},
      {0, 5, 2, 15}, {0, -3, 0, -3}, {4, 3, 7, 4}, {4, 3, -1, 4}, {2, 20, 1, 22}, {-3, 5, 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.offset << " " << c.origin);
    MemFilePtr file = memory_file(dir_, counting_bytes(10));
    ASSERT_NE(file, nullptr);
    MemSeek(file.get(), c.start, 0);
    EXPECT_EQ(MemSeek(file.get(), c.offset, c.origin), c.position);
    EXPECT_EQ(file->remaining, 10 - c.position);
    if (c.position >= 0 && c.position < 10) {
      EXPECT_EQ(file->cursor, file->base + c.position);
      EXPECT_EQ(MemGetc(file.get()), counting_bytes(10)[static_cast<size_t>(c.position)]);
    } else {
      EXPECT_EQ(MemGetc(file.get()), -1);
    }
  }
}

TEST_F(ReadGfxTest, ExtremeSeeksStayWithinThe32BitFieldsAndReadNothing) {
  MemFilePtr file = memory_file(dir_, counting_bytes(10));
  ASSERT_NE(file, nullptr);
  Bytes out(4);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(MemSeek(file.get(), INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(file->remaining, 10 - INT32_MAX);
    EXPECT_EQ(MemRead(file.get(), out.data(), 4), 0);
    EXPECT_EQ(MemSeek(file.get(), INT32_MAX, 2), INT32_MAX);
  }
  EXPECT_EQ(MemSeek(file.get(), INT32_MIN, 1), -1);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(MemSeek(file.get(), INT32_MIN, 1), 10 - INT32_MAX);
    EXPECT_EQ(file->remaining, INT32_MAX);
    EXPECT_EQ(MemGetc(file.get()), -1);
    EXPECT_EQ(MemRead(file.get(), out.data(), 4), 0);
  }
  // From far before the start the data is reached again by moving forward.
  EXPECT_EQ(MemSeek(file.get(), INT32_MIN, 0), 10 - INT32_MAX);
  MemSeek(file.get(), 0, 0);
  EXPECT_EQ(MemGetc(file.get()), counting_bytes(10)[0]);
}

TEST_F(ReadGfxTest, MemGetcReturnsEachByteThenKeepsReturningMinusOne) {
  Bytes bytes = {0x00, 0x7F, 0x80, 0xFF};
  MemFilePtr file = memory_file(dir_, bytes);
  ASSERT_NE(file, nullptr);
  for (unsigned char byte : bytes)
    EXPECT_EQ(MemGetc(file.get()), byte);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(MemGetc(file.get()), -1);
    EXPECT_EQ(file->remaining, 0);
  }
}

TEST(CheckedSizeTest, ProductsThatDoNotFitAreRefused) {
  struct Case {
    int64_t width, height, depth;
    std::optional<size_t> bytes;
  };
  // A block is never larger than the address space: on a 32-bit system a product past 4 GiB - 1
  // is refused, as no allocation could hold it.
  auto beyond_32_bits = [](uint64_t bytes) {
    return sizeof(size_t) < 8 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(bytes));
  };
  const Case kCases[] = {
      {0, 0, 4, 0},
      {3, 2, 4, 24},
      {65535, 65537, 1, size_t{UINT32_MAX}},
      {65536, 65536, 1, beyond_32_bits(uint64_t{1} << 32)},
      {65535, 65535, 4, beyond_32_bits(uint64_t{65535} * 65535 * 4)},
      {-1, 2, 4, std::nullopt},
      {2, -1, 4, std::nullopt},
      {INT64_MAX, 3, 1, std::nullopt},
      {int64_t{1} << 32, int64_t{1} << 32, 1, std::nullopt},
      {int64_t{1} << 40, 0, 4, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth);
    EXPECT_EQ(tarsio::detail::pixel_bytes(c.width, c.height, c.depth), c.bytes);
  }
}

// --- loading by extension ------------------------------------------------------------------------

// A 1 x 1 uncompressed 24-bit TGA picture.
Bytes tiny_tga() {
  return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30};
}

TEST_F(ReadGfxTest, TgaIsChosenWhateverTheCaseOfTheExtension) {
  for (const char* name : {"PICTURE.TGA", "picture.tga", "Mixed.tGa"}) {
    SCOPED_TRACE(name);
    std::string path = dir_.file(name);
    write_file(path, tiny_tga());
    ImagePtr image(LoadImage32(path.c_str()));
    ASSERT_NE(image, nullptr) << gErrorText;
    EXPECT_EQ(image->width, 1);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(Bytes(image->pixels, image->pixels + 4), (Bytes{10, 20, 30, 255}));
  }
}

TEST_F(ReadGfxTest, LoadFailuresSetCode6AndAppendTheirMessage) {
  // "%s" in a message stands for the path.
  const std::vector<tarsio::test::LoadRefusal> kFiles = {
      {"missing.tga", false, {}, "Trouble reading file '%s'"},
      {"empty.tga", true, {}, "Trouble reading file '%s'"},
      {"missing.bmp", false, {}, "Trouble reading file '%s'"},
      {"picture.bmp", true, tiny_tga(), "Unsupported file type '%s'"},
      {"noextension", true, tiny_tga(), "Unsupported file type '%s'"},
      // The extension, not the content, chooses the reader: a TGA picture under another format's
      // name fails in that format's reader.
      {"picture.PSD", true, tiny_tga(), "loadPhotoshop:Bad Header"},
      {"picture.Pic", true, tiny_tga(), "Invalid PIC file"},
      // The reader's own failure comes back as it was reported.
      {"short.tga", true, {0, 0, 2}, "Invalid TGA file"},
      {"short.PCX", true, tiny_tga(), "ReadPCX:Couldn't read header info"},
      {"damaged.qim",
       true,
       {'Q', 'I', 'M', 'G', 9, 0, 0, 0},
       "QIM chunk 'QIMG' runs past the end of the file"},
  };
  tarsio::test::expect_loads_refused(LoadImage32, dir_, kFiles);
}

// --- saving by extension -------------------------------------------------------------------------

// A picture of its own pixels: byte i is i * 13 + i / 7.
struct OwnedImage : tarsio::test::OwnedImage {
  OwnedImage(int32_t width, int32_t height) : tarsio::test::OwnedImage(width, height, 13, 7) {}
};

// The raw output by its definition: red, green, blue of each pixel in memory order.
Bytes rgb_of(const Image32& image) {
  Bytes out;
  size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* pixel = image.pixels + i * 4;
    out.insert(out.end(), {pixel[2], pixel[1], pixel[0]});
  }
  return out;
}

TEST_F(ReadGfxTest, RgbOutputIsRedGreenBlueOfEveryPixel) {
  uint8_t two[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Image32 pair{2, 1, 0, two};
  std::string path = dir_.file("pair.rgb");
  ASSERT_EQ(SaveImage32(path.c_str(), &pair), 1);
  EXPECT_EQ(read_file(path), (Bytes{3, 2, 1, 7, 6, 5}));

  struct Case {
    int32_t width, height;
  };
  // Sizes below, at and across the writer's blocks of pixels; and an empty picture.
  const Case kCases[] = {{1, 1}, {64, 64}, {4097, 1}, {100, 70}, {0, 5}, {16385, 1}, {200, 100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    OwnedImage owned(c.width, c.height);
    std::string name = dir_.file("out.RGB");
    ASSERT_EQ(SaveImage32(name.c_str(), &owned.image), 1);
    EXPECT_EQ(read_file(name), rgb_of(owned.image));
  }
}

TEST_F(ReadGfxTest, CroppedPictureWritesOnlyItsOwnPixels) {
  // After a crop the pixel array is longer than width * height pixels.
  OwnedImage owned(10, 10);
  owned.image.width = 3;
  owned.image.height = 2;
  std::string path = dir_.file("crop.rgb");
  ASSERT_EQ(SaveImage32(path.c_str(), &owned.image), 1);
  EXPECT_EQ(read_file(path), rgb_of(owned.image));
  EXPECT_EQ(read_file(path).size(), 18u);
}

TEST_F(ReadGfxTest, RefusedSavesCreateAndTouchNoFile) {
  OwnedImage good(2, 2);
  struct Case {
    const char* name;
    const Image32* image;
    std::string message;  // %s stands for the path
  };
  const Case kCases[] = {
      {"out.bmp", &good.image, "Unsupported 32bit save format '%s'"},
      {"out", &good.image, "Unsupported 32bit save format '%s'"},
      {"out.pcx", &good.image, "Unsupported 32bit save format '%s'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + (" " + c.message));
    ClearError();
    std::string path = dir_.file(c.name);
    EXPECT_EQ(SaveImage32(path.c_str(), c.image), 0);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    std::string message = c.message;
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_EQ(std::string(gErrorText), message);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // An existing file of an unsupported name keeps its contents.
  std::string existing = dir_.file("keep.bmp");
  write_file(existing, Bytes{1, 2, 3});
  EXPECT_EQ(SaveImage32(existing.c_str(), &good.image), 0);
  EXPECT_EQ(read_file(existing), (Bytes{1, 2, 3}));
}

// --- what the writers refuse --------------------------------------------------------------------

// A picture that a format cannot record, or no picture at all. Its writer and a save under a name
// of the format refuse it alike: the writer writes nothing, the save leaves no file.
struct Refusal {
  const char* name;
  const char* format;     // the extension; "pcx" pictures are Image8, the others Image32
  bool picture;           // false: a null picture
  int32_t width, height;  // of the picture
  size_t array_pixels;    // the pixels its array holds; 0 for a null array
  const char* message;
};

const Refusal kRefusals[] = {
    {"TgaTooWide", "tga", true, 65536, 1, 65536, "Picture of 65536 x 1 pixels too large for tga"},
    {"TgaTooHigh", "tga", true, 1, 65536, 65536, "Picture of 1 x 65536 pixels too large for tga"},
    {"TgaNegativeWidth", "tga", true, -1, 2, 4, "Invalid picture of -1 x 2 pixels"},
    {"TgaNoPicture", "tga", false, 0, 0, 0, "No picture to save"},
    {"QimTooWide", "qim", true, 65536, 1, 65536, "Picture of 65536 x 1 pixels too large for qim"},
    {"QimTooHigh", "qim", true, 1, 65536, 65536, "Picture of 1 x 65536 pixels too large for qim"},
    // 65535 x 16385 pixels are more than the pixel chunk's 32-bit length can count; the writer
    // refuses them before it looks at a single pixel.
    {"QimTooLargeForTheChunk", "qim", true, 65535, 16385, 1,
     "Picture of 65535 x 16385 pixels too large for qim"},
    {"QimNegativeWidth", "qim", true, -1, 2, 4, "Invalid picture of -1 x 2 pixels"},
    {"QimNoPixels", "qim", true, 2, 2, 0, "Invalid picture of 2 x 2 pixels"},
    {"QimNoPicture", "qim", false, 0, 0, 0, "No picture to save"},
    {"RgbNegativeWidth", "rgb", true, -1, 2, 4, "Invalid picture of -1 x 2 pixels"},
    {"RgbNoPixels", "rgb", true, 2, 2, 0, "Invalid picture of 2 x 2 pixels"},
    {"PcxNoColumns", "pcx", true, 0, 3, 0, "Picture of 0 x 3 pixels cannot be saved as pcx"},
    {"PcxNoRows", "pcx", true, 3, 0, 0, "Picture of 3 x 0 pixels cannot be saved as pcx"},
    {"PcxTooWide", "pcx", true, 32767, 1, 32767,
     "Picture of 32767 x 1 pixels cannot be saved as pcx"},
    {"PcxTooHigh", "pcx", true, 1, 65537, 65537,
     "Picture of 1 x 65537 pixels cannot be saved as pcx"},
    {"PcxNegativeWidth", "pcx", true, -1, 2, 0, "Invalid picture of -1 x 2 pixels"},
    {"PcxNoPixels", "pcx", true, 2, 2, 0, "Invalid picture of 2 x 2 pixels"},
    {"PcxNoPicture", "pcx", false, 0, 0, 0, "No picture to save"},
};

// Names the row where GoogleTest shows the parameter.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class WriterRefusal : public tarsio::test::ErrorStateTest,
                      public ::testing::WithParamInterface<Refusal> {
 protected:
  TempDir dir_;
};

TEST_P(WriterRefusal, NothingIsWrittenAndTheReasonIsGiven) {
  const Refusal& r = GetParam();
  const std::string format = r.format;
  const bool indexed = format == "pcx";
  Bytes pixels(r.array_pixels * (indexed ? 1 : 4));
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 7);
  uint8_t* array = r.array_pixels == 0 ? nullptr : pixels.data();
  Image32 image32{r.width, r.height, 0, array};
  Image8 image8{};
  image8.width = r.width;
  image8.height = r.height;
  image8.pixels = array;
  const Image32* picture32 = r.picture ? &image32 : nullptr;
  const Image8* picture8 = r.picture ? &image8 : nullptr;

  // The format's own writer, where the library has one, on a file of its own.
  int result = -1;
  Bytes file;
  std::string direct = dir_.file("direct." + format);
  if (format == "tga") file = tarsio::test::written_by(WriteTGA, direct, picture32, &result);
  if (format == "qim") file = tarsio::test::written_by(WriteQIM, direct, picture32, &result);
  if (format == "pcx") file = tarsio::test::written_by(WritePCX, direct, picture8, &result);
  if (format != "rgb") {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_STREQ(gErrorText, r.message);
  }

  ClearError();
  std::string path = dir_.file("refused." + format);
  EXPECT_EQ(indexed ? SaveImage8(path.c_str(), picture8) : SaveImage32(path.c_str(), picture32), 0);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  EXPECT_STREQ(gErrorText, r.message);
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, WriterRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(ReadGfxTest, LargestTgaPictureIsWritten) {
  OwnedImage owned(65535, 1);
  std::string path = dir_.file("wide.tga");
  ASSERT_EQ(SaveImage32(path.c_str(), &owned.image), 1);
  Bytes file = read_file(path);
  ASSERT_EQ(file.size(), 18u + 65535u * 4u);
  EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 16), (Bytes{0xFF, 0xFF, 1, 0}));
}

TEST(ReadGfxDeathTest, OutputThatCannotBeCreatedEndsTheProcess) {
  TempDir dir;
  OwnedImage owned(4, 4);
  std::string unreachable = dir.file("no/such/dir/out.tga");
  EXPECT_PRINTS_AND_EXITS(SaveImage32(unreachable.c_str(), &owned.image), 1,
                          "^" + literal("Couldn't open " + unreachable + "\n") + "$");
}

TEST(ReadGfxDeathTest, OutputThatCannotBeWrittenEndsTheProcess) {
  const std::string device = tarsio::test::full_device();
  if (device.empty()) GTEST_SKIP() << "no device here refuses writes";
  TempDir dir;
  OwnedImage owned(4, 4);
  // A device that refuses every write, under the names that select each writer.
  for (const char* name : {"full.tga", "full.qim", "full.rgb"}) {
    std::string path = dir.file(name);
    std::filesystem::create_symlink(device, path);
    EXPECT_PRINTS_AND_EXITS(SaveImage32(path.c_str(), &owned.image), 1,
                            "^" + literal("Error writing to file\n") + "$");
  }
}

}  // namespace
