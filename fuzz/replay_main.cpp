// Replays saved inputs through a fuzz target without libFuzzer, so that every build (gcc too, with
// or without sanitizers) checks the corpus and the regression inputs of fixed findings.
//
//   <target>_replay CORPUS_DIR [MORE_DIR_OR_FILE ...]
//
// The first directory must hold at least one input (a target without seeds is a mistake); the
// others may be missing or empty (a target without findings has no regression folder). Inputs run
// in name order. A crash or a broken property ends the program abnormally; a clean run prints how
// many inputs ran and returns 0.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& place) {
  std::vector<fs::path> found;
  std::error_code error;
  if (fs::is_regular_file(place, error)) {
    found.push_back(place);
  } else if (fs::is_directory(place, error)) {
    for (const auto& entry : fs::directory_iterator(place, error)) {
      if (entry.is_regular_file(error)) found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MORE_DIR_OR_FILE ...]\n", argv[0]);
    return 2;
  }
  size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> inputs = inputs_in(argv[i]);
    if (i == 1 && inputs.empty()) {
      std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
      return 1;
    }
    for (const fs::path& input : inputs) {
      std::vector<uint8_t> bytes = read_all(input);
      // An empty vector's data() may be null; the target gets a valid pointer either way.
      static const uint8_t kNothing = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &kNothing : bytes.data(), bytes.size());
      ++ran;
    }
  }
  std::printf("%zu inputs replayed\n", ran);
  return 0;
}
