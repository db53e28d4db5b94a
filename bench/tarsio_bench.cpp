// Throughput of every picture reader and writer, in bytes of image pixels (4 per pixel) per second,
// on a synthetic picture made in memory (see picture_encoders.hpp). Also the two costs outside the
// decoders that decide a whole run's time: loading the input file and the first touch of a fresh
// pixel array.
//
// The readers run on memory files over bytes held in memory, the writers write to the null
// device, so neither disk nor page cache is timed. A reader's pixel array is allocated and freed
// in every iteration; arrays up to 32 MiB come back from the allocator warm, so these figures are
// the decoders' own speed. bench/crop.sh times whole runs, fresh memory included.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "picture_encoders.hpp"
#include "tarsio/pcx.h"
#include "tarsio/pic.h"
#include "tarsio/platform.h"
#include "tarsio/psd.h"
#include "tarsio/readgfx.h"
#include "tarsio/readqim.h"
#include "tarsio/rgb.h"
#include "tarsio/tga.h"

namespace {

using tarsio::bench::Bytes;
using tarsio::bench::Picture;

constexpr int32_t kSide = 2048;

Picture& picture() {
  static Picture shared = tarsio::bench::make_picture(kSide, kSide);
  return shared;
}

int64_t pixel_bytes() {
  return int64_t{kSide} * kSide * 4;
}

using Reader = int (*)(Image32* image, MemFile* file);

void read_file_bytes(benchmark::State& state, Reader read, const Bytes& bytes) {
  for (auto _ : state) {
    auto* data = const_cast<uint8_t*>(bytes.data());
    MemFile file{data, data, static_cast<int32_t>(bytes.size()),
                 static_cast<int32_t>(bytes.size())};
    Image32 image{};
    if (read(&image, &file) == 0) {
      state.SkipWithError("the reader failed");
      break;
    }
    benchmark::DoNotOptimize(image.pixels);
    std::free(image.pixels);
  }
  state.SetBytesProcessed(state.iterations() * pixel_bytes());
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

// Each format's file, made once and kept for the benchmarks that read it.
const Bytes& file_of(const std::string& name, const std::function<Bytes()>& make) {
  static std::map<std::string, Bytes> files;
  auto found = files.find(name);
  if (found == files.end()) found = files.emplace(name, make()).first;
  return found->second;
}

void BM_ReadTGA_Raw32(benchmark::State& state) {
  const Bytes& file = file_of("tga32", [] {
    Image32 image = tarsio::bench::as_image32(picture());
    return tarsio::bench::write_with_library(WriteTGA, image);
  });
  read_file_bytes(state, ReadTGA, file);
}

void BM_ReadTGA_Raw24(benchmark::State& state) {
  const Bytes& file =
      file_of("tga24", [] { return tarsio::bench::encode_tga(picture(), 24, false); });
  read_file_bytes(state, ReadTGA, file);
}

void BM_ReadTGA_Rle32(benchmark::State& state) {
  const Bytes& file =
      file_of("tga32rle", [] { return tarsio::bench::encode_tga(picture(), 32, true); });
  read_file_bytes(state, ReadTGA, file);
}

void BM_ReadPCX32(benchmark::State& state) {
  const Bytes& file = file_of("pcx", [] {
    Image8 image = tarsio::bench::as_image8(picture());
    return tarsio::bench::write_with_library(WritePCX, image);
  });
  read_file_bytes(state, ReadPCX32, file);
}

void BM_ReadPSD_RawRGB(benchmark::State& state) {
  const Bytes& file =
      file_of("psdraw", [] { return tarsio::bench::encode_psd(picture(), 3, false); });
  read_file_bytes(state, loadPhotoshop, file);
}

void BM_ReadPSD_RleRGB(benchmark::State& state) {
  const Bytes& file =
      file_of("psdrle3", [] { return tarsio::bench::encode_psd(picture(), 3, true); });
  read_file_bytes(state, loadPhotoshop, file);
}

void BM_ReadPSD_RleRGBA(benchmark::State& state) {
  const Bytes& file =
      file_of("psdrle4", [] { return tarsio::bench::encode_psd(picture(), 4, true); });
  read_file_bytes(state, loadPhotoshop, file);
}

void BM_ReadPIC_Raw(benchmark::State& state) {
  const Bytes& file = file_of("picraw", [] { return tarsio::bench::encode_pic(picture(), false); });
  read_file_bytes(state, ReadPIC, file);
}

void BM_ReadPIC_Rle(benchmark::State& state) {
  const Bytes& file = file_of("picrle", [] { return tarsio::bench::encode_pic(picture(), true); });
  read_file_bytes(state, ReadPIC, file);
}

void BM_ReadQIM(benchmark::State& state) {
  const Bytes& file = file_of("qim", [] {
    Image32 image = tarsio::bench::as_image32(picture());
    return tarsio::bench::write_with_library(WriteQIM, image);
  });
  read_file_bytes(state, ReadQIM, file);
}

BENCHMARK(BM_ReadTGA_Raw32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTGA_Raw24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTGA_Rle32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPCX32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPSD_RawRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPSD_RleRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPSD_RleRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPIC_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPIC_Rle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadQIM)->Unit(benchmark::kMillisecond);

// ---- Writers, to the null device --------------------------------------------------------------

using Writer = int (*)(int fd, const Image32* image);

void write_to_null(benchmark::State& state, Writer write) {
  int fd = ::open("/dev/null", O_WRONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  Image32 image = tarsio::bench::as_image32(picture());
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, &image));
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * pixel_bytes());
}

void BM_WriteTGA(benchmark::State& state) {
  write_to_null(state, WriteTGA);
}
void BM_WriteQIM(benchmark::State& state) {
  write_to_null(state, WriteQIM);
}
void BM_WriteRGB(benchmark::State& state) {
  write_to_null(state, WriteRGB);
}

BENCHMARK(BM_WriteTGA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteQIM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRGB)->Unit(benchmark::kMillisecond);

// ---- What lies around the decoders ------------------------------------------------------------

// LoadMemFile on a file in the page cache: small files are read into one block, large ones mapped.
void BM_LoadMemFile(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  char path[] = "/tmp/tarsio_bench_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  Bytes bytes(size, 0x5A);
  bool written = ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (!written) {
    ::unlink(path);
    state.SkipWithError("cannot write the temporary file");
    return;
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    MemFile* file = LoadMemFile(path);
    if (file == nullptr) {
      state.SkipWithError("LoadMemFile failed");
      break;
    }
    // A reader looks at every byte: one byte of each page stands for that here.
    for (size_t i = 0; i < size; i += 4096)
      sum += file->base[i];
    FreeMemFile(file);
  }
  benchmark::DoNotOptimize(sum);
  ::unlink(path);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_LoadMemFile)->Arg(64 << 10)->Arg(100 << 20)->Unit(benchmark::kMillisecond);

// A fresh block of 100 MiB, the pixel array of a 5120 x 5120 picture, filled once: the library's
// allocator (argument 1) against plain malloc (argument 0). Blocks this large always come fresh
// from the system, so every iteration pays the first touch of every page.
void BM_FreshPixelArray(benchmark::State& state) {
  constexpr size_t kBytes = size_t{100} << 20;
  bool library = state.range(0) != 0;
  for (auto _ : state) {
    void* block = library ? tarsio::platform::allocate(kBytes) : std::malloc(kBytes);
    if (block == nullptr) {
      state.SkipWithError("no memory");
      break;
    }
    std::memset(block, 0x7F, kBytes);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_FreshPixelArray)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
