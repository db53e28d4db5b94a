// Path names: the split into directory, name and extension, the accessors (also fed their own
// results), the join, and the trailing backslash. Every part buffer is a block of exactly
// MAX_PATH bytes, so a write past it is caught.
//
// Input: a path, and behind a NUL up to three more texts that the join takes as its parts.
#include <cstring>
#include <memory>
#include <string>

#include "harness.hpp"
#include "tarsio/tfs_path.h"

namespace {

std::unique_ptr<char[]> path_buffer() {
  std::unique_ptr<char[]> buffer(new char[MAX_PATH]);
  std::memset(buffer.get(), 'x', MAX_PATH);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  using tarsio::fuzz::require;
  std::vector<std::string_view> parts = split_input(data, size, '\0', 4);
  const std::string path(parts[0]);
  run_input([&] {
    auto dir = path_buffer();
    auto name = path_buffer();
    auto ext = path_buffer();
    const uint16_t flags = TFS_SplitPath(path.c_str(), dir.get(), name.get(), ext.get());
    require(((flags & TFS_PATH_DIR) != 0) == (dir[0] != '\0'), "the directory flag tells");
    require(((flags & TFS_PATH_NAME) != 0) == (name[0] != '\0'), "the name flag tells");
    require(((flags & TFS_PATH_EXT) != 0) == (ext[0] != '\0'), "the extension flag tells");
    require(TFS_SplitPath(path.c_str(), nullptr, nullptr, nullptr) == flags,
            "the flags do not depend on the buffers");
    require(std::strcmp(TFS_GetDir(path.c_str()), dir.get()) == 0, "TFS_GetDir is the split's");
    require(std::strcmp(TFS_GetName(path.c_str()), name.get()) == 0, "TFS_GetName is the split's");
    require(std::strcmp(TFS_GetExt(path.c_str()), ext.get()) == 0, "TFS_GetExt is the split's");
    const std::string file_name = std::string(name.get()) + ext.get();
    require(std::strncmp(TFS_GetFileName(path.c_str()), file_name.c_str(), MAX_PATH - 1) == 0,
            "TFS_GetFileName is name and extension");

    // Each accessor may be given its own last result. A directory part that was cut short may
    // have lost its last separator; one that was not is its own directory part.
    const std::string own_dir = TFS_GetDir(path.c_str());
    const std::string dir_of_dir = TFS_GetDir(TFS_GetDir(path.c_str()));
    if (own_dir.size() < MAX_PATH - 1)
      require(own_dir == dir_of_dir, "a directory part is its own");
    const std::string name_of_name = TFS_GetName(name.get());
    require(name_of_name == TFS_GetName(TFS_GetName(path.c_str())), "names of names agree");

    // A path that fits is put back together from its parts.
    auto joined = path_buffer();
    TFS_MakePath(joined.get(), dir.get(), name.get(), ext.get());
    if (path.size() < MAX_PATH) require(path == joined.get(), "the join rebuilds the path");

    // The join of any parts stays in its buffer.
    const std::string a(parts.size() > 1 ? parts[1] : std::string_view());
    const std::string b(parts.size() > 2 ? parts[2] : std::string_view());
    const std::string c(parts.size() > 3 ? parts[3] : std::string_view());
    auto built = path_buffer();
    TFS_MakePath(built.get(), a.c_str(), b.c_str(), c.c_str());
    require(std::strlen(built.get()) < MAX_PATH, "the join is cut to its buffer");

    if (path.size() + 2 <= MAX_PATH) {
      auto slashed = path_buffer();
      std::memcpy(slashed.get(), path.c_str(), path.size() + 1);
      const int added = TFS_AddSlash(slashed.get());
      require(std::strlen(slashed.get()) == path.size() + static_cast<size_t>(added),
              "TFS_AddSlash adds at most one character");
    }
  });
  return 0;
}
