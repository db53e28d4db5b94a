/*
 * Checks that rectangle lists and JSON atlases, parsed from memory or loaded from disk, either
 * become the expected records or are refused with the expected message. The two case tables pass
 * through one helper, which parses a text and flattens the outcome, success or refusal, into a
 * single string, so a row needs only an input and one expected text. The remaining tests look at
 * what that string leaves out: layout kind, image name, source position, file errors and refused
 * memory. The error code and text are global state, so they are cleared before a call whose
 * outcome would otherwise mix with an earlier one.
 */
#include "tarsio/sheetrects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tarsio/error.h"
#include "test_support.hpp"

namespace {

using tarsio::test::ErrorStateTest;

// Lets a unique_ptr release the records through the library's own function instead of delete. The
// pointer skips its deleter when it is null, so a refused parse leads to no call here.
struct RectsFree {
  void operator()(SheetRects* rects) const { FreeSheetRects(rects); }
};
using RectsPtr = std::unique_ptr<SheetRects, RectsFree>;

// The records one a line, as tests/data/sheet/*.records.txt hold them:
// "x y w h rotated canvas_w canvas_h place_x place_y name" ("-" for no name).
std::string dump(const SheetRects* rects) {
  std::string out;
  for (int64_t i = 0; i < rects->count; ++i) {
    const SheetRect& r = rects->rects[i];
    // The order of this list is the column order of the record files, so changing it breaks each
    // comparison with them. All nine fields must have the same type, or the braced list would not
    // compile. Each number brings its own trailing blank, which is why the name follows without a
    // separator.
    for (int32_t v : {r.x, r.y, r.w, r.h, r.rotated, r.canvas_w, r.canvas_h, r.place_x, r.place_y})
      out += std::to_string(v) + " ";
    // Appending a null pointer to a std::string is undefined, so the missing name has to be
    // replaced first. A rectangle really named "-" would give the same line.
    out += r.name != nullptr ? r.name : "-";
    out += "\n";
  }
  return out;
}

// The records of `text`, or "refused: " and the message.
std::string parsed(const std::string& text) {
  // Many cases run within one test, so an error left by a refused row would otherwise still be set
  // when the next row expects code 0.
  ClearError();
  // The length is passed explicitly, so a NUL inside the text reaches the parser instead of ending
  // the input. The last argument is the name that the messages quote.
  RectsPtr rects(ParseSheetRects(text.data(), text.size(), "r.txt"));
  if (!rects) return "refused: " + std::string(gErrorText);
  // A successful parse must also leave the error code untouched. ASSERT_EQ can't be used here,
  // because it returns without a value and this function returns a string.
  EXPECT_EQ(gErrorCode, 0);
  return dump(rects.get());
}

class SheetRectsTest : public ErrorStateTest {};

// One row of either table. The text is a std::string because one list row contains a NUL byte and
// needs an explicit length; the expected result holds no NUL and can stay a plain literal.
struct Case {
  const char* name;
  std::string text;
  const char* result;  // the dump, or "refused: " and the message
};

const Case kListCases[] = {
    {"one line", "1 2 3 4 hero", "1 2 3 4 0 3 4 0 0 hero\n"},
    {"no name", "1 2 3 4", "1 2 3 4 0 3 4 0 0 -\n"},
    {"a name with spaces, trailing blanks dropped", "0 0 1 1  left wing \t\r\n",
     "0 0 1 1 0 1 1 0 0 left wing\n"},
    {"tabs and leading blanks", " \t7\t8 \t9\t10\tparts/eye.png\n",
     "7 8 9 10 0 9 10 0 0 parts/eye.png\n"},
    {"comments, blank lines, CR LF",
     "# x y w h\r\n\r\n   # indented\n \t \n5 6 7 8\r\n0 0 1 1 a#b\n",
     "5 6 7 8 0 7 8 0 0 -\n0 0 1 1 0 1 1 0 0 a#b\n"},
    {"no final line end", "1 1 1 1 a\n2 2 2 2 b", "1 1 1 1 0 1 1 0 0 a\n2 2 2 2 0 2 2 0 0 b\n"},
    {"leading zeros", "007 0 010 0000000000000000001", "7 0 10 1 0 10 1 0 0 -\n"},
    {"the largest values", "0 2147483646 2147483647 1",
     "0 2147483646 2147483647 1 0 2147483647 1 0 0 -\n"},
    {"a byte-order mark",
     "\xEF\xBB\xBF"
     "1 2 3 4",
     "1 2 3 4 0 3 4 0 0 -\n"},
    {"bytes above 127 in a name", "0 0 1 1 \xC3\xA9t\xC3\xA9",
     "0 0 1 1 0 1 1 0 0 \xC3\xA9t\xC3\xA9\n"},
    {"too few numbers", "# one\n\n1 2 3\n",
     "refused: Rectangle list 'r.txt', line 3: '1 2 3' is not 'x y w h [name]' (four whole "
     "numbers, then a name if any)"},
    {"a name glued to h", "1 2 3 4hero",
     "refused: Rectangle list 'r.txt', line 1: '1 2 3 4hero' is not 'x y w h [name]' (four whole "
     "numbers, then a name if any)"},
    {"a sign", "-1 2 3 4",
     "refused: Rectangle list 'r.txt', line 1: '-1 2 3 4' is not 'x y w h [name]' (four whole "
     "numbers, then a name if any)"},
    {"commas", "1,2,3,4",
     "refused: Rectangle list 'r.txt', line 1: '1,2,3,4' is not 'x y w h [name]' (four whole "
     "numbers, then a name if any)"},
    {"a control character shown as '?'", "1 2\x1b[3 4",
     "refused: Rectangle list 'r.txt', line 1: '1 2?[3 4' is not 'x y w h [name]' (four whole "
     "numbers, then a name if any)"},
    {"a number too large", "0 0 1 1\n0 99999999999999999999 1 1",
     "refused: Rectangle list 'r.txt', line 2: y is larger than 2147483647"},
    {"w is 0", "0 0 0 5", "refused: Rectangle list 'r.txt', line 1: w is 0 (at least 1 allowed)"},
    {"h is 0", "0 0 5 0", "refused: Rectangle list 'r.txt', line 1: h is 0 (at least 1 allowed)"},
    {"x + w beyond 32 bits", "1 0 2147483647 1",
     "refused: Rectangle list 'r.txt', line 1: x + w is larger than 2147483647"},
    {"y + h beyond 32 bits", "0 2147483647 1 1",
     "refused: Rectangle list 'r.txt', line 1: y + h is larger than 2147483647"},
    {"a NUL byte", std::string("0 0 1 1\n0 0 1 1 a\0b\n", 20),
     "refused: Rectangle list 'r.txt', line 2: the line holds a NUL byte"},
    {"nothing", "", "refused: The rectangle file 'r.txt' holds no rectangles"},
    {"only comments", "# nothing\n\n  \n",
     "refused: The rectangle file 'r.txt' holds no rectangles"},
};

TEST_F(SheetRectsTest, ReadsTextLists) {
  for (const Case& c : kListCases) {
    // The rows share one assertion, so this trace is what tells which of them failed. EXPECT_EQ
    // lets the remaining rows run after a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.text), c.result);
  }
}

const Case kAtlasCases[] = {
    {"hash: frames in the file's order, untrimmed and unturned",
     R"({"frames": {"b.png": {"frame": {"x": 1, "y": 2, "w": 3, "h": 4}, "rotated": false,
        "trimmed": false, "spriteSourceSize": {"x": 0, "y": 0, "w": 3, "h": 4},
        "sourceSize": {"w": 3, "h": 4}},
      "a.png": {"frame": {"x": 5, "y": 6, "w": 7, "h": 8}}}, "meta": {"image": "s.png"}})",
     "1 2 3 4 0 3 4 0 0 b.png\n5 6 7 8 0 7 8 0 0 a.png\n"},
    {"turned: the region is h x w, the canvas w x h",
     R"({"frames": {"t": {"frame": {"x": 1, "y": 2, "w": 30, "h": 7}, "rotated": true}}})",
     "1 2 7 30 1 30 7 0 0 t\n"},
    {"trimmed: placed on its source size",
     R"({"frames": {"t": {"frame": {"x": 1, "y": 2, "w": 8, "h": 6}, "trimmed": true,
        "spriteSourceSize": {"x": 5, "y": 2, "w": 8, "h": 6}, "sourceSize": {"w": 18, "h": 14}}}})",
     "1 2 8 6 0 18 14 5 2 t\n"},
    {"trimmed and turned (unturned spriteSourceSize, as free-tex-packer-core writes it)",
     R"({"frames": {"wisp.png": {"frame": {"x": 19, "y": 1, "w": 30, "h": 7}, "rotated": true,
        "trimmed": true, "spriteSourceSize": {"x": 3, "y": 2, "w": 30, "h": 7},
        "sourceSize": {"w": 38, "h": 12}}}})",
     "19 1 7 30 1 38 12 3 2 wisp.png\n"},
    {"array: names from filename, other members skipped",
     R"({"meta": {"app": "x", "size": {"w": 9}}, "frames": [
        {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "filename": "one", "pivot": {"x": 0.5},
         "anchor": [1, [2, {"frame": 3}]], "duration": 100},
        {"filename": "ui/two", "frame": {"x": 2, "y": 3, "w": 4, "h": 5, "extra": null}}]})",
     "0 0 1 1 0 1 1 0 0 one\n2 3 4 5 0 4 5 0 0 ui/two\n"},
    {"whole numbers written as decimals, escapes, Unicode names",
     R"({"frames": {"caf\u00e9 \"1\"": {"frame": {"x": 1.0, "y": 2e0, "w": 3.000, "h": 40e-1}}}})",
     "1 2 3 4 0 3 4 0 0 caf\xC3\xA9 \"1\"\n"},
    {"the largest values",
     R"({"frames": {"m": {"frame": {"x": 0, "y": 2147483646, "w": 2147483647, "h": 1}}}})",
     "0 2147483646 2147483647 1 0 2147483647 1 0 0 m\n"},
    {"a member given twice counts as its last; two frames of one name are both kept",
     R"({"frames": {"a": {"frame": {"x": 9, "y": 9, "w": 9, "h": 9}, "rotated": true,
        "frame": {"x": 1, "y": 2, "w": 3, "h": 4, "x": 5}, "rotated": false},
      "a": {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}}}})",
     "5 2 3 4 0 3 4 0 0 a\n0 0 1 1 0 1 1 0 0 a\n"},
    {"a filename in the hash layout plays no part",
     R"({"frames": {"key": {"filename": 7, "frame": {"x": 0, "y": 0, "w": 1, "h": 1}}}})",
     "0 0 1 1 0 1 1 0 0 key\n"},
    {"blanks and a byte-order mark before the brace",
     "\xEF\xBB\xBF \r\n\t{\"frames\": [{\"filename\": \"a\", \"frame\": {\"x\": 0, \"y\": 0, "
     "\"w\": 1, "
     "\"h\": 1}}]}",
     "0 0 1 1 0 1 1 0 0 a\n"},
    // Refusals of the document.
    {"not JSON", "{frames: []}",
     "refused: Atlas 'r.txt' is not valid JSON: parse error at line 1, column 3: syntax error "
     "while parsing object key - invalid literal; last read: '{fr'; expected string literal"},
    {"cut short", R"({"frames": [{"filename": "a", "frame": {"x": 0)",
     "refused: Atlas 'r.txt' is not valid JSON: parse error at line 1, column 47: syntax error "
     "while parsing object - unexpected end of input; expected '}'"},
    {"more after the object", R"({"frames": []} {})",
     "refused: Atlas 'r.txt' is not valid JSON: parse error at line 1, column 16: syntax error "
     "while parsing value - unexpected '{'; expected end of input"},
    {"no frames", R"({"meta": {}})", "refused: Atlas 'r.txt' has no \"frames\" object or array"},
    {"frames nested deeper", R"({"meta": {"frames": []}})",
     "refused: Atlas 'r.txt' has no \"frames\" object or array"},
    {"frames twice", R"({"frames": [], "frames": {}})",
     "refused: Atlas 'r.txt' has \"frames\" twice"},
    {"frames of another type", R"({"frames": "a"})",
     "refused: Atlas 'r.txt': \"frames\" is neither an object nor an array"},
    {"empty frames", R"({"frames": {}})",
     "refused: The rectangle file 'r.txt' holds no rectangles"},
    // Refusals of one frame, named by its number and name.
    {"a frame that is no object",
     R"({"frames": [{"filename": "a", "frame": {"x": 0, "y": 0, "w": 1, "h": 1}}, 5]})",
     "refused: Atlas 'r.txt', frame 2: the frame is not an object"},
    {"a hash frame that is no object", R"({"frames": {"a": []}})",
     "refused: Atlas 'r.txt', frame 1 'a': the frame is not an object"},
    {"no frame member", R"({"frames": {"a": {"rotated": true}}})",
     "refused: Atlas 'r.txt', frame 1 'a': it has no \"frame\""},
    {"no filename", R"({"frames": [{"frame": {"x": 0, "y": 0, "w": 1, "h": 1}}]})",
     "refused: Atlas 'r.txt', frame 1: it has no \"filename\""},
    {"a filename of another type", R"({"frames": [{"filename": null}]})",
     "refused: Atlas 'r.txt', frame 1: \"filename\" is not a text"},
    {"a name with a NUL", R"({"frames": {"a\u0000b": {}}})",
     "refused: Atlas 'r.txt', frame 1: its name holds a NUL character"},
    {"a filename with a NUL", R"({"frames": [{"filename": "a\u0000"}]})",
     "refused: Atlas 'r.txt', frame 1: its name holds a NUL character"},
    {"frame of another type", R"({"frames": {"a": {"frame": [0, 0, 1, 1]}}})",
     "refused: Atlas 'r.txt', frame 1 'a': \"frame\" is not an object"},
    {"a missing number", R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "h": 1}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': \"frame\" has no \"w\""},
    {"a number written as text", R"({"frames": {"a": {"frame": {"x": "0"}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.x is not a number"},
    {"a number that is an object", R"({"frames": {"a": {"frame": {"y": {"v": 1}}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.y is not a number"},
    {"a fraction", R"({"frames": {"a": {"frame": {"w": 1.5}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.w is not a whole number"},
    {"a negative number", R"({"frames": {"a": {"frame": {"x": -1}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.x is -1 (at least 0 allowed)"},
    {"a negative decimal", R"({"frames": {"a": {"frame": {"x": -3e0}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.x is -3 (at least 0 allowed)"},
    {"a number beyond 32 bits", R"({"frames": {"a": {"frame": {"h": 2147483648}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.h is larger than 2147483647"},
    {"a number beyond 64 bits", R"({"frames": {"a": {"frame": {"h": 18446744073709551616}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.h is larger than 2147483647"},
    {"a width of 0", R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 0, "h": 1}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.w is 0 (at least 1 allowed)"},
    {"x + w beyond 32 bits",
     R"({"frames": {"a": {"frame": {"x": 1, "y": 0, "w": 2147483647, "h": 1}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.x + frame.w is larger than 2147483647"},
    {"turned: x + h beyond 32 bits",
     R"({"frames": {"a": {"frame": {"x": 1, "y": 0, "w": 1, "h": 2147483647}, "rotated": true}}})",
     "refused: Atlas 'r.txt', frame 1 'a': frame.x + frame.h is larger than 2147483647"},
    {"rotated of another type", R"({"frames": {"a": {"rotated": 1}}})",
     "refused: Atlas 'r.txt', frame 1 'a': \"rotated\" is not true or false"},
    {"trimmed of another type", R"({"frames": [{"filename": "z", "trimmed": "yes"}]})",
     "refused: Atlas 'r.txt', frame 1 'z': \"trimmed\" is not true or false"},
    {"trimmed without spriteSourceSize",
     R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "trimmed": true, "sourceSize": {"w": 2, "h": 2}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': it is trimmed but has no \"spriteSourceSize\""},
    {"trimmed without sourceSize",
     R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}, "trimmed": true,
        "spriteSourceSize": {"x": 0, "y": 0, "w": 1, "h": 1}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': it is trimmed but has no \"sourceSize\""},
    {"a spriteSourceSize of another size",
     R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 2, "h": 3}, "trimmed": true,
        "spriteSourceSize": {"x": 0, "y": 0, "w": 3, "h": 2}, "sourceSize": {"w": 9, "h": 9}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': spriteSourceSize is 3 x 2, not the frame's size 2 x 3"},
    {"a sprite beyond its canvas",
     R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 2, "h": 3}, "trimmed": true,
        "spriteSourceSize": {"x": 8, "y": 0, "w": 2, "h": 3}, "sourceSize": {"w": 9, "h": 9}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': the sprite (2 x 3 at 8, 0) does not lie inside its "
     "sourceSize 9 x 9"},
    {"an empty canvas",
     R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 2, "h": 3}, "trimmed": true,
        "spriteSourceSize": {"x": 0, "y": 0, "w": 2, "h": 3}, "sourceSize": {"w": 0, "h": 9}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': sourceSize.w is 0 (at least 1 allowed)"},
    {"sourceSize lacking h",
     R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 2, "h": 3}, "trimmed": true,
        "spriteSourceSize": {"x": 0, "y": 0, "w": 2, "h": 3}, "sourceSize": {"w": 4}}}})",
     "refused: Atlas 'r.txt', frame 1 'a': \"sourceSize\" has no \"h\""},
    {"the second frame refused, named",
     R"({"frames": {"ok": {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}}, "bad\nname": {"frame": 3}}})",
     "refused: Atlas 'r.txt', frame 2 'bad?name': \"frame\" is not an object"},
    {"a document that is no object", "{",
     "refused: Atlas 'r.txt' is not valid JSON: parse error "
     "at line 1, column 2: syntax error while parsing object key - unexpected end of input; "
     "expected string literal"},
};

