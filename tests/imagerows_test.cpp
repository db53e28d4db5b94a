// Pictures read and written row by row, and outputs that replace a file only when complete.
#include "tarsio/imagerows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_test_support.hpp"
#include "tarsio/error.h"
#include "tarsio/imageformats.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"
#include "tool/pictures.hpp"

namespace {

namespace fs = std::filesystem;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;
using Bytes = std::vector<unsigned char>;

// An uncompressed 24-bit TGA of `width` x `height` whose pixel (x, y) is blue x, green y, red
// x + y; rows bottom-up, or top-down with descriptor bit 5.
Bytes tga(int width, int height, bool top_down) {
  Bytes file = {0,
                0,
                2,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                static_cast<uint8_t>(width),
                0,
                static_cast<uint8_t>(height),
                0,
                24,
                static_cast<uint8_t>(top_down ? 0x20 : 0)};
  for (int i = 0; i < height; ++i) {
    int y = top_down ? i : height - 1 - i;
    for (int x = 0; x < width; ++x)
      file.insert(file.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y)});
  }
  return file;
}

struct RowsClose {
  void operator()(ImageRows* rows) const { CloseImageRows(rows); }
};
using RowsPtr = std::unique_ptr<ImageRows, RowsClose>;

// What reading `path` row by row in `order` gave: every row (pixels, in the picture's order) and
// the error text, or the failure's text alone.
struct RowsRead {
  bool good = false;
  Bytes pixels;
  std::string text;
  bool operator==(const RowsRead&) const = default;
};

RowsRead read_rows(const std::string& path, int32_t order) {
  ClearError();
  RowsRead read;
  RowsPtr rows(OpenImageRowsInOrder(path.c_str(), order));
  if (rows) {
    auto row_bytes = static_cast<size_t>(ImageRowsWidth(rows.get())) * 4;
    read.pixels.resize(row_bytes * static_cast<size_t>(ImageRowsHeight(rows.get())));
    int32_t previous = -1;
    for (int32_t r = NextImageRow(rows.get()); r >= 0; r = NextImageRow(rows.get())) {
      // Each row once, one after the other in the order asked for.
      if (previous >= 0) {
        EXPECT_EQ(r, previous + (order == IMAGE_ROWS_BOTTOM_FIRST ? -1 : 1));
      }
      previous = r;
      if (ReadImageRow(rows.get(), read.pixels.data() + static_cast<size_t>(r) * row_bytes) == 0) {
        break;
      }
    }
    read.good = FinishImageRows(rows.get()) == 1;
  }
  read.text = gErrorText;
  if (!read.good) read.pixels.clear();
  return read;
}

RowsRead load_whole(const std::string& path) {
  ClearError();
  RowsRead read;
  std::unique_ptr<Image32, decltype(&FreeImage32)> whole(LoadImage32(path.c_str()), &FreeImage32);
  read.good = whole != nullptr;
  if (whole) {
    read.pixels.assign(whole->pixels,
                       whole->pixels + static_cast<size_t>(whole->width) * whole->height * 4);
  }
  read.text = gErrorText;
  return read;
}

class ImageRowsTest : public tarsio::test::ErrorStateTest {
 protected:
  TempDir dir_;
};

TEST_F(ImageRowsTest, RowsComeInTheFilesOrderAndMatchTheWholePicture) {
  for (bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top down" : "bottom up");
    std::string path = dir_.file("rows.tga");
    write_file(path, tga(3, 4, top_down));
    RowsPtr rows(OpenImageRows(path.c_str()));
    ASSERT_NE(rows, nullptr) << gErrorText;
    EXPECT_EQ(ImageRowsWidth(rows.get()), 3);
    EXPECT_EQ(ImageRowsHeight(rows.get()), 4);
    EXPECT_EQ(ImageRowsAlpha(rows.get()), 0);
    std::unique_ptr<Image32, decltype(&FreeImage32)> whole(LoadImage32(path.c_str()), &FreeImage32);
    ASSERT_NE(whole, nullptr);
    std::vector<int32_t> order;
    for (int32_t row = NextImageRow(rows.get()); row >= 0; row = NextImageRow(rows.get())) {
      order.push_back(row);
      Bytes pixels(12);
      // Every other row is passed over without being decoded.
      bool decode = order.size() % 2 == 1;
      ASSERT_EQ(ReadImageRow(rows.get(), decode ? pixels.data() : nullptr), 1);
      if (decode) {
        EXPECT_EQ(pixels, Bytes(whole->pixels + row * 12, whole->pixels + row * 12 + 12));
      }
    }
    EXPECT_EQ(order,
              top_down ? (std::vector<int32_t>{0, 1, 2, 3}) : (std::vector<int32_t>{3, 2, 1, 0}));
    EXPECT_EQ(ReadImageRow(rows.get(), nullptr), 0);  // no row left
    EXPECT_EQ(FinishImageRows(rows.get()), 1);
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
  }
}

