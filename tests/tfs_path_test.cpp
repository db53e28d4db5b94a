/*
 * Checks how path text is split into directory, name and extension, joined again, and closed with
 * a backslash, mostly through tables of cases run against heap buffers. Splitting and joining are
 * both held to MAX_PATH bytes, so at most 259 characters and the terminator come back. The
 * accessors return pointers into buffers that they reuse, which is why one test holds several
 * results at once and feeds others back in.
 */
#include "tarsio/tfs_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Part buffers of exactly MAX_PATH bytes on the heap, so that the sanitizer build catches a write
// beyond them.
struct Parts {
  // The '#' filling makes a part that was never written fail the comparison with "", which zeroed
  // memory would pass.
  std::vector<char> dir = std::vector<char>(MAX_PATH, '#');
  std::vector<char> name = std::vector<char>(MAX_PATH, '#');
  std::vector<char> ext = std::vector<char>(MAX_PATH, '#');
};

TEST(TfsPathTest, SplitAndAccessors) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    // Sum of 1 for a directory, 2 for a name and 4 for an extension, counting only parts that are
    // not empty: "dir.old/readme" gives 1 + 2 = 3 and ".profile" gives 4.
    uint16_t flags;
  };
  // The directory runs through the last '\', '/' or ':', separator included, so the dot in
  // "dir.old/readme" starts no extension. A leading dot does start one, which leaves ".profile"
  // with an empty name.
  const Case kCases[] = {
      {"X:\\work\\pic.tga", "X:\\work\\", "pic", ".tga", 7},
      {"pic.tga", "", "pic", ".tga", 6},
      {"PIC.TGA", "", "PIC", ".TGA", 6},
      {"archive.tar.gz", "", "archive.tar", ".gz", 6},
      {"dir.old/readme", "dir.old/", "readme", "", 3},
      {".profile", "", "", ".profile", 4},
      {"dir/.tga", "dir/", "", ".tga", 5},
      {"file.", "", "file", ".", 6},
      {"dir/", "dir/", "", "", 1},
      {"X:", "X:", "", "", 1},
      {"X:pic.tga", "X:", "pic", ".tga", 7},
      {"a\\b/c.d", "a\\b/", "c", ".d", 7},
      {"a/b\\c", "a/b\\", "c", "", 3},
      {"", "", "", "", 0},
      {"name", "", "name", "", 2},
      {"..", "", ".", ".", 6},  // only the last dot starts the extension
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    Parts parts;
    EXPECT_EQ(TFS_SplitPath(c.path, parts.dir.data(), parts.name.data(), parts.ext.data()),
              c.flags);
    EXPECT_STREQ(parts.dir.data(), c.dir);
    EXPECT_STREQ(parts.name.data(), c.name);
    EXPECT_STREQ(parts.ext.data(), c.ext);
    // The part buffers may be null; the flags must come out the same with nothing to write to.
    EXPECT_EQ(TFS_SplitPath(c.path, nullptr, nullptr, nullptr), c.flags);

    EXPECT_STREQ(TFS_GetDir(c.path), c.dir);
    EXPECT_STREQ(TFS_GetName(c.path), c.name);
    EXPECT_STREQ(TFS_GetExt(c.path), c.ext);
    EXPECT_EQ(std::string(TFS_GetFileName(c.path)), std::string(c.name) + c.ext);
  }
}

TEST(TfsPathTest, OverlongPartsAreCutAt259) {
  const std::string k259(259, 'n');
  const std::string k300(300, 'n');
  struct Case {
    std::string path;
    std::string dir;
    std::string name;
    std::string ext;
    uint16_t flags;
  };
  // Each part is cut on its own and the flags stay those of the full path. The 300 'd' plus '/'
  // make a directory of 301 characters, so the cut to 259 also drops the slash, while "x" and ".y"
  // remain complete. An extension's 259 characters include its dot, leaving 258 'e'.
  const Case kCases[] = {
      {k300 + ".tga", "", k259, ".tga", 6},  // the extension behind a long name is still found
      {"d/" + k300, "d/", k259, "", 3},
      {std::string(300, 'd') + "/x.y", std::string(259, 'd'), "x", ".y", 7},
      {"a." + std::string(300, 'e'), "", "a", "." + std::string(258, 'e'), 6},
      {k259 + ".e", "", k259, ".e", 6},  // exactly 259: nothing cut
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.size());
    Parts parts;
    EXPECT_EQ(TFS_SplitPath(c.path.c_str(), parts.dir.data(), parts.name.data(), parts.ext.data()),
              c.flags);
    EXPECT_EQ(std::string(parts.dir.data()), c.dir);
    EXPECT_EQ(std::string(parts.name.data()), c.name);
    EXPECT_EQ(std::string(parts.ext.data()), c.ext);
    EXPECT_EQ(std::string(TFS_GetName(c.path.c_str())), c.name);
    EXPECT_EQ(std::string(TFS_GetExt(c.path.c_str())), c.ext);
    // Name and extension together are cut to one buffer as well.
    EXPECT_EQ(std::string(TFS_GetFileName(c.path.c_str())), (c.name + c.ext).substr(0, 259));
  }
}