// These texts go in under the same name, "r.txt", as the lists do, so the choice between list and
// atlas has to come from the content and not from a file extension. A text that starts with a
// brace, after blanks or a byte-order mark, is refused as an atlas even when it is broken JSON.
TEST_F(SheetRectsTest, ReadsAtlases) {
  for (const Case& c : kAtlasCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.text), c.result);
  }
}

// Covers the fields that the dump omits, one layout after the other, with the same smart pointer
// and place buffer used again.
TEST_F(SheetRectsTest, TellsTheLayoutAndTheImage) {
  const std::string hash = R"({"frames": {"a": {"frame": {"x": 0, "y": 0, "w": 1, "h": 1}}},
                               "meta": {"image": "sheet.png", "size": {"w": 1, "h": 1}}})";
  // With no name given, the messages and places must show "<memory>" instead.
  RectsPtr rects(ParseSheetRects(hash.data(), hash.size(), nullptr));
  // The following lines dereference the pointer, so a refusal has to end the test here, with the
  // library's message printed.
  ASSERT_TRUE(rects) << gErrorText;
  EXPECT_EQ(rects->kind, TK_SHEET_ATLAS_HASH);
  EXPECT_STREQ(rects->image, "sheet.png");
  EXPECT_STREQ(rects->shown, "<memory>");
  char place[64];
  // The index counts from 0 while the text counts frames from 1. The return value is the length
  // without the terminator, 25 for this text.
  EXPECT_EQ(SheetRectPlace(rects.get(), 0, place, sizeof place),
            static_cast<int>(std::strlen("frame 1 'a' of '<memory>'")));
  EXPECT_STREQ(place, "frame 1 'a' of '<memory>'");
  // There is one record, so index 1 is just past the end and must give -1.
  EXPECT_EQ(SheetRectPlace(rects.get(), 1, place, sizeof place), -1);

  const std::string array =
      R"({"frames": [{"filename": "a", "frame": {"x": 0, "y": 0, "w": 1, "h": 1}}],
                                "meta": {"image": 5}})";
  // The new text is parsed before reset frees the previous records, so pointers taken from those,
  // such as their image name, are invalid from here on.
  rects.reset(ParseSheetRects(array.data(), array.size(), "a.json"));
  ASSERT_TRUE(rects) << gErrorText;
  EXPECT_EQ(rects->kind, TK_SHEET_ATLAS_ARRAY);
  // An image that is not a text counts as absent: the number 5 leaves the pointer null and does
  // not refuse the atlas.
  EXPECT_EQ(rects->image, nullptr);

  const std::string list = "# x\n\n3 3 3 3\n";
  rects.reset(ParseSheetRects(list.data(), list.size(), "r.txt"));
  ASSERT_TRUE(rects) << gErrorText;
  EXPECT_EQ(rects->kind, TK_SHEET_LIST);
  EXPECT_EQ(rects->image, nullptr);
  // For a list the number is the line in the file, not the position among the records: the comment
  // and the empty line count, so the first record has number 3.
  EXPECT_EQ(rects->rects[0].number, 3);
  EXPECT_EQ(SheetRectPlace(rects.get(), 0, place, 8),
            static_cast<int>(std::strlen("line 3 of 'r.txt'")))
      << "the whole length, cut to fit";
  EXPECT_STREQ(place, "line 3 ");
}

