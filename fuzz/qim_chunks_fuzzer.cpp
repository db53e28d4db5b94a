// The QIM chunk-list reader on a file holding the input; a list it reads is written back, which
// must give the input again (a cut-short chunk header at the end, which is no chunk, aside). A
// repeated "QIMG", "RGBA", "PCON" or "INVP" chunk ends the process on purpose (an assertion).
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.hpp"
#include "tarsio/error.h"
#include "tarsio/readqim.h"

namespace {

constexpr size_t kChunkHeaderBytes = 8;

std::string read_back(const std::string& path) {
  std::string bytes;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
      bytes.append(block, got);
    std::fclose(in);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  clear_scratch_dir();
  const std::string path = write_scratch_file("in.qim", input);
  const std::string copy = scratch_dir() + "/out.qim";
  run_input([&] {
    QIMFile* file = ReadQIMChunks(path.c_str());
    if (file == nullptr) {
      require(gErrorCode == TK_ERR_FAIL, "a failed read sets code 6");
      return;
    }
    size_t total = 0;
    for (Node* node = file->list->list.head; node->next != nullptr; node = node->next) {
      const QIMChunk* chunk = reinterpret_cast<ChunkNode*>(node)->chunk;
      require_addressable(chunk, kChunkHeaderBytes + chunk->length);
      require(FindChunk(file, chunk->tag) != nullptr, "every chunk's tag is found");
      total += kChunkHeaderBytes + chunk->length;
    }
    WriteQIMChunks(copy.c_str(), file);
    FreeQIMFile(file);
    const std::string written = read_back(copy);
    require(written.size() == total, "the written file holds every chunk");
    require(size - total < kChunkHeaderBytes && input.substr(0, total) == written,
            "written back, the chunks give the input again");
  });
  return 0;
}