TEST_F(ImageRowsTest, RowsInEitherOrderAreThoseOfTheWholePictureAndFailAsItFails) {
  // Every picture of every format, and cuts of it: rows asked for top first or bottom first are
  // the whole picture's rows; a damaged file fails with the whole picture's message. A source
  // turned round has marked its rows in a first pass (a PNG has gone through a scratch file).
  std::vector<std::pair<std::string, Bytes>> pictures;
  for (const std::string& format : tarsio::test::formats_read()) {
    if (!std::filesystem::exists(tarsio::test::data_path(format))) continue;
    for (const std::string& path : tarsio::test::pictures_with_pam(format, "")) {
      // A file of the format: its extension chooses it (".jpg" as well as ".jpeg").
      PictureName parsed;
      ParsePictureName(path.c_str(), &parsed);
      if (parsed.format == nullptr || parsed.format != format) continue;
      pictures.emplace_back(path.substr(path.rfind('.')), read_file(path));
    }
  }
  for (const tarsio::test::tool::InputPicture& input : tarsio::test::tool::input_pictures())
    pictures.emplace_back(input.name.substr(input.name.rfind('.')), input.file);
  size_t index = 0;
  for (const auto& [extension, file] : pictures) {
    // Under an emulator every file operation is slow: a quarter of the pictures there.
    if (tarsio::test::kWindows && index++ % 4 != 0) continue;
    std::string path = dir_.file("picture" + extension);
    for (size_t length : {file.size(), file.size() - 1, file.size() * 2 / 3, size_t{40}}) {
      write_file(path, Bytes(file.begin(), file.begin() + static_cast<long>(length)));
      RowsRead whole = load_whole(path);
      for (int32_t order : {IMAGE_ROWS_TOP_FIRST, IMAGE_ROWS_BOTTOM_FIRST}) {
        RowsRead rows = read_rows(path, order);
        if (rows == whole) continue;
        ADD_FAILURE() << "picture " << index << extension << " cut at " << length << " of "
                      << file.size() << ", order " << order << ": rows "
                      << (rows.good ? "good" : rows.text) << ", whole "
                      << (whole.good ? "good" : whole.text);
        return;  // one case shows the fault
      }
    }
  }
}

TEST_F(ImageRowsTest, OpeningFailsAsLoadingTheWholePictureFails) {
  write_file(dir_.file("empty.tga"), Bytes{});
  write_file(dir_.file("picture.bmp"), Bytes{'B', 'M'});
  write_file(dir_.file("short.tga"), Bytes(5, 0));
  for (const char* name : {"missing.tga", "empty.tga", "picture.bmp", "short.tga"}) {
    SCOPED_TRACE(name);
    std::string path = dir_.file(name);
    ClearError();
    std::unique_ptr<Image32, decltype(&FreeImage32)> whole(LoadImage32(path.c_str()), &FreeImage32);
    EXPECT_EQ(whole, nullptr);
    std::string expected = gErrorText;
    ClearError();
    EXPECT_EQ(OpenImageRows(path.c_str()), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(gErrorText, expected);
  }
}

TEST_F(ImageRowsTest, DamageAfterTheRowsReadIsFoundByFinishing) {
  // A top-down run-length file whose last row is missing: the first rows read, the file does not.
  Bytes file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 24, 0x20};
  file.insert(file.end(), {0x81, 1, 2, 3, 0x81, 4, 5, 6});
  std::string path = dir_.file("cut.tga");
  write_file(path, file);
  RowsPtr rows(OpenImageRows(path.c_str()));
  ASSERT_NE(rows, nullptr);
  Bytes pixels(8);
  EXPECT_EQ(ReadImageRow(rows.get(), pixels.data()), 1);
  EXPECT_EQ(pixels, (Bytes{1, 2, 3, 255, 1, 2, 3, 255}));
  EXPECT_EQ(FinishImageRows(rows.get()), 0);
  EXPECT_STREQ(gErrorText, "TGA pixel data ends early");
  EXPECT_EQ(NextImageRow(rows.get()), -1);
  ClearError();
  EXPECT_EQ(FinishImageRows(rows.get()), 0);  // once failed, always failed, reported once
  EXPECT_STREQ(gErrorText, "");
}

// --- outputs
// ---------------------------------------------------------------------------------------

struct OutputAbandon {
  void operator()(ImageOutput* output) const { AbandonImageOutput(output); }
};

// Names in `dir` other than `keep`: temporaries left behind.
std::vector<std::string> others(const fs::path& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) found.push_back(name);
  }
  return found;
}

const Bytes kOld = {'o', 'l', 'd'};