// The files free-tex-packer-core wrote, and the list, read into the records that
// tests/data/sheet/make_sheets.py worked out from the packer's own JSON (and checked by cutting
// the sprites out of the sheet with Pillow).
TEST_F(SheetRectsTest, ReadsThePackersAtlases) {
  // One input file and what is expected of it; a null image means that the image is not compared.
  struct File {
    const char* name;
    int32_t kind;
    const char* image;
  };
  // Each element names its type because the compiler can't deduce one from nested bare braces in a
  // range-for.
  for (const File& f : {File{"atlas_hash.json", TK_SHEET_ATLAS_HASH, "atlas_hash.png"},
                        File{"atlas_array.json", TK_SHEET_ATLAS_ARRAY, "atlas_array.png"},
                        File{"list.txt", TK_SHEET_LIST, nullptr}}) {
    SCOPED_TRACE(f.name);
    const std::string path = tarsio::test::data_path(std::string("sheet/") + f.name);
    RectsPtr rects(LoadSheetRects(path.c_str()));
    ASSERT_TRUE(rects) << gErrorText;
    EXPECT_EQ(rects->kind, f.kind);
    // EXPECT_STREQ accepts null, but the list row leaves the image unchecked; the test above
    // covers that a list has none.
    if (f.image != nullptr) {
      EXPECT_STREQ(rects->image, f.image);
    }
    // The expected records lie beside the input under its full name, as in
    // atlas_hash.json.records.txt. The whole text is compared, so a record too many or too few
    // fails as well, and so does a different order.
    EXPECT_EQ(dump(rects.get()), tarsio::test::read_text_file(path + ".records.txt"));
  }
}

