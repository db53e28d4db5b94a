// What the crop tool takes in memory, measured from outside as the system counts it (the peak
// resident size of its process): a fixed budget plus a few rows, whether the library is told it has
// one core or 64, and however wide a row is. Measured only where the count means that: a native
// Linux build without the sanitizers (whose shadow memory is counted too) and not under an
// emulator.
#include <gtest/gtest.h>

#if defined(TARSIO_MEASURES_MEMORY)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "tarsio/error.h"
#include "tarsio/imagerows.h"
#include "tarsio/readgfx.h"
#include "test_support.hpp"

#if defined(TARSIO_MEASURES_MEMORY)
extern char** environ;
#endif

namespace {

using tarsio::test::Bytes;
using tarsio::test::TempDir;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// What any run may take besides its rows.
constexpr uint64_t kBudget = 32 * kMiB;

struct Measured {
  int exit_code = -1;
  uint64_t peak = 0;  // bytes
};

// Runs the tool in `dir` with `args`, the library told it has `cores` cores.
Measured brisel_measured(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         int cores) {
  Measured run;
#if defined(TARSIO_MEASURES_MEMORY)
  std::vector<std::string> words = {BRISEL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = {"TARSIO_CORES=" + std::to_string(cores)};
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "TARSIO_CORES=", 13) != 0) settings.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& setting : settings)
    envp.push_back(setting.data());
  envp.push_back(nullptr);

  std::string log = (dir / "brisel.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t pid = 0;
  int started = posix_spawn(&pid, BRISEL_PATH, &actions, nullptr, argv.data(), envp.data());
  std::filesystem::current_path(saved);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return run;
  run.exit_code = WEXITSTATUS(status);
  run.peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // counted in KiB
  EXPECT_EQ(tarsio::test::read_text_file(log), "");
#else
  (void)dir, (void)args, (void)cores;
#endif
  return run;
}

// A picture whose pixels a deflater has real work on: no runs, some order.
Bytes noisy_row(int32_t width, int32_t y) {
  Bytes row(size_t{4} * width);
  uint32_t state = 2166136261u ^ static_cast<uint32_t>(y);
  for (int32_t x = 0; x < width; ++x) {
    state = state * 16777619u + static_cast<uint32_t>(x);
    uint8_t* pixel = &row[size_t{4} * x];
    pixel[0] = static_cast<uint8_t>((x * y) % 251);
    pixel[1] = static_cast<uint8_t>(x + 3 * y);
    pixel[2] = static_cast<uint8_t>((state >> 24) & 0x3f);
    pixel[3] = 255;
  }
  return row;
}

class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(TARSIO_MEASURES_MEMORY)
    GTEST_SKIP() << "the peak memory of a process is measured on native Linux builds only";
#endif
  }
};

TEST_F(Memory, StaysWithinTheBudgetWhateverTheCoresAndTheOutput) {
  constexpr int32_t kWidth = 8192, kHeight = 2048;
  TempDir dir;
  ImageOutput* input = CreateImageOutput(dir.file("big.png").c_str(), kWidth, kHeight);
  ASSERT_NE(input, nullptr) << gErrorText;
  for (int32_t y = 0; y < kHeight; ++y)
    WriteImageRow(input, y, noisy_row(kWidth, y).data());
  ASSERT_EQ(FinishImageOutput(input), 1) << gErrorText;

  const std::vector<std::string> kRuns[] = {
      {"big.png", "out.png"},
      {"big.png", "out.tga"},
      {"big.png", "out.qim"},
      {"big.png", "out.rgb"},
      {"big.png", "out.png", "-X100", "-Y50", "-W5000", "-H1500"},
  };
  // A sheet's pieces are gathered and written by a few workers within a budget of their own: the
  // whole run stays within what a sheet may take (64 MiB), on one core as on 64.
  const std::vector<std::string> kSheets[] = {
      {"big.png", "tiles/{n}.png", "--grid", "512x512"},
      {"big.png", "tiles/{n}.tga", "--grid", "64x64"},
  };
  std::filesystem::create_directory(dir.path() / "tiles");
  const uint64_t limit = kBudget + 3 * uint64_t{4} * kWidth;
  for (int cores : {1, 64}) {
    for (const std::vector<std::string>& args : kRuns) {
      SCOPED_TRACE(::testing::PrintToString(args) + " on " + std::to_string(cores) + " cores");
      Measured run = brisel_measured(dir.path(), args, cores);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_LE(run.peak, limit) << run.peak / 1024 << " KiB";
    }
    for (const std::vector<std::string>& args : kSheets) {
      SCOPED_TRACE(::testing::PrintToString(args) + " on " + std::to_string(cores) + " cores");
      Measured run = brisel_measured(dir.path(), args, cores);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_LE(run.peak, 64 * kMiB) << run.peak / 1024 << " KiB";
    }
  }
}

// One row of 20 million pixels (tests/data/large/wide.png: 60 MB of RGB, made by make_wide.py),
// written back as PNG and as raw RGB: the run holds three rows at most besides the budget.
TEST_F(Memory, ARowOfTwentyMillionPixelsTakesAFewRows) {
  constexpr uint64_t kWidth = 20'000'000;
  TempDir dir;
  const std::string wide = tarsio::test::data_path("large/wide.png");
  const uint64_t limit = kBudget + 3 * 4 * kWidth;
  for (const char* output : {"wide.png", "wide.rgb"}) {
    SCOPED_TRACE(output);
    Measured run = brisel_measured(dir.path(), {wide, output}, 64);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_LE(run.peak, limit) << run.peak / 1024 << " KiB";
  }
  // The pixels are the file's: byte i of the row is (i % 3 + i / 3) % 256.
  Bytes raw = tarsio::test::read_file(dir.file("wide.rgb"));
  ASSERT_EQ(raw.size(), 3 * kWidth);
  size_t wrong = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    wrong += raw[i] != static_cast<uint8_t>(i % 3 + i / 3);
  EXPECT_EQ(wrong, 0u);
  std::unique_ptr<Image32, decltype(&FreeImage32)> back(LoadImage32(dir.file("wide.png").c_str()),
                                                        &FreeImage32);
  ASSERT_NE(back, nullptr) << gErrorText;
  ASSERT_EQ(back->width, static_cast<int32_t>(kWidth));
  for (size_t x = 0; x < kWidth; ++x) {
    const uint8_t* pixel = back->pixels + 4 * x;  // blue, green, red, alpha
    if (pixel[2] != raw[3 * x] || pixel[1] != raw[3 * x + 1] || pixel[0] != raw[3 * x + 2] ||
        pixel[3] != 255) {
      ADD_FAILURE() << "pixel " << x << " differs";
      break;
    }
  }
}

}  // namespace
