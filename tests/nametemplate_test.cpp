/*
 * Exercises the name templates that turn a rectangle's fields into an output name, along with the
 * checks on the names themselves. Tables of cases drive most tests, and a refusal is compared by
 * its whole message, so a change of wording in the library shows up here. The calls report through
 * the shared gErrorCode and gErrorText, so the error state is cleared before a call whose error is
 * examined. A template is checked against a mask of available fields, expanded from a NameFields,
 * and finally fed with the folder and stem split from an input path.
 */
#include "tarsio/nametemplate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tarsio/error.h"
#include "test_support.hpp"

namespace {

using tarsio::test::ErrorStateTest;
using tarsio::test::kWindows;

class NameTemplateTest : public ErrorStateTest {};

// The fields a plain list of rectangles offers: names, but no rows or columns. The grid mask below
// is the reverse, so {row} is refused under kList and {name} under kGrid.
constexpr uint32_t kList = TK_FIELD_N | TK_FIELD_X | TK_FIELD_Y | TK_FIELD_W | TK_FIELD_H |
                           TK_FIELD_NAME | TK_FIELD_STEM | TK_FIELD_DIR;
constexpr uint32_t kGrid = (kList & ~TK_FIELD_NAME) | TK_FIELD_ROW | TK_FIELD_COL;

// Rectangle 7 at (3, 4), 10 x 20, in row 1, column 2 of the input a/b/in.png.
NameFields fields(uint32_t available, const char* name = nullptr, const char* where = nullptr) {
  // The struct only borrows `name` and `where`, so the strings behind them must outlive every use
  // of the result.
  NameFields f{};
  // The values below are filled in whatever the mask says. A refusal of {row} under kList
  // therefore comes from the mask, not from a missing value.
  f.available = available;
  f.n = 7;
  f.row = 1;
  f.col = 2;
  f.x = 3;
  f.y = 4;
  f.w = 10;
  f.h = 20;
  f.name = name;
  f.stem = "in";
  f.dir = "a/b";
  f.where = where;
  return f;
}

// The expansion, or "refused: " and the message (then also checked: the buffer emptied).
std::string expanded(const char* name_template, const NameFields& f, size_t size = 8192) {
  // Without this, the code and text read below could be left over from an earlier call.
  ClearError();
  // Filled with 'x' so that a '\0' in front can only have been written by the call, and so that a
  // missing terminator is not hidden by zeroed memory.
  std::vector<char> out(size, 'x');
  if (ExpandNameTemplate(name_template, &f, out.data(), out.size()) == 0) {
    EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
    // A buffer of 0 bytes has no room even for the terminator, and out[0] would lie outside the
    // vector.
    if (size > 0) {
      EXPECT_EQ(out[0], '\0');
    }
    return "refused: " + std::string(gErrorText);
  }
  return out.data();
}

struct Case {
  const char* name_template;
  NameFields fields;
  std::string result;  // the name, or "refused: " and the message
};

// The two sides of the limit on one part of a name: 255 bytes pass, 256 are refused. These strings
// and kLongName must stay above kExpandCases, whose initialisation takes their c_str(); objects of
// one file are initialised in the order they are defined.
const std::string k256(256, 'a');
const std::string k255(255, 'a');
// Gives 20 * 251 + 1 = 5021 bytes in parts of at most 250. No part breaks the 255-byte limit and
// the name fits the default buffer of 8192, so only the limit on the whole path can refuse it.
std::string long_name() {
  std::string name;
  for (int i = 0; i < 20; ++i)
    name += std::string(250, 'p') + "/";
  return name + "x";
}
const std::string kLongName = long_name();

// A width is a 0 and then W: {n:04} makes 7 into 0007. {name} loses its last extension, so
// a.tar.gz gives a.tar, but leading dots start no extension (.hidden, ..x) and a dot in a folder
// does not count (v1.2/sprite). In {{{n}}} the outer pairs give single braces around the 7. In
// {n{x}} a second { arrives before the first is closed, hence "Unclosed". Messages show a control
// character as '?' and cut a long name after 120 bytes.
const Case kExpandCases[] = {
    {"{n}.png", fields(kList), "7.png"},
    {"{n:04}_{x}x{y}_{w}x{h}.png", fields(kList), "0007_3x4_10x20.png"},
    {"{n:01}|{x:032}", fields(kList), "7|00000000000000000000000000000003"},
    {"r{row:02}c{col:03}/{n}", fields(kGrid), "r01c002/7"},
    {"{{{n}}}.png", fields(kList), "{7}.png"},
    {"a}}b{{c{{", fields(kList), "a}b{c{"},
    {"{name}.png", fields(kList, "ui/button.png"), "ui/button.png"},
    {"{name}", fields(kList, "a.tar.gz"), "a.tar"},
    {"{name}", fields(kList, ".hidden"), ".hidden"},
    {"{name}", fields(kList, "..x"), "..x"},
    {"{name}", fields(kList, "a.."), "a."},
    {"{name}", fields(kList, "v1.2/sprite"), "v1.2/sprite"},
    {"{name}_{n}", fields(kList, "left wing"), "left wing_7"},
    {"{dir}/{stem}_{n:03}.png", fields(kList), "a/b/in_007.png"},
    {"{name}", fields(kList, k255.c_str()), k255},
    // Refusals of the template.
    {"x_{foo}.png", fields(kList),
     "refused: Unknown field {foo} in the name template 'x_{foo}.png'"},
    {"{}", fields(kList), "refused: Unknown field {} in the name template '{}'"},
    {"{N}", fields(kList), "refused: Unknown field {N} in the name template '{N}'"},
    {"{n }", fields(kList), "refused: Unknown field {n } in the name template '{n }'"},
    {"{\x1b}", fields(kList), "refused: Unknown field {?} in the name template '{?}'"},
    {"x_{n.png", fields(kList),
     "refused: Unclosed brace in the name template 'x_{n.png' (write {{ for a brace)"},
    {"{n{x}}", fields(kList),
     "refused: Unclosed brace in the name template '{n{x}}' (write {{ for a brace)"},
    {"a}b", fields(kList), "refused: A lone } in the name template 'a}b' (write }} for a brace)"},
    {"{n:4}", fields(kList),
     "refused: Bad width in the field {n:4} of the name template '{n:4}': write {n:0W}, W from 1 "
     "to 32"},
    {"{x:0}", fields(kList),
     "refused: Bad width in the field {x:0} of the name template '{x:0}': write {x:0W}, W from 1 "
     "to 32"},
    {"{x:00}", fields(kList),
     "refused: Bad width in the field {x:00} of the name template '{x:00}': write {x:0W}, W from 1 "
     "to 32"},
    {"{x:004}", fields(kList),
     "refused: Bad width in the field {x:004} of the name template '{x:004}': write {x:0W}, W from "
     "1 to 32"},
    {"{x:033}", fields(kList),
     "refused: Bad width in the field {x:033} of the name template '{x:033}': write {x:0W}, W from "
     "1 to 32"},
    {"{x:04a}", fields(kList),
     "refused: Bad width in the field {x:04a} of the name template '{x:04a}': write {x:0W}, W from "
     "1 to 32"},
    {"{name:04}", fields(kList, "a"),
     "refused: The field {name:04} in the name template '{name:04}' takes no width"},
    {"{row}", fields(kList),
     "refused: The field {row} in the name template '{row}' needs a grid: only a grid has rows and "
     "columns"},
    {"{col:02}", fields(kList),
     "refused: The field {col:02} in the name template '{col:02}' needs a grid: only a grid has "
     "rows and columns"},
    {"{name}", fields(kGrid),
     "refused: The field {name} in the name template '{name}' needs names, and these rectangles "
     "have none"},
    // Refusals for one rectangle.
    {"{name}.png", fields(kList, nullptr, "line 7 of 'r.txt'"),
     "refused: line 7 of 'r.txt' has no name for {name} in the name template '{name}.png'"},
    {"{name}.png", fields(kList, "../x.png", "frame 2 'x' of 'a.json'"),
     "refused: The name '../x.png' of frame 2 'x' of 'a.json' has a '..' part (a name must stay "
     "inside the output folder)"},
    {"{name}", fields(kList, ""), "refused: The name of rectangle 7 is empty"},
    {"", fields(kList), "refused: The name template '' gives an empty name for rectangle 7"},
    {"{name}", fields(kList, k256.c_str()),
     "refused: The name template '{name}' gives rectangle 7 the name '" + std::string(120, 'a') +
         "...', with a part longer than 255 bytes"},
    {"{name}", fields(kList, kLongName.c_str()),
     "refused: The name template '{name}' gives rectangle 7 a name longer than " +
         std::to_string(TK_NAME_PATH_MAX) + " bytes ('" + std::string(120, 'p') + "...')"},
};

TEST_F(NameTemplateTest, ExpandsFieldsAndRefusesTheRest) {
  for (const Case& c : kExpandCases) {
    SCOPED_TRACE(c.name_template);
    // A refusal comes back as text too, so this one comparison serves both halves of the table.
    EXPECT_EQ(expanded(c.name_template, c.fields), c.result);
  }
}

TEST_F(NameTemplateTest, ChecksTemplatesAgainstTheJob) {
  uint32_t used = 0;
  // The doubled braces make {{x}} literal text, so TK_FIELD_X must not appear in `used`.
  ASSERT_EQ(CheckNameTemplate("{dir}/{name}_{n:03}{{x}}.png", kList, &used), 1) << gErrorText;
  EXPECT_EQ(used, uint32_t{TK_FIELD_DIR | TK_FIELD_NAME | TK_FIELD_N});
  // `used` still holds the bits of the call before, so the 0 shows that the mask is overwritten
  // and not added to.
  ASSERT_EQ(CheckNameTemplate("tile.png", kList, &used), 1);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(CheckNameTemplate("{row}_{col}", kGrid, nullptr), 1);
  // Both fields are missing from the list; the message names the first one in the template.
  EXPECT_EQ(CheckNameTemplate("{row}_{col}", kList, &used), 0);
  EXPECT_STREQ(gErrorText,
               "The field {row} in the name template '{row}_{col}' needs a grid: only a grid has "
               "rows and columns");
  // The refusal above also sets an error, which would let the code check below pass without the
  // null template reporting anything.
  ClearError();
  EXPECT_EQ(CheckNameTemplate(nullptr, kList, &used), 0);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
}

TEST_F(NameTemplateTest, ExpandsIntoTheCallersBufferOnly) {
  const NameFields f = fields(kList);
  // "7.png" is 5 characters and its terminator the sixth byte: a size of 6 is just enough, and 5
  // is refused rather than cut short.
  EXPECT_EQ(expanded("{n}.png", f, 6), "7.png");
  EXPECT_EQ(expanded("{n}.png", f, 5),
            "refused: The name template '{n}.png' gives rectangle 7 a name longer than the 5 bytes "
            "given for it");
  EXPECT_EQ(expanded("{n}.png", f, 0),
            "refused: The name template '{n}.png' gives rectangle 7 a name longer than the 0 bytes "
            "given for it");
  // Starts as "x" so that the empty string afterwards shows the buffer is cleared even when the
  // fields are null.
  char out[8] = "x";
  EXPECT_EQ(ExpandNameTemplate("{n}", nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

struct NameCase {
  const char* name;
  const char* reason;  // after "The name 'NAME' of line 3 "; null: safe
};

// Dots are judged by whole parts: "..x" and "a..b/c..." pass, while a part that is exactly "." or
// ".." is refused, even where "a/.." would not leave the folder. "/" also has an empty part, but
// being absolute is reported first. Colons and backslashes are refused on every platform, and
// bytes above 0x7f, as in UTF-8, are allowed.
const NameCase kNameCases[] = {
    {"a.png", nullptr},
    {"ui/a b.png", nullptr},
    {"..x", nullptr},
    {"a..b/c...", nullptr},
    {"\xC3\xA9t\xC3\xA9/x", nullptr},
    {"/x", "is absolute (a name must stay inside the output folder)"},
    {"/", "is absolute (a name must stay inside the output folder)"},
    {"\\x", "holds a backslash (write folders with '/')"},
    {"a\\b", "holds a backslash (write folders with '/')"},
    {"C:x", "holds a colon (a drive or a stream on Windows)"},
    {"a:stream", "holds a colon (a drive or a stream on Windows)"},
    {"a//b", "has an empty part ('//', or a '/' at its end)"},
    {"a/", "has an empty part ('//', or a '/' at its end)"},
    {"./a", "has a '.' part"},
    {"a/./b", "has a '.' part"},
    {"..", "has a '..' part (a name must stay inside the output folder)"},
    {"../a", "has a '..' part (a name must stay inside the output folder)"},
    {"a/../../b", "has a '..' part (a name must stay inside the output folder)"},
    {"a/..", "has a '..' part (a name must stay inside the output folder)"},
    {"a\tb", "holds a control character"},
    {"a\nb", "holds a control character"},
    {"a\x7f", "holds a control character"},
};

TEST_F(NameTemplateTest, RefusesUnsafeNames) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    ClearError();
    const int result = CheckRectangleName(c.name, "line 3");
    if (c.reason == nullptr) {
      EXPECT_EQ(result, 1) << gErrorText;
      continue;
    }
    EXPECT_EQ(result, 0);
    // The message replaces control characters with '?', so "a\tb" is shown as 'a?b'. The cast
    // matters where char is signed: a UTF-8 byte would be negative and count as below 0x20.
    std::string shown = c.name;
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    EXPECT_EQ(gErrorText, "The name '" + shown + "' of line 3 " + c.reason);
  }
  ClearError();
  // Without a description of the place the message says "a rectangle"; a null name is reported in
  // the same way as an empty one.
  EXPECT_EQ(CheckRectangleName("", nullptr), 0);
  EXPECT_STREQ(gErrorText, "The name of a rectangle is empty");
  ClearError();
  EXPECT_EQ(CheckRectangleName(nullptr, "frame 1"), 0);
  EXPECT_STREQ(gErrorText, "The name of frame 1 is empty");
}

struct DistinctCase {
  std::vector<const char*> names;
  int fold_case;
  size_t first, second;  // the pair; second == names.size(): all distinct
};

// The pair reported is the one whose second name comes earliest. In b, a, a, b, b the a's meet at
// index 2 and the b's only at 3, so the answer is 1 and 2. Names are compared as text, not as
// paths: "a", "a/", "a." and "a " all differ. An empty list has second == size == 0 and so counts
// as distinct.
const DistinctCase kDistinctCases[] = {
    {{}, 0, 0, 0},
    {{"a"}, 0, 0, 1},
    {{"a", "b", "c"}, 0, 0, 3},
    {{"a", "b", "a", "b"}, 0, 0, 2},
    {{"x", "a", "b", "a", "x"}, 0, 1, 3},  // the second of a pair that comes first decides
    {{"b", "a", "a", "b", "b"}, 0, 1, 2},
    {{"t/A.png", "t/a.png"}, 0, 0, 2},
    {{"t/A.png", "t/a.png"}, 1, 0, 1},
    {{"Z", "y", "z", "Y"}, 1, 0, 2},
    {{"\xC3\x89", "\xC3\xA9"}, 1, 0, 2},  // only "A"-"Z" fold
    {{"a", "a/", "a.", "a "}, 0, 0, 4},
};

TEST_F(NameTemplateTest, FindsTheFirstPairOfEqualNames) {
  for (const DistinctCase& c : kDistinctCases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + (c.fold_case ? " folded" : ""));
    ClearError();
    // 99 is no index in the table, so finding it unchanged shows that distinct names leave `first`
    // alone.
    size_t first = 99, second = 99;
    const int result =
        CheckNamesDistinct(c.names.data(), c.names.size(), c.fold_case, &first, &second);
    if (c.second == c.names.size()) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(first, 99u);
      EXPECT_EQ(gErrorCode, 0);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    // The name shown is the second one, in its own spelling: with case folded, t/A.png and t/a.png
    // are reported as 't/a.png'.
    EXPECT_EQ(gErrorText,
              "Rectangles " + std::to_string(c.first) + " and " + std::to_string(c.second) +
                  " (counting from 0) would both be written to '" + c.names[c.second] + "'");
  }
}

TEST_F(NameTemplateTest, FindsPairsAmongManyNames) {
  std::vector<std::string> texts;
  constexpr size_t kCount = 200000;
  // 7919 shares no factor with 200000, so each number from 0 to 199999 turns up once, out of
  // order. The largest product, about 1.58e9, fits in 32 bits too.
  for (size_t i = 0; i < kCount; ++i)
    texts.push_back("tiles/" + std::to_string((i * 7919) % kCount) + ".png");  // a permutation
  // Pointers are taken only once `texts` is complete: growing the vector moves its strings, and
  // short ones keep their characters inside the object.
  std::vector<const char*> names;
  for (const std::string& t : texts)
    names.push_back(t.c_str());
  EXPECT_EQ(CheckNamesDistinct(names.data(), names.size(), 0, nullptr, nullptr), 1) << gErrorText;
  // The copies land at indices 200000 and 200001. Although name 5 comes before name 123456, its
  // copy comes later, so the first copy decides. Folding case changes nothing among these
  // lowercase names.
  names.push_back(names[123456]);
  names.push_back(names[5]);
  size_t first = 0, second = 0;
  EXPECT_EQ(CheckNamesDistinct(names.data(), names.size(), 1, &first, &second), 0);
  EXPECT_EQ(first, 123456u);
  EXPECT_EQ(second, kCount);
}

struct InputCase {
  const char* path;
  const char* dir;
  const char* stem;
  const char* beside;  // what {dir}/{stem}.png gives
};

TEST_F(NameTemplateTest, SplitsTheInputsName) {
  // A path without a folder gets ".", and a root keeps its separator with a "." added, so that
  // {dir}/{stem} still leads to the root: "/." gives /./in.png. Both kinds of slash separate on
  // every platform, a run of them counts as one, and only the last extension goes. The list is not
  // const because cases of the platform are added below.
  std::vector<InputCase> cases = {
      {"in.png", ".", "in", "./in.png"},
      {"a/b/in.png", "a/b", "in", "a/b/in.png"},
      {"a\\b\\in.tar.gz", "a\\b", "in.tar", "a\\b/in.tar.png"},
      {"/in.png", "/.", "in", "/./in.png"},
      {"\\in.png", "\\.", "in", "\\./in.png"},
      {"a//in", "a", "in", "a/in.png"},
      {"dir/", "dir", "", "dir/.png"},
      {".profile", ".", ".profile", "./.profile.png"},
      {"../up/x.y.z", "../up", "x.y", "../up/x.y.png"},
      {"-", ".", "-", "./-.png"},
  };
  if (kWindows) {
    // "C:" alone means the current folder of that drive, so "C:." keeps the result relative to it,
    // while "C:\\." is the drive's root. Elsewhere the colon is an ordinary character and stays in
    // the stem.
    cases.push_back({"C:in.png", "C:.", "in", "C:./in.png"});
    cases.push_back({"C:\\in.png", "C:\\.", "in", "C:\\./in.png"});
    cases.push_back({"d:\\x\\in.png", "d:\\x", "in", "d:\\x/in.png"});
  } else {
    cases.push_back({"C:in.png", ".", "C:in", "./C:in.png"});
  }
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.path);
    char dir[64], stem[64], out[64];
    ASSERT_EQ(NameTemplateInput(c.path, dir, sizeof dir, stem, sizeof stem), 1) << gErrorText;
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(stem, c.stem);
    // The split parts replace the defaults, which ties the two calls together: what
    // NameTemplateInput yields must expand to a path beside the input.
    NameFields f = fields(kList);
    f.dir = dir;
    f.stem = stem;
    ASSERT_EQ(ExpandNameTemplate("{dir}/{stem}.png", &f, out, sizeof out), 1) << gErrorText;
    EXPECT_STREQ(out, c.beside);
  }
  // "ab" and its terminator fit in 4 bytes, but "cde" needs 4 and has 3. `dir` must come back
  // empty all the same, so a failure leaves no half result there.
  char dir[4], stem[3];
  EXPECT_EQ(NameTemplateInput("ab/cde.png", dir, sizeof dir, stem, sizeof stem), 0);
  EXPECT_STREQ(gErrorText, "The input name 'ab/cde.png' is too long for {dir} and {stem}");
  EXPECT_STREQ(dir, "");
}

}  // namespace