// The 2 x 1 picture written as raw RGB: rows go out in any order.
int write_picture(const std::string& path) {
  ImageOutput* output = CreateImageOutput(path.c_str(), 2, 2);
  if (output == nullptr) return 0;
  const uint8_t bottom[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t top[] = {9, 10, 11, 12, 13, 14, 15, 16};
  WriteImageRow(output, 1, bottom);
  WriteImageRow(output, 0, top);
  return FinishImageOutput(output);
}
const Bytes kWritten = {11, 10, 9, 15, 14, 13, 3, 2, 1, 7, 6, 5};

TEST_F(ImageRowsTest, OutputReplacesTheFileOnlyWhenFinished) {
  std::string path = dir_.file("out.rgb");
  write_file(path, kOld);
  std::unique_ptr<ImageOutput, OutputAbandon> output(CreateImageOutput(path.c_str(), 1, 1));
  ASSERT_NE(output, nullptr);
  const uint8_t pixel[] = {1, 2, 3, 4};
  EXPECT_EQ(WriteImageRow(output.get(), 0, pixel), 1);
  EXPECT_EQ(WriteImageRow(output.get(), 1, pixel), 0);  // outside the picture
  EXPECT_EQ(read_file(path), kOld);                     // not yet
  output.reset();                                       // abandoned
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(others(dir_.path(), {"out.rgb"}), std::vector<std::string>{});

  EXPECT_EQ(write_picture(path), 1) << gErrorText;
  EXPECT_EQ(read_file(path), kWritten);
  EXPECT_EQ(others(dir_.path(), {"out.rgb"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, OutputsThatCannotBeWrittenAreReportedAndTouchNothing) {
  write_file(dir_.file("file"), kOld);
  fs::create_directory(dir_.path() / "folder");
  struct Case {
    std::string path;
    int32_t width;
    std::string message;
  };
  const Case kCases[] = {
      {dir_.file("out.bmp"), 1, "Unsupported 32bit save format '" + dir_.file("out.bmp") + "'"},
      {dir_.file("out.tga"), 65536, "Picture of 65536 x 1 pixels too large for tga"},
      {dir_.file("no/such/out.tga"), 1, "Couldn't open " + dir_.file("no/such/out.tga")},
      {dir_.file("file") + "/out.tga", 1, "Couldn't open " + dir_.file("file") + "/out.tga"},
      {dir_.file("folder"), 1, "Unsupported 32bit save format '" + dir_.file("folder") + "'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ClearError();
    EXPECT_EQ(CreateImageOutput(c.path.c_str(), c.width, 1), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    EXPECT_EQ(gErrorText, c.message);
  }
  EXPECT_EQ(read_file(dir_.file("file")), kOld);
  EXPECT_EQ(others(dir_.path(), {"file", "folder"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, RowsTooWideForMemoryAreRefusedAsMemoryShortage) {
  // Formats without a width limit of their own: a row of 1431655766 pixels of three bytes is two
  // bytes past 4 GiB (a 32-bit count would make it two bytes), and no system has that under the
  // limit.
  tarsio::test::ScopedAllocationLimit limit(size_t{1} << 20);
  for (const char* name : {"wide.rgb", "wide.png"}) {
    SCOPED_TRACE(name);
    ClearError();
    EXPECT_EQ(CreateImageOutput(dir_.file(name).c_str(), 1431655766, 1), nullptr);
    EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
    EXPECT_STREQ(gErrorText, "Out of memory");
  }
  EXPECT_EQ(others(dir_.path(), {}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, ReplacedFilesKeepTheirPermissionsAndNewOnesFollowTheUmask) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "Windows keeps no permission bits of this kind";
  std::string kept = dir_.file("kept.rgb");
  write_file(kept, kOld);
  fs::permissions(kept, fs::perms(0640), fs::perm_options::replace);
  unsigned saved = tarsio::test::set_umask(027);
  EXPECT_EQ(write_picture(kept), 1);
  EXPECT_EQ(write_picture(dir_.file("new.rgb")), 1);
  tarsio::test::set_umask(saved);
  EXPECT_EQ(read_file(kept), kWritten);
  EXPECT_EQ(static_cast<unsigned>(fs::status(kept).permissions()), 0640u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir_.file("new.rgb")).permissions()), 0640u);
}

TEST_F(ImageRowsTest, ALinkStaysAndItsTargetIsReplaced) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no symbolic links here";
  fs::create_directory(dir_.path() / "real");
  write_file(dir_.file("real/target.rgb"), kOld);
  fs::create_symlink("real/target.rgb", dir_.path() / "link.rgb");
  fs::create_symlink("real/new.rgb", dir_.path() / "dangling.rgb");
  for (const char* name : {"link.rgb", "dangling.rgb"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_picture(dir_.file(name)), 1) << gErrorText;
    EXPECT_TRUE(fs::is_symlink(dir_.path() / name));
    EXPECT_EQ(read_file(dir_.file(name)), kWritten);
  }
  EXPECT_EQ(read_file(dir_.file("real/target.rgb")), kWritten);
  EXPECT_EQ(read_file(dir_.file("real/new.rgb")), kWritten);
  EXPECT_EQ(others(dir_.path() / "real", {"target.rgb", "new.rgb"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, ADeviceIsWrittenDirectly) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no /dev/null here";
  // The format comes from the name: a link gives the device one.
  fs::create_symlink("/dev/null", dir_.path() / "null.rgb");
  EXPECT_EQ(write_picture(dir_.file("null.rgb")), 1) << gErrorText;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(others(dir_.path(), {"null.rgb"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, APipeTakesTheRowsInTheOrderOfItsFile) {
  std::string pipe = dir_.file("pipe.rgb");
  if (!tarsio::test::make_fifo(pipe)) GTEST_SKIP() << "no named pipes here";
  // A regular file takes the rows of a raw picture in any order; a pipe only from the top, and a
  // row out of that order is refused without harm. Nothing is held: each row goes through as it
  // comes. A link to the pipe reaches it the same way.
  EXPECT_EQ(ImageOutputOrder(dir_.file("file.rgb").c_str()), IMAGE_ROWS_ANY_ORDER);
  fs::create_symlink("pipe.rgb", dir_.path() / "link.rgb");
  const uint8_t bottom[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t top[] = {9, 10, 11, 12, 13, 14, 15, 16};
  for (const char* name : {"pipe.rgb", "link.rgb"}) {
    SCOPED_TRACE(name);
    std::string path = dir_.file(name);
    EXPECT_EQ(ImageOutputOrder(path.c_str()), IMAGE_ROWS_TOP_FIRST);
    Bytes received;
    std::thread reader([&] { received = read_file(pipe); });
    ImageOutput* output = CreateImageOutput(path.c_str(), 2, 2);
    ASSERT_NE(output, nullptr) << gErrorText;
    ClearError();
    EXPECT_EQ(WriteImageRow(output, 1, bottom), 0);
    EXPECT_STREQ(gErrorText, "Row 1 comes out of order: the output takes row 0 next");
    ClearError();
    EXPECT_EQ(WriteImageRow(output, 0, top), 1);
    EXPECT_EQ(WriteImageRow(output, 1, bottom), 1);
    EXPECT_EQ(FinishImageOutput(output), 1) << gErrorText;
    reader.join();
    EXPECT_EQ(received, kWritten);
  }
  EXPECT_EQ(others(dir_.path(), {"pipe.rgb", "link.rgb"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, ADirectoryThatTakesNoNewFile) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no directory permissions here";
  // A directory of its own that anyone may enter, so that the check can run without the power to
  // ignore permissions.
  fs::path open_dir = fs::temp_directory_path() / ("locked-" + dir_.path().filename().string());
  fs::create_directories(open_dir / "locked");
  write_file((open_dir / "locked/old.rgb").string(), kOld);
  fs::permissions(open_dir, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(open_dir / "locked/old.rgb", fs::perms(0666), fs::perm_options::replace);
  fs::permissions(open_dir / "locked", fs::perms(0555), fs::perm_options::replace);
  std::string fresh = (open_dir / "locked/new.rgb").string();
  std::string old = (open_dir / "locked/old.rgb").string();
  // No new file can be made there. An existing one that may be written is not written in place
  // either, where a failure on the way would leave it destroyed: it is refused, with the reason.
  EXPECT_EXIT(
      {
        if (!tarsio::test::drop_privileges()) std::exit(3);
        if (write_picture(fresh) != 0 || gErrorText != "Couldn't open " + fresh) std::exit(4);
        ClearError();
        if (write_picture(old) != 0 || gErrorText != "Couldn't open " + old) std::exit(5);
        std::string expected = old +
                               ": no new file can be made in its folder, and the old file "
                               "is not written in place (Permission denied)";
        std::exit(ImageSystemReason() == expected ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(old), kOld);
  EXPECT_EQ(others(open_dir / "locked", {"old.rgb"}), std::vector<std::string>{});
  fs::permissions(open_dir / "locked", fs::perms(0755), fs::perm_options::replace);
  fs::remove_all(open_dir);
}

TEST_F(ImageRowsTest, AFullDiskLeavesTheOldFileAsItWas) {
  std::string path = dir_.file("out.tga");
  write_file(path, kOld);
  // The picture needs 18 + 64 * 64 * 4 bytes; the disk takes 1000.
  std::vector<uint8_t> row(64 * 4, 7);
  EXPECT_EXIT(
      {
        if (!tarsio::test::limit_file_size(1000)) std::exit(3);
        ImageOutput* output = CreateImageOutput(path.c_str(), 64, 64);
        for (int32_t y = 0; y < 64; ++y)
          WriteImageRow(output, y, row.data());
        bool refused = FinishImageOutput(output) == 0;
        std::exit(refused && gErrorText == std::string("Error writing to file") ? 1 : 2);
      },
      ::testing::ExitedWithCode(tarsio::test::kWindows ? 3 : 1), "");
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(others(dir_.path(), {"out.tga"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, ASignalThatEndsTheProcessTakesTheUnfinishedOutputWithIt) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no such signals here";
#ifndef _WIN32
  std::string path = dir_.file("out.tga");
  write_file(path, kOld);
  std::vector<uint8_t> row(64 * 4, 7);
  // Every signal that ends a process by default and can be caught, while rows are written.
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGXCPU, SIGVTALRM, SIGPROF}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          std::signal(signal_number, SIG_DFL);  // as a program starts, whatever ctest ignores
          RemoveUnfinishedOutputsOnSignals();
          ImageOutput* output = CreateImageOutput(path.c_str(), 64, 64);
          for (int32_t y = 0; y < 64; ++y)
            WriteImageRow(output, y, row.data());
          std::raise(signal_number);
          std::exit(2);
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_EQ(read_file(path), kOld);
    EXPECT_EQ(others(dir_.path(), {"out.tga"}), std::vector<std::string>{});
  }
#endif
}

TEST_F(ImageRowsTest, AWritePastTheFileSizeLimitFailsLikeAFullDisk) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no file-size limit here";
#ifndef _WIN32
  std::string path = dir_.file("out.tga");
  write_file(path, kOld);
  std::vector<uint8_t> row(64 * 4, 7);
  // The limit's signal would end the process; once the library has set it aside, the write that
  // passes the limit fails, and is reported with the system's reason.
  EXPECT_EXIT(
      {
        if (!tarsio::test::limit_file_size(1000)) std::exit(3);
        std::signal(SIGXFSZ, SIG_DFL);  // the limit helper ignores it
        RemoveUnfinishedOutputsOnSignals();
        ImageOutput* output = CreateImageOutput(path.c_str(), 64, 64);
        for (int32_t y = 0; y < 64; ++y)
          WriteImageRow(output, y, row.data());
        bool refused = FinishImageOutput(output) == 0 &&
                       std::string(gErrorText) == "Error writing to file" &&
                       std::string(ImageSystemReason()) == path + ": File too large";
        std::exit(refused ? 1 : 2);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(others(dir_.path(), {"out.tga"}), std::vector<std::string>{});
#endif
}

TEST_F(ImageRowsTest, MemoryRefusedIsReportedAndLeavesNothingBehind) {
  // The row and picture functions under the library's allocation limit: every one reports "Out of
  // memory" (or its format's own text for a pixel array) and returns; nothing is left behind.
  std::string picture = dir_.file("picture.tga");
  write_file(picture, tga(64, 64, false));  // 12306 bytes: more than a window under the limit
  std::vector<uint8_t> pixels(64 * 64 * 4, 5);
  Image32 image{64, 64, 1, pixels.data()};
  tarsio::test::ScopedAllocationLimit limit(4096);
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when it failed as it should
    const char* message;
  };
  const Case kCases[] = {
      {"a raw output of a row larger than memory",
       [&] { return CreateImageOutput(dir_.file("x.rgb").c_str(), INT32_MAX, 1) == nullptr; },
       "Out of memory"},
      {"a PNG output, whose encoder needs its blocks",
       [&] { return CreateImageOutput(dir_.file("x.png").c_str(), 64, 64) == nullptr; },
       "Out of memory"},
      {"rows of a file larger than the window allowed",
       [&] { return OpenImageRows(picture.c_str()) == nullptr; }, "Out of memory"},
      {"a whole picture", [&] { return LoadImage32(picture.c_str()) == nullptr; },
       "Trouble reading file '"},
      {"a picture saved as PNG",
       [&] { return SaveImage32(dir_.file("y.png").c_str(), &image) == 0; }, "Out of memory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    EXPECT_TRUE(c.call());
    EXPECT_TRUE(std::string(gErrorText).starts_with(c.message)) << gErrorText;
    EXPECT_EQ(others(dir_.path(), {"picture.tga"}), std::vector<std::string>{});
  }
}

TEST_F(ImageRowsTest, MemoryTheSystemRefusesIsReportedLikeTheLibrarysOwnLimit) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "needs a limit on the address space (POSIX), which the sanitizers cannot run under";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers cannot run under a limit on the address space";
#endif
#endif
  // Under a limit of the process's memory no C++ exception leaves a C function of the library:
  // the output of a row of 6 GiB is refused with "Out of memory", and no temporary is left.
  std::string path = dir_.file("x.rgb");
  EXPECT_EXIT(
      {
        if (!tarsio::test::limit_memory(size_t{256} << 20)) std::exit(3);
        ImageOutput* output = CreateImageOutput(path.c_str(), INT32_MAX, 1);
        bool refused = output == nullptr && gErrorCode == TK_ERR_NOMEM &&
                       std::string(gErrorText) == "Out of memory";
        std::exit(refused ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(others(dir_.path(), {}), std::vector<std::string>{});
#endif
}

TEST_F(ImageRowsTest, SaveImage32EndsTheProcessOnAFullDiskWithoutHarmingTheOldFile) {
  if (tarsio::test::kWindows) GTEST_SKIP() << "no file-size limit here";
  std::string path = dir_.file("out.qim");
  write_file(path, kOld);
  std::vector<uint8_t> pixels(64 * 64 * 4, 9);
  Image32 image{64, 64, 0, pixels.data()};
  EXPECT_PRINTS_AND_EXITS(
      {
        tarsio::test::limit_file_size(1000);
        SaveImage32(path.c_str(), &image);
      },
      1, "^Error writing to file\n$");
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(others(dir_.path(), {"out.qim"}), std::vector<std::string>{});
}

TEST_F(ImageRowsTest, PicturesPastFourGiBAreWrittenAndReadByTheirRows) {
  // 65535 x 65535 pixels: 16 GiB of rows, at offsets that 32 bits cannot count, which 32-bit
  // systems write and read as 64-bit ones do. Only two rows are written; the others are rows never
  // written, zero bytes the file system keeps as a hole, so the file takes no room on the disk.
  constexpr int32_t kSide = 65535;
  const std::string path = dir_.file("huge.tga");
  std::vector<uint8_t> top(size_t{kSide} * 4);
  std::vector<uint8_t> bottom(top.size());
  for (size_t i = 0; i < top.size(); ++i) {
    top[i] = static_cast<uint8_t>(i * 7 + 1);
    bottom[i] = static_cast<uint8_t>(i * 5 + 3);
  }
  ASSERT_EQ(ImageOutputOrder(path.c_str()), IMAGE_ROWS_ANY_ORDER);
  std::unique_ptr<ImageOutput, OutputAbandon> output(CreateImageOutput(path.c_str(), kSide, kSide));
  ASSERT_NE(output, nullptr) << gErrorText;
  EXPECT_EQ(WriteImageRow(output.get(), 0, top.data()), 1);
  EXPECT_EQ(WriteImageRow(output.get(), kSide - 1, bottom.data()), 1);
  ASSERT_EQ(FinishImageOutput(output.release()), 1) << gErrorText;
  EXPECT_EQ(fs::file_size(path), 18 + uint64_t{kSide} * kSide * 4);

  // In the file's order the top row comes last, 16 GiB in; asked for first, it is read first.
  std::vector<uint8_t> row(top.size());
  for (int32_t order : {IMAGE_ROWS_ANY_ORDER, IMAGE_ROWS_TOP_FIRST}) {
    SCOPED_TRACE(order);
    RowsPtr rows(OpenImageRowsInOrder(path.c_str(), order));
    ASSERT_NE(rows, nullptr) << gErrorText;
    EXPECT_EQ(ImageRowsWidth(rows.get()), kSide);
    EXPECT_EQ(ImageRowsHeight(rows.get()), kSide);
    for (int32_t i = 0; i < kSide; ++i) {
      int32_t y = NextImageRow(rows.get());
      ASSERT_EQ(y, order == IMAGE_ROWS_TOP_FIRST ? i : kSide - 1 - i);
      bool wanted = y == 0 || y == kSide - 1;
      ASSERT_EQ(ReadImageRow(rows.get(), wanted ? row.data() : nullptr), 1) << gErrorText;
      if (wanted) {
        EXPECT_EQ(row, y == 0 ? top : bottom) << "row " << y;
      }
    }
    EXPECT_EQ(FinishImageRows(rows.get()), 1) << gErrorText;
  }
}

// ---- What the header tells ----

// The facts of one opened picture, key to text.
std::map<std::string, std::string> facts_of(const ImageRows* rows) {
  std::map<std::string, std::string> facts;
  ImageFact fact;
  for (int32_t i = 0; ImageRowsFact(rows, i, &fact) != 0; ++i) {
    EXPECT_EQ(facts.count(fact.key), 0u) << "twice: " << fact.key;
    facts[fact.key] = fact.text;
    if (fact.numeric != 0) {
      EXPECT_EQ(std::to_string(fact.number), fact.text) << fact.key;
    }
  }
  EXPECT_EQ(ImageRowsFact(rows, ImageRowsFactCount(rows), &fact), 0);
  return facts;
}

// Every committed picture's facts against what independent programs say of its header
// (tests/data/<format>/facts.txt, written by tests/data/make_facts.py from pngcheck, ImageMagick
// and Pillow): one table per format.
class HeaderFacts : public ::testing::TestWithParam<const char*> {};

TEST_P(HeaderFacts, AgreeWithIndependentPrograms) {
  std::string folder = GetParam();
  std::ifstream table(tarsio::test::data_path(folder + "/facts.txt"));
  ASSERT_TRUE(table) << folder;
  std::map<std::string, std::map<std::string, std::string>> expected;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string file, key, value;
    words >> file >> key >> value;
    expected[file][key] = value;
  }
  ASSERT_GT(expected.size(), 2u);
  for (const auto& [file, facts] : expected) {
    SCOPED_TRACE(file);
    std::string path = tarsio::test::data_path(folder + "/" + file);
    RowsPtr rows(OpenImageRows(path.c_str()));
    ASSERT_TRUE(rows) << gErrorText;
    EXPECT_STREQ(ImageRowsFormat(rows.get()), GetParam());
    auto told = facts_of(rows.get());
    for (const auto& [key, value] : facts)
      EXPECT_EQ(told[key], value) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderFacts,
                         ::testing::Values("png", "tga", "pcx", "psd", "qim", "jpeg"));

// Facts no other program tells, from files built here by the formats' definitions.
TEST(HeaderFacts, OfBuiltFiles) {
  using namespace tarsio::test;
  struct Case {
    const char* name;
    Bytes file;
    std::map<std::string, std::string> facts;
  };
  const Case cases[] = {
      {"in.pic",
       pic({.width = 2,
            .height = 1,
            .packets = pic_chain({{0, 0xE0}, {2, 0x10}}),
            .data = {1, 2, 3, 4, 5, 6, 0, 9}}),
       {{"channels", "4"},
        {"packets", "2"},
        {"compression", "mixed"},
        {"packing", "rgb:none,a:run-length"},
        {"depth", "8"}}},
      {"in.tga",
       tool::make_tga(3, 2),
       {{"type", "2"}, {"bits", "24"}, {"origin", "bottom-left"}, {"compression", "none"}}},
      {"in.pcx",
       tool::make_pcx(),
       {{"version", "5"},
        {"encoding", "1"},
        {"planes", "1"},
        {"depth", "8"},
        {"bits", "8"},
        {"palette", "256"}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file(c.name), c.file);
    RowsPtr rows(OpenImageRows(dir.file(c.name).c_str()));
    ASSERT_TRUE(rows) << gErrorText;
    auto told = facts_of(rows.get());
    for (const auto& [key, value] : c.facts)
      EXPECT_EQ(told[key], value) << key;
  }
}

// What a header claims of the colours holds for every pixel of every committed picture: all grey,
// or every pixel an entry of the palette given. And the pictures that must claim something do.
TEST(HeaderColours, HoldForEveryPixelOfEveryFixture) {
  struct Claim {
    const char* file;
    bool grey;
    uint32_t palette_size;
  };
  const Claim kClaims[] = {
      {"png/gray1_netpbm.png", true, 2},
      {"png/gray8_pillow.png", true, 0},
      {"png/gray8_key_pillow.png", true, 256},
      {"png/palette4_trns_pillow.png", false, 12},
      {"tga/gray16_top_left.tga", true, 0},
      {"tga/palette8_map32_rle.tga", false, 30},
      {"pcx/mono1.pcx", true, 2},
      {"pcx/planes4_netpbm.pcx", false, 16},
      {"pcx/colors255.pcx", false, 256},
      {"psd/bitmap_rle.psd", true, 2},
      {"psd/duotone8_raw.psd", true, 0},
      {"psd/indexed8_transparent.psd", false, 256},
      {"qim/pcon.qim", false, 6},
      {"png/rgb8_key_pillow.png", false, 0},
      {"tga/rgb24_top_left.tga", false, 0},
  };
  size_t claimed = 0;
  for (const char* folder : {"png", "tga", "pcx", "psd", "qim"}) {
    for (const auto& entry : fs::directory_iterator(tarsio::test::data_path(folder))) {
      std::string path = entry.path().generic_string();  // '/' between names on every system
      if (entry.path().extension() != std::string(".") + folder) continue;
      SCOPED_TRACE(path);
      RowsPtr rows(OpenImageRows(path.c_str()));
      if (!rows) continue;  // a file the readers refuse
      ImageColours colours;
      int said = ImageRowsColours(rows.get(), &colours);
      EXPECT_EQ(said != 0, colours.grey != 0 || colours.palette_size != 0);
      for (const Claim& claim : kClaims) {
        if (path.ends_with(claim.file)) {
          EXPECT_EQ(colours.grey != 0, claim.grey);
          EXPECT_EQ(colours.palette_size, claim.palette_size);
          ++claimed;
        }
      }
      if (said == 0) continue;
      std::vector<uint8_t> row(static_cast<size_t>(ImageRowsWidth(rows.get())) * 4);
      size_t strays = 0;
      while (NextImageRow(rows.get()) >= 0 && ReadImageRow(rows.get(), row.data()) != 0) {
        for (size_t x = 0; x < row.size(); x += 4) {
          const uint8_t* pixel = &row[x];
          if (colours.grey != 0 && (pixel[0] != pixel[1] || pixel[1] != pixel[2])) ++strays;
          auto end = colours.palette + colours.palette_size;
          if (colours.palette_size != 0 &&
              std::find_if(colours.palette, end, [&](const uint8_t* colour) {
                return std::memcmp(colour, pixel, 4) == 0;
              }) == end) {
            ++strays;
          }
        }
      }
      EXPECT_EQ(strays, 0u);
    }
  }
  EXPECT_EQ(claimed, std::size(kClaims));
}

// ---- Output choices ----

using OutputPtr = std::unique_ptr<ImageOutput, OutputAbandon>;

// A run-length TGA keeps no row at a fixed place: an output opened without knowing it takes its
// rows in the file's order once started so, and one opened with its options knows it at once.
TEST(OutputChoices, RunLengthTgaTakesItsRowsInTheFileOrder) {
  TempDir dir;
  std::string path = dir.file("out.tga");
  ImageOutputOptions options;
  DefaultImageOutputOptions(&options);
  options.run_length = 1;
  OutputPtr told(OpenImageOutputWithOptions(path.c_str(), &options));
  EXPECT_EQ(ImageOutputTakes(told.get()), IMAGE_ROWS_BOTTOM_FIRST);
  told.reset();
  OutputPtr output(OpenImageOutput(path.c_str()));
  EXPECT_EQ(ImageOutputTakes(output.get()), IMAGE_ROWS_ANY_ORDER);
  ASSERT_EQ(StartImageOutput(output.get(), 3, 2, &options), 1);
  EXPECT_EQ(ImageOutputTakes(output.get()), IMAGE_ROWS_BOTTOM_FIRST);
  const uint8_t top[12] = {1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9};
  const uint8_t bottom[12] = {5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8};
  EXPECT_EQ(WriteImageRow(output.get(), 0, top), 0);  // out of order: refused
  ASSERT_EQ(WriteImageRow(output.get(), 1, bottom), 1);
  ASSERT_EQ(WriteImageRow(output.get(), 0, top), 1);
  ASSERT_EQ(FinishImageOutput(output.release()), 1);
  // Type 10; the bottom row one repeat packet, the top row a repeat of two and a raw pixel.
  Bytes file = read_file(path);
  ASSERT_EQ(file.size(), 18u + 5 + 5 + 5);
  EXPECT_EQ(file[2], 10);
  EXPECT_EQ(Bytes(file.begin() + 18, file.end()),
            Bytes({0x82, 5, 6, 7, 8, 0x81, 1, 2, 3, 4, 0x00, 9, 9, 9, 9}));
}

// Colours said of a picture that a row then breaks (which no reader's header does) still give a
// whole PNG: a pixel outside the palette becomes its first entry, a colour in a grey picture its
// green. (Wide enough that a palette pays.)
TEST(OutputChoices, APixelTheColoursDidNotSayStaysAWholeFile) {
  TempDir dir;
  constexpr int32_t kWidth = 64;
  const Bytes first = {10, 20, 30, 255}, second = {40, 50, 60, 255}, stray = {1, 2, 3, 255};
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "palette");
    ImageColours colours{};
    colours.grey = grey ? 1 : 0;
    colours.palette_size = grey ? 0 : 2;
    std::memcpy(colours.palette[0], first.data(), 4);
    std::memcpy(colours.palette[1], second.data(), 4);
    ImageOutputOptions options;
    DefaultImageOutputOptions(&options);
    options.alpha = 0;
    options.colours = &colours;
    // Entries (or greys) one after the other, and the stray pixel third.
    Bytes row, want;
    for (int32_t x = 0; x < kWidth; ++x) {
      Bytes pixel = grey ? Bytes{uint8_t(x), uint8_t(x), uint8_t(x), 255} : x % 2 ? second : first;
      if (x == 2) {
        row.insert(row.end(), stray.begin(), stray.end());
        pixel = grey ? Bytes{2, 2, 2, 255} : first;
      } else {
        row.insert(row.end(), pixel.begin(), pixel.end());
      }
      want.insert(want.end(), pixel.begin(), pixel.end());
    }
    std::string path = dir.file("out.png");
    OutputPtr output(OpenImageOutput(path.c_str()));
    ASSERT_EQ(StartImageOutput(output.get(), kWidth, 1, &options), 1);
    ASSERT_EQ(WriteImageRow(output.get(), 0, row.data()), 1);
    ASSERT_EQ(FinishImageOutput(output.release()), 1);
    Bytes file = read_file(path);
    EXPECT_EQ(file[25], grey ? 0 : 3);  // IHDR's colour type
    std::unique_ptr<Image32, decltype(&FreeImage32)> back(LoadImage32(path.c_str()), &FreeImage32);
    ASSERT_TRUE(back) << gErrorText;
    EXPECT_EQ(Bytes(back->pixels, back->pixels + want.size()), want);
  }
}

}  // namespace