// Feeds both parsers far more records than the tables do, to check that none is lost, moved or
// given another's name as the result grows.
TEST_F(SheetRectsTest, ReadsManyRectangles) {
  std::string list, atlas = "{\"frames\": {";
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) {
    // Each field follows from the index, so a record shows where it came from: index 997 gives
    // "997 6979 1 998 r4003". The names count down while x counts up, so sorting by name would
    // change the order and be noticed.
    list += std::to_string(i) + " " + std::to_string(i * 7) + " 1 " + std::to_string(i + 1) + " r" +
            std::to_string(kCount - i) + "\n";
    // The comma goes before every entry but the first, because JSON allows none after the last.
    atlas += std::string(i > 0 ? "," : "") + "\"f" + std::to_string(kCount - i) +
             "\": {\"frame\": {\"x\": " + std::to_string(i) + ", \"y\": 0, \"w\": 1, \"h\": 1}}";
  }
  atlas += "}}";
  RectsPtr from_list(ParseSheetRects(list.data(), list.size(), "many.txt"));
  RectsPtr from_atlas(ParseSheetRects(atlas.data(), atlas.size(), "many.json"));
  ASSERT_TRUE(from_list) << gErrorText;
  ASSERT_TRUE(from_atlas) << gErrorText;
  // The counts are asserted before the loop indexes the arrays, since a shorter result would make
  // it read past their end.
  ASSERT_EQ(from_list->count, kCount);
  ASSERT_EQ(from_atlas->count, kCount);
  // Samples six records, 0, 997, 1994, 2991, 3988 and 4985, spread over the whole range without
  // checking all 5000.
  for (int i = 0; i < kCount; i += 997) {
    SCOPED_TRACE(i);
    const SheetRect& r = from_list->rects[i];
    EXPECT_EQ(r.x, i);
    EXPECT_EQ(r.y, i * 7);
    EXPECT_EQ(r.h, i + 1);
    // Every line of this list holds a rectangle, so the line number is the index plus 1.
    EXPECT_EQ(r.number, i + 1);
    EXPECT_EQ(std::string(r.name), "r" + std::to_string(kCount - i));
    // The hash keeps the file's order, not the keys' sorted order.
    EXPECT_EQ(from_atlas->rects[i].x, i);
    EXPECT_EQ(std::string(from_atlas->rects[i].name), "f" + std::to_string(kCount - i));
  }
}