TEST(TfsPathTest, AccessorsKeepSeparateBuffersAndTakeTheirOwnResult) {
  // One path's directory may be joined with another's name and extension.
  const char* dir = TFS_GetDir("X:\\work\\a.tga");
  // The three results are held together before any is compared, so a buffer shared between
  // accessors would show up as a wrong dir or name.
  const char* name = TFS_GetName("Y:\\b.pcx");
  const char* ext = TFS_GetExt("c.qim");
  EXPECT_STREQ(dir, "X:\\work\\");
  EXPECT_STREQ(name, "b");
  EXPECT_STREQ(ext, ".qim");
  // The same accessor overwrites its previous result.
  EXPECT_EQ(TFS_GetName("other.x"), name);
  EXPECT_STREQ(name, "other");

  // Here the argument is the accessor's own buffer, so input and output overlap: "a.b.c" first
  // becomes "a.b", then "a". Clearing the buffer before reading the argument would break these
  // calls.
  EXPECT_STREQ(TFS_GetName(TFS_GetName("a.b.c")), "a");
  EXPECT_STREQ(TFS_GetExt(TFS_GetExt("x.tar.gz")), ".gz");
  EXPECT_STREQ(TFS_GetDir(TFS_GetDir("a/b/c")), "a/b/");
  EXPECT_STREQ(TFS_GetFileName(TFS_GetFileName("d/e.f")), "e.f");
}

TEST(TfsPathTest, MakePath) {
  struct Case {
    const char* dir;
    const char* name;
    const char* ext;
    const char* expected;
  };
  // A '\' goes between directory and name unless the directory is null, empty or already ends in
  // '\', '/' or ':'. With a directory present, one leading separator of the name is dropped.
  // Without one, an empty extension still counts as something to build and empties the buffer,
  // whereas an empty name with a null extension leaves it untouched.
  const Case kCases[] = {
      {"X:\\work", "pic", ".tga", "X:\\work\\pic.tga"},
      {"X:\\work\\", "\\pic", nullptr, "X:\\work\\pic"},
      {"dir", "/pic", nullptr, "dir\\pic"},
      {"X:", "pic", ".tga", "X:pic.tga"},
      {"dir/", "pic", nullptr, "dir/pic"},
      {"", "pic", ".tga", "pic.tga"},
      {"dir", nullptr, ".tga", "dir\\.tga"},
      {"dir", "", nullptr, "dir\\"},
      {nullptr, "pic", "tga", "pictga"},  // no dot is added
      {"a", "\\\\b", nullptr, "a\\\\b"},  // only one separator is dropped
      {"a/", "/b", nullptr, "a/b"},
      {"", "/b", nullptr, "/b"},  // nothing to join with: the name keeps its separator
      {nullptr, "", ".e", ".e"},
      {nullptr, "", "", ""},
      {nullptr, nullptr, ".e", ".e"},
      {nullptr, nullptr, nullptr, "keep"},  // nothing to build: the buffer is left alone
      {nullptr, "", nullptr, "keep"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << (c.dir ? c.dir : "(null)") << " | " << (c.name ? c.name : "(null)") << " | "
                 << (c.ext ? c.ext : "(null)"));
    std::vector<char> out(MAX_PATH, '#');
    std::memcpy(out.data(), "keep", 5);
    TFS_MakePath(out.data(), c.dir, c.name, c.ext);
    EXPECT_STREQ(out.data(), c.expected);
  }
}

TEST(TfsPathTest, MakePathNeverWritesMoreThanMaxPath) {
  const std::string k100(100, 'n');
  const std::string k200(200, 'd');
  const std::string k300(300, 'd');
  struct Case {
    std::string dir;
    std::string name;
    std::string ext;
    std::string joined;  // the join before the cut
  };
  // In the first case 200 + 1 + 100 + 4 = 305 characters are cut to 259, which leaves 58 of the
  // name's 100 and no extension.
  const Case kCases[] = {
      {k200, k100, ".tga", k200 + "\\" + k100 + ".tga"},  // cut inside the name
      {k300, "pic", ".tga", k300 + "\\pic.tga"},          // cut inside the directory
      {std::string(259, 'd'), "pic", "", std::string(259, 'd') + "\\pic"},  // no room for '\'
      {std::string(258, 'd'), "pic", "", std::string(258, 'd') + "\\pic"},  // '\' is the last
      {std::string(258, 'd') + "\\", "\\pic", "", std::string(258, 'd') + "\\pic"},
      {"d", k100 + k100, std::string(100, 'e'), "d\\" + k100 + k100 + std::string(100, 'e')},
      {"d", "n", std::string(400, 'e'), "d\\n" + std::string(400, 'e')},
      {std::string(250, 'd'), "n", ".ext", std::string(250, 'd') + "\\n.ext"},  // fits: 256
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.joined.size());
    std::vector<char> out(MAX_PATH);  // exactly MAX_PATH bytes
    TFS_MakePath(out.data(), c.dir.c_str(), c.name.c_str(), c.ext.c_str());
    EXPECT_EQ(std::string(out.data()), c.joined.substr(0, MAX_PATH - 1));
  }
}

TEST(TfsPathTest, AddSlash) {
  struct Case {
    const char* path;
    const char* expected;
    // Number of characters added. Only '\' and ':' count as a closing character here, so "dir/"
    // still gains a '\', unlike in TFS_MakePath.
    int result;
  };
  const Case kCases[] = {
      {"X:\\work", "X:\\work\\", 1},
      {"X:\\work\\", "X:\\work\\", 0},
      {"X:", "X:", 0},
      {"", "", 0},
      {"dir/", "dir/\\", 1},
      {"a", "a\\", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::vector<char> buffer(std::strlen(c.path) + 2, '#');  // room for exactly one more
    std::memcpy(buffer.data(), c.path, std::strlen(c.path) + 1);
    EXPECT_EQ(TFS_AddSlash(buffer.data()), c.result);
    EXPECT_STREQ(buffer.data(), c.expected);
  }
  EXPECT_EQ(TFS_AddSlash(nullptr), 0);
}

}  // namespace