// Goes through the ways a load can fail, from opening the file to its size and a null path. The
// error is cleared between the steps, so that each check sees the message of its own call.
TEST_F(SheetRectsTest, RefusesFilesItCannotRead) {
  tarsio::test::TempDir dir;
  const std::string missing = dir.file("missing.txt");
  EXPECT_EQ(LoadSheetRects(missing.c_str()), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The text
  // after the opening parenthesis is not compared.
  EXPECT_EQ(
      std::string(gErrorText).rfind("Couldn't open the rectangle file '" + missing + "' (", 0), 0u)
      << gErrorText;

  ClearError();
  if (!tarsio::test::kWindows) {  // Windows' runtime does not open a folder as a file at all
    // Elsewhere a folder can be opened but not read, which is how the test reaches the read
    // failure as opposed to the open failure above.
    EXPECT_EQ(LoadSheetRects(dir.path().string().c_str()), nullptr);
    EXPECT_EQ(std::string(gErrorText).rfind("Couldn't read the rectangle file '", 0), 0u)
        << gErrorText;
  }

  // At the limit the file is read (and refused for what it holds: NUL bytes); one byte more and
  // it is refused for its size.
  const std::string large = dir.file("large.txt");
  tarsio::test::write_file(large, std::string());
  std::filesystem::resize_file(large, TK_SHEET_RECTS_MAX_BYTES);
  ClearError();
  EXPECT_EQ(LoadSheetRects(large.c_str()), nullptr);
  EXPECT_EQ(std::string(gErrorText),
            "Rectangle list '" + large + "', line 1: the line holds a NUL byte");
  // Only the size changes between the two loads, so the different message shows that the limit
  // itself is still allowed and that the size is judged before the content.
  std::filesystem::resize_file(large, TK_SHEET_RECTS_MAX_BYTES + 1);
  ClearError();
  EXPECT_EQ(LoadSheetRects(large.c_str()), nullptr);
  EXPECT_EQ(std::string(gErrorText), "The rectangle file '" + large + "' is larger than 64 MiB");

  ClearError();
  // A null path must be refused with an error code like any other failure, not crash; its message
  // is left open.
  EXPECT_EQ(LoadSheetRects(nullptr), nullptr);
  EXPECT_EQ(gErrorCode, TK_ERR_FAIL);
}

// A valid list is used, so the refused allocation is the only reason for the parse to fail.
TEST_F(SheetRectsTest, ReportsMemoryRefused) {
  const std::string list = "0 0 1 1 a name\n1 1 1 1\n";
  {
    // The limit lasts until the closing brace, so the error checks after it run with normal
    // allocation. The code must be the separate out-of-memory one, not the general failure code
    // that unreadable files give.
    tarsio::test::ScopedAllocationLimit limit(64);
    EXPECT_EQ(ParseSheetRects(list.data(), list.size(), "r.txt"), nullptr);
  }
  EXPECT_EQ(gErrorCode, TK_ERR_NOMEM);
  EXPECT_STREQ(gErrorText, "Out of memory");
  // Freeing null must be harmless, so a caller may free the result without checking whether the
  // parse succeeded.
  FreeSheetRects(nullptr);
}

}  // namespace
