// Rectangle lists and sprite-sheet atlases.
//
// A text list is read line by line. An atlas is read with nlohmann-json's event (SAX) parser
// rather than into a document: a document keeps a hash's keys sorted (or, in its ordered form,
// finds each new key by a search through all the others, which makes a hash of n frames cost n^2),
// while the events come in the file's order and each frame becomes a record as soon as it closes.
// The parser itself keeps its nesting on the heap, so a deeply nested file cannot exhaust the
// stack.
#include "tarsio/sheetrects.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/checked_size.hpp"
#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/deleters.hpp"
#include "tarsio/detail/excerpt.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/guard.hpp"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::excerpt;
using tarsio::detail::fail;
namespace platform = tarsio::platform;

// ---- Messages ----------------------------------------------------------------------------------

constexpr const char kCannotOpen[] = "Couldn't open the rectangle file '%s' (%s)";
// The second %s takes the system's reason, from strerror; LoadSheetRects also uses this pattern
// for a null path, with ENOENT as the reason.
constexpr const char kCannotRead[] = "Couldn't read the rectangle file '%s' (%s)";
constexpr const char kTooLarge[] = "The rectangle file '%s' is larger than %d MiB";
constexpr const char kNoRects[] = "The rectangle file '%s' holds no rectangles";

// A list: "Rectangle list 'F', line N: " and one of the reasons below.
constexpr const char kListLine[] = "Rectangle list '%s', line %lld: %s";
// A reason may have its own %s: say fills that in first, and the finished text then becomes the
// last argument of kListLine.
constexpr const char kListSyntax[] =
    "'%s' is not 'x y w h [name]' (four whole numbers, then a name if any)";
constexpr const char kListNul[] = "the line holds a NUL byte";

// An atlas: "Atlas 'F', frame N 'NAME': " and one of the reasons below.
constexpr const char kAtlasFrame[] = "Atlas '%s', frame %lld%s: %s";
constexpr const char kAtlasJson[] = "Atlas '%s' is not valid JSON: %s";
constexpr const char kAtlasTop[] = "Atlas '%s' is not a JSON object";
constexpr const char kAtlasNoFrames[] = "Atlas '%s' has no \"frames\" object or array";
constexpr const char kAtlasTwoFrames[] = "Atlas '%s' has \"frames\" twice";
constexpr const char kAtlasFramesType[] =
    "Atlas '%s': \"frames\" is neither an object nor an array";
constexpr const char kFrameNotObject[] = "the frame is not an object";
constexpr const char kFrameNoFrame[] = "it has no \"frame\"";
constexpr const char kFrameNoName[] = "it has no \"filename\"";
constexpr const char kFrameNameType[] = "\"filename\" is not a text";
constexpr const char kFrameNameNul[] = "its name holds a NUL character";
constexpr const char kFrameNotRect[] = "\"%s\" is not an object";
constexpr const char kFrameLacks[] = "\"%s\" has no \"%s\"";
constexpr const char kFrameNotBool[] = "\"%s\" is not true or false";
constexpr const char kFrameNotNumber[] = "%s.%s is not a number";
constexpr const char kFrameNotWhole[] = "%s.%s is not a whole number";
constexpr const char kFrameNoTrim[] = "it is trimmed but has no \"%s\"";
constexpr const char kFrameSpriteSize[] =
    "spriteSourceSize is %lld x %lld, not the frame's size %lld x %lld";
constexpr const char kFrameOffCanvas[] =
    "the sprite (%lld x %lld at %lld, %lld) does not lie inside its sourceSize %lld x %lld";

// Reasons both kinds share (the first %s names the value: "x", "frame.w", ...).
constexpr const char kNegative[] = "%s is %lld (at least 0 allowed)";
constexpr const char kTooBig[] = "%s is larger than 2147483647";
constexpr const char kEmpty[] = "%s is 0 (at least 1 allowed)";
constexpr const char kSumTooBig[] = "%s + %s is larger than 2147483647";

// Kept as a 64-bit value so that kMax32 + 1, the mark for "too big", and sums such as x + w can be
// computed without overflow.
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

std::string say(const char* pattern, ...) TARSIO_PRINTF(1, 2);
// Formats one message or reason into a std::string. Text past 511 characters is cut off by
// vsnprintf, so long names from the file go through excerpt before they get here.
std::string say(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// ---- The records as they are read --------------------------------------------------------------

struct Rect {
  // The stored region in the sheet, already swapped for a turned frame: a sprite of 10 x 20 with
  // rotated set is kept here as w = 20, h = 10.
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t rotated = 0;
  // The size of the untrimmed sprite, unturned. For a list line, or a frame that is not trimmed,
  // it is the sprite's own size and the place below stays 0, 0.
  int32_t canvas_w = 0, canvas_h = 0;
  int32_t place_x = 0, place_y = 0;
  // Absent for a list line with nothing after its four numbers; pack turns that into a null
  // pointer, not an empty text. A finished atlas frame has one.
  std::optional<std::string> name;
  // Counted from 1: the line number in a list, the frame's position in an atlas. SheetRectPlace
  // uses it to name the record.
  int64_t number = 0;
};

// What both readers fill and pack turns into the final block. After a refusal it may hold the
// records read so far; parse then drops it and returns null.
struct Parsed {
  int32_t kind = 0;
  std::vector<Rect> rects;
  std::optional<std::string> image;
};

// The reason a region is refused (empty when it is fine), its four values named as the file names
// them; x and y, at least 0, were checked as they were read.
struct RegionNames {
  const char *x, *y, *w, *h;
};

// Checks sizes before sums, so a zero width is reported ahead of an overflowing edge. The far edge
// must itself fit in 32 bits: x = 2147483646 with w = 1 passes, x = 2147483647 with w = 1 is
// refused. The 64-bit parameters keep the additions exact.
std::string region_problem(int64_t x, int64_t y, int64_t w, int64_t h, const RegionNames& names) {
  if (w < 1) return say(kEmpty, names.w);
  if (h < 1) return say(kEmpty, names.h);
  if (x + w > kMax32) return say(kSumTooBig, names.x, names.w);
  if (y + h > kMax32) return say(kSumTooBig, names.y, names.h);
  return {};
}

// ---- Text lists --------------------------------------------------------------------------------

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the rectangle of one line that is neither blank nor a comment, or says why it is refused.
std::string list_line(std::string_view line, Rect* rect) {
  static constexpr const char* kNames[] = {"x", "y", "w", "h"};
  int64_t value[4] = {};
  size_t at = 0;
  // Takes the four numbers in turn, stopping at the first bad one. A sign is not a digit, so "-5"
  // leaves at == start and counts as a syntax error, as does a line that runs out after three
  // numbers.
  for (int i = 0; i < 4; ++i) {
    while (at < line.size() && is_blank(line[at]))
      ++at;
    const size_t start = at;
    bool too_big = false;
    for (; at < line.size() && tarsio::detail::is_digit(line[at]); ++at) {
      value[i] = value[i] * 10 + (line[at] - '0');
      // Once past the limit the value is pinned at 2147483648. A further digit multiplies that by
      // ten, still far inside 64 bits, and it is pinned again, so a number of any length is read
      // to its end.
      if (value[i] > kMax32) {
        too_big = true;
        value[i] = kMax32 + 1;  // keeps reading the digits without overflow
      }
    }
    const bool ends_here = at == line.size() || is_blank(line[at]);
    // Tested before too_big, so "99999999999x" is reported as a syntax error and not as a large
    // number. A digit run must be followed by a blank or the end of the line: "40abc" is no number
    // with a name attached.
    if (at == start || !ends_here) return say(kListSyntax, excerpt(line, 60).c_str());
    if (too_big) return say(kTooBig, kNames[i]);
  }
  if (std::string problem =
          region_problem(value[0], value[1], value[2], value[3], {"x", "y", "w", "h"});
      !problem.empty()) {
    return problem;
  }
  // What remains after the blanks is the name, trimmed at both ends but with its inner blanks
  // kept: "0 0 8 8  red  car " gives "red  car". A '#' here is part of the name, since parse_list
  // looks for comments at the start of a line alone.
  while (at < line.size() && is_blank(line[at]))
    ++at;
  size_t end = line.size();
  while (end > at && is_blank(line[end - 1]))
    --end;
  rect->x = static_cast<int32_t>(value[0]);
  rect->y = static_cast<int32_t>(value[1]);
  // A list has no trimming, so the canvas is the rectangle itself.
  rect->w = rect->canvas_w = static_cast<int32_t>(value[2]);
  rect->h = rect->canvas_h = static_cast<int32_t>(value[3]);
  if (end > at) rect->name = std::string(line.substr(at, end - at));
  return {};
}

// Appends one record per rectangle line and stops at the first refused one. Blank and comment
// lines are skipped but still counted, so the reported number matches what an editor shows. A
// newline at the very end of the text does not start a further line.
bool parse_list(std::string_view text, const char* shown, Parsed* parsed) {
  parsed->kind = TK_SHEET_LIST;
  long long number = 0;
  while (!text.empty()) {
    ++number;
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The last line may lack its newline; the rest is then set to an empty view, which ends the
    // loop.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // Removes the carriage return of a CR LF line ending, which would otherwise end up in the name
    // or make the fourth number a syntax error.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comes before the comment test, so a NUL byte in a comment line is refused too. Names end up
    // as C strings, which a NUL would cut short.
    if (line.find('\0') != std::string_view::npos)
      return fail(TK_ERR_FAIL, kListLine, shown, number, kListNul);
    size_t first = 0;
    while (first < line.size() && is_blank(line[first]))
      ++first;
    if (first == line.size() || line[first] == '#') continue;
    Rect rect;
    rect.number = number;
    if (std::string problem = list_line(line, &rect); !problem.empty()) {
      return fail(TK_ERR_FAIL, kListLine, shown, number, problem.c_str());
    }
    parsed->rects.push_back(std::move(rect));
  }
  return true;
}

// ---- Atlases -----------------------------------------------------------------------------------

using Json = nlohmann::json;

// A number of a frame's object as read: absent, or a whole number in 0 .. 2^31 - 1.
using Field = std::optional<int64_t>;

// The four numbers of "frame" or "spriteSourceSize", or the two of "sourceSize".
struct RectFields {
  // Tells a missing object from one that is there but lacks a number; finish_frame has a different
  // message for each.
  bool seen = false;
  Field x, y, w, h;
};

// Collects one frame while its keys arrive, in whatever order the file has them. Checks that
// involve more than one value wait for finish_frame, because "trimmed" or "rotated" may follow the
// rectangles they affect.
struct Frame {
  int64_t number = 0;
  std::optional<std::string> name;
  RectFields frame, sprite_source, source;
  bool rotated = false;
  bool trimmed = false;
};

// What the next value stands for, set by the key before it (or by the array it is in).
enum class Expect {
  kRoot,        // the whole document
  kFrames,      // the value of "frames"
  kFrame,       // one frame (a value of the "frames" object or array)
  kMeta,        // the value of "meta"
  kImage,       // "meta": {"image"}
  // Used in the array form; in the hash form the frame's key is its name and "filename" is passed
  // over.
  kName,        // "filename"
  kRectFrame,   // "frame"
  kRectSprite,  // "spriteSourceSize"
  kRectSource,  // "sourceSize"
  kRotated,     // "rotated"
  kTrimmed,     // "trimmed"
  // field_ points at the place the number goes to whenever this is set.
  kNumber,      // x, y, w or h of one of the objects above
  kSkip,        // anything else: its value is passed over
};

// The containers the parser is inside.
enum class Inside { kTop, kFramesHash, kFramesArray, kFrame, kRect, kMeta, kSkipped };

// A state machine driven by the parser's events. stack_ records the containers that are open and
// expect_ what the coming value means; key sets expect_, a value handler acts on it, and next
// resets it afterwards. Numbers and names gather in frame_, and finish_frame turns that into a
// record when the frame's object closes. A handler that returns false stops the parser, and the
// message is then in problem_.
class AtlasReader final : public nlohmann::json_sax<Json> {
 public:
  // Both pointers are kept, not copied, so the text and the Parsed must outlive the reader.
  AtlasReader(const char* shown, Parsed* parsed) : shown_(shown), parsed_(parsed) {}

  // The message of the first refusal, empty while there is none.
  const std::string& problem() const { return problem_; }
  // Lets parse_atlas tell an atlas without "frames" from one whose "frames" is empty; the latter
  // passes here and is refused in parse for having no rectangles.
  bool saw_frames() const { return frames_seen_; }

  bool null() override { return other_value(); }
  bool boolean(bool value) override {
    if (expect_ == Expect::kRotated || expect_ == Expect::kTrimmed) {
      (expect_ == Expect::kRotated ? frame_.rotated : frame_.trimmed) = value;
      return next();
    }
    return other_value();
  }
  bool number_integer(number_integer_t value) override {
    return number(static_cast<double>(value), value, true);
  }
  // Clamped before the conversion, since a 64-bit unsigned value may not fit int64_t. Anything
  // above 2147483647 becomes 2147483648, which number then refuses as too big.
  bool number_unsigned(number_unsigned_t value) override {
    const int64_t clamped =
        value > static_cast<uint64_t>(kMax32) ? kMax32 + 1 : static_cast<int64_t>(value);
    return number(static_cast<double>(clamped), clamped, true);
  }
  // A number written with a fraction or an exponent arrives here even when it is whole, such as
  // 12.0 or 1e3, so number has to decide.
  bool number_float(number_float_t value, const string_t&) override {
    return number(value, 0, false);
  }
  bool string(string_t& value) override {
    if (expect_ == Expect::kName) {
      // A name is handed out as a C string, which would end at the NUL and no longer match the
      // file.
      if (value.find('\0') != string_t::npos) return frame_problem(kFrameNameNul);
      frame_.name = std::move(value);
      return next();
    }
    if (expect_ == Expect::kImage) {
      // Unlike a frame's name, an image name with a NUL is ignored without refusing the atlas.
      if (value.find('\0') == string_t::npos) parsed_->image = std::move(value);
      return next();
    }
    return other_value();
  }
  // The interface demands this handler, though JSON text has no binary values.
  bool binary(binary_t&) override { return other_value(); }

  bool start_object(std::size_t) override {
    switch (expect_) {
      case Expect::kRoot:
        return enter(Inside::kTop);
      case Expect::kFrames:
        // Checked in both the object and the array case, so a second "frames" is refused even when
        // it has the other form. Mixing the two would restart neither the count nor the records.
        if (frames_seen_) return refuse(say(kAtlasTwoFrames, shown_));
        frames_seen_ = true;
        // Set on entering, before the first frame, because key consults the kind to decide what
        // "filename" means.
        parsed_->kind = TK_SHEET_ATLAS_HASH;
        return enter(Inside::kFramesHash);
      case Expect::kFrame:
        return enter(Inside::kFrame);
      case Expect::kMeta:
        return enter(Inside::kMeta);
      case Expect::kRectFrame:
        return enter_rect(&frame_.frame);
      case Expect::kRectSprite:
        return enter_rect(&frame_.sprite_source);
      case Expect::kRectSource:
        return enter_rect(&frame_.source);
      case Expect::kImage:
      case Expect::kSkip:
        return enter(Inside::kSkipped);
      default:
        // An object where a name, a boolean or a number belongs; other_value picks the message
        // that fits.
        return other_value();
    }
  }
  bool start_array(std::size_t) override {
    if (expect_ == Expect::kFrames) {
      if (frames_seen_) return refuse(say(kAtlasTwoFrames, shown_));
      frames_seen_ = true;
      parsed_->kind = TK_SHEET_ATLAS_ARRAY;
      return enter(Inside::kFramesArray);
    }
    // "meta" and its "image" are optional extras, so an array in their place is passed over like
    // an unknown key's value.
    if (expect_ == Expect::kSkip || expect_ == Expect::kImage || expect_ == Expect::kMeta) {
      return enter(Inside::kSkipped);
    }
    return other_value();
  }

  // Gives the coming value its meaning according to the innermost open container. Unknown keys get
  // kSkip, and inside a skipped container the default branch does the same, so a "frame" or "x"
  // nested in unrelated data has no effect.
  bool key(string_t& key) override {
    switch (stack_.back()) {
      case Inside::kTop:
        expect_ = key == "frames" ? Expect::kFrames : key == "meta" ? Expect::kMeta : Expect::kSkip;
        break;
      case Inside::kFramesHash:
        // In the hash form a frame begins at its key, so the old one is cleared and the new one
        // counted here; in the array form enter or other_value does it. The count comes before the
        // NUL test so that a refusal carries the right number.
        frame_ = Frame{};
        frame_.number = ++frames_;
        if (key.find('\0') != string_t::npos) return frame_problem(kFrameNameNul);
        frame_.name = std::move(key);
        expect_ = Expect::kFrame;
        break;
      case Inside::kFrame:
        expect_ = key == "filename"           ? Expect::kName
                  : key == "frame"            ? Expect::kRectFrame
                  : key == "spriteSourceSize" ? Expect::kRectSprite
                  : key == "sourceSize"       ? Expect::kRectSource
                  : key == "rotated"          ? Expect::kRotated
                  : key == "trimmed"          ? Expect::kTrimmed
                                              : Expect::kSkip;
        // The hash key has already named the frame; skipping "filename" keeps it from replacing
        // that name, and its type does not matter either.
        if (expect_ == Expect::kName && parsed_->kind == TK_SHEET_ATLAS_HASH)
          expect_ = Expect::kSkip;
        break;
      case Inside::kRect:
        // field_ points into frame_ through rect_. That stays valid while the object is open,
        // because frame_ is reset in place and not before the next frame starts.
        field_ = key == "x"   ? &rect_->x
                 : key == "y" ? &rect_->y
                 : key == "w" ? &rect_->w
                 : key == "h" ? &rect_->h
                              : nullptr;
        // Kept as a copy for messages, since the number arrives in a later event than its key.
        field_name_ = key;
        expect_ = field_ != nullptr ? Expect::kNumber : Expect::kSkip;
        break;
      case Inside::kMeta:
        expect_ = key == "image" ? Expect::kImage : Expect::kSkip;
        break;
      default:
        expect_ = Expect::kSkip;
        break;
    }
    return true;
  }

  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // what() is "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
    std::string_view what = error.what();
    if (const size_t close = what.find("] "); what.starts_with("[json.") && close != what.npos) {
      what.remove_prefix(close + 2);
    }
    return refuse(say(kAtlasJson, shown_, excerpt(what, 200).c_str()));
  }

 private:
  // A value the current key or container does not take (a frame that is a number, "frame" that
  // is a text), or one passed over.
  bool other_value() {
    // Either passes the value over by way of next or refuses it with the message for what was
    // expected. Being the common fallback, it also serves objects and arrays met in the wrong
    // place.
    switch (expect_) {
      case Expect::kSkip:
      case Expect::kMeta:
      case Expect::kImage:
        return next();
      case Expect::kRoot:
        return refuse(say(kAtlasTop, shown_));  // (an atlas begins with "{")
      case Expect::kFrames:
        return refuse(say(kAtlasFramesType, shown_));
      case Expect::kFrame:
        // An array element has no key to announce it, so a bad one is counted here; in the hash
        // form key has already done that, and counting again would report the wrong frame.
        if (stack_.back() == Inside::kFramesArray) {
          frame_ = Frame{};
          frame_.number = ++frames_;
        }
        return frame_problem(kFrameNotObject);
      case Expect::kName:
        return frame_problem(kFrameNameType);
      case Expect::kRectFrame:
        return frame_problem(say(kFrameNotRect, "frame"));
      case Expect::kRectSprite:
        return frame_problem(say(kFrameNotRect, "spriteSourceSize"));
      case Expect::kRectSource:
        return frame_problem(say(kFrameNotRect, "sourceSize"));
      case Expect::kRotated:
        return frame_problem(say(kFrameNotBool, "rotated"));
      case Expect::kTrimmed:
        return frame_problem(say(kFrameNotBool, "trimmed"));
      case Expect::kNumber:
        return frame_problem(say(kFrameNotNumber, rect_name_, field_name_.c_str()));
    }
    return false;
  }

  // Stores a coordinate or size once it is known to be whole and within 0 .. 2147483647. Where no
  // number is wanted, other_value decides, so a number under an unknown key is simply skipped.
  // 12.0 is stored as 12, while 12.5 is refused.
  bool number(double value, int64_t whole, bool is_whole) {
    if (expect_ != Expect::kNumber) return other_value();
    const std::string name = std::string(rect_name_) + "." + field_name_;
    if (!is_whole) {
      if (!std::isfinite(value) || value != std::floor(value)) {
        return frame_problem(say(kFrameNotWhole, rect_name_, field_name_.c_str()));
      }
      // The range is cut down before the cast, because converting a double that does not fit
      // int64_t is undefined. 3e9 becomes 2147483648 and falls to the upper check below, -3e9
      // becomes -2147483648 and falls to the lower one.
      whole = value > static_cast<double>(kMax32)    ? kMax32 + 1
              : value < -static_cast<double>(kMax32) ? -kMax32 - 1
                                                     : static_cast<int64_t>(value);
    }
    if (whole < 0) {
      return frame_problem(say(kNegative, name.c_str(), static_cast<long long>(whole)));
    }
    if (whole > kMax32) return frame_problem(say(kTooBig, name.c_str()));
    *field_ = whole;
    return next();
  }

  bool enter(Inside inside) {
    // Looks at the enclosing container, so it must run before the push. For the array form this is
    // where a frame starts: the previous one's values are cleared and the count goes up.
    if (inside == Inside::kFrame && stack_.back() == Inside::kFramesArray) {
      frame_ = Frame{};
      frame_.number = ++frames_;
    }
    stack_.push_back(inside);
    return next();
  }
  // Directs the following keys to one of the frame's three objects. The object is cleared first,
  // so when a key is repeated the last one counts and values from the earlier one do not linger.
  bool enter_rect(RectFields* rect) {
    rect_name_ = rect == &frame_.frame           ? "frame"
                 : rect == &frame_.sprite_source ? "spriteSourceSize"
                                                 : "sourceSize";
    *rect = RectFields{};
    rect->seen = true;
    rect_ = rect;
    return enter(Inside::kRect);
  }
  // Pops before calling next, which must see the container outside: after a frame of the array
  // form that is kFramesArray, so another frame is expected. A frame's final checks happen here,
  // and a failure stops the parser.
  bool leave() {
    const Inside left = stack_.back();
    stack_.pop_back();
    if (left == Inside::kFrame && !finish_frame()) return false;
    return next();
  }

  // Sets what the next value stands for once one has been read: inside an array, the next
  // element; inside an object, the next key will say.
  bool next() {
    // The outermost object has just closed.
    if (stack_.empty()) {
      expect_ = Expect::kSkip;
    } else if (stack_.back() == Inside::kFramesArray) {
      expect_ = Expect::kFrame;
    } else {
      expect_ = Expect::kSkip;
    }
    return true;
  }

  // Keeps the first message, and returns false so that a handler can pass it straight on to stop
  // the parser.
  bool refuse(std::string message) {
    if (problem_.empty()) problem_ = std::move(message);
    return false;
  }
  // Adds the frame's number and, if already known, its name. In the array form "filename" may come
  // after the faulty value, in which case the message has the number alone.
  bool frame_problem(const std::string& reason) {
    const std::string named = frame_.name ? " '" + excerpt(*frame_.name, 60) + "'" : std::string();
    return refuse(say(kAtlasFrame, shown_, static_cast<long long>(frame_.number), named.c_str(),
                      reason.c_str()));
  }

  // Checks the completed frame and appends its record. Presence is tested before the optionals are
  // read, and the region before the trim data, so the steps below can rely on w and h being at
  // least 1.
  bool finish_frame() {
    Frame& f = frame_;
    if (!f.frame.seen) return frame_problem(kFrameNoFrame);
    if (!f.name) return frame_problem(kFrameNoName);
    for (const auto& [field, key] :
         {std::pair{&f.frame.x, "x"}, {&f.frame.y, "y"}, {&f.frame.w, "w"}, {&f.frame.h, "h"}}) {
      if (!*field) return frame_problem(say(kFrameLacks, "frame", key));
    }
    const int64_t w = *f.frame.w, h = *f.frame.h;  // the sprite's size, unturned
    // "frame" gives the sprite's upright size, while a turned sprite occupies the sheet with its
    // sides exchanged: w = 10, h = 20 and rotated gives a stored region 20 wide and 10 high. The
    // names passed to region_problem are swapped along with it, so a message cites the key as the
    // file has it.
    const int64_t stored_w = f.rotated ? h : w, stored_h = f.rotated ? w : h;
    // The region is checked at its stored size: a turned frame's h is its width in the sheet.
    const RegionNames names{"frame.x", "frame.y", f.rotated ? "frame.h" : "frame.w",
                            f.rotated ? "frame.w" : "frame.h"};
    if (std::string problem = region_problem(*f.frame.x, *f.frame.y, stored_w, stored_h, names);
        !problem.empty()) {
      return frame_problem(problem);
    }
    Rect rect;
    rect.number = f.number;
    rect.x = static_cast<int32_t>(*f.frame.x);
    rect.y = static_cast<int32_t>(*f.frame.y);
    rect.w = static_cast<int32_t>(stored_w);
    rect.h = static_cast<int32_t>(stored_h);
    rect.rotated = f.rotated ? 1 : 0;
    rect.canvas_w = static_cast<int32_t>(w);
    rect.canvas_h = static_cast<int32_t>(h);
    // For a frame that is not trimmed, the other two objects are ignored even if present, and
    // canvas and place keep the values of the whole sprite.
    if (f.trimmed) {
      if (!f.sprite_source.seen) return frame_problem(say(kFrameNoTrim, "spriteSourceSize"));
      if (!f.source.seen) return frame_problem(say(kFrameNoTrim, "sourceSize"));
      for (const auto& [field, key] : {std::pair{&f.sprite_source.x, "x"},
                                       {&f.sprite_source.y, "y"},
                                       {&f.sprite_source.w, "w"},
                                       {&f.sprite_source.h, "h"}}) {
        if (!*field) return frame_problem(say(kFrameLacks, "spriteSourceSize", key));
      }
      // "sourceSize" needs just w and h; an x or y in it is read but not used.
      for (const auto& [field, key] : {std::pair{&f.source.w, "w"}, {&f.source.h, "h"}}) {
        if (!*field) return frame_problem(say(kFrameLacks, "sourceSize", key));
      }
      // Compared with the unturned size: trimming is described for the upright sprite, whether or
      // not it is turned in the sheet.
      if (*f.sprite_source.w != w || *f.sprite_source.h != h) {
        return frame_problem(say(kFrameSpriteSize, static_cast<long long>(*f.sprite_source.w),
                                 static_cast<long long>(*f.sprite_source.h),
                                 static_cast<long long>(w), static_cast<long long>(h)));
      }
      const int64_t px = *f.sprite_source.x, py = *f.sprite_source.y;
      const int64_t cw = *f.source.w, ch = *f.source.h;
      if (cw < 1) return frame_problem(say(kEmpty, "sourceSize.w"));
      if (ch < 1) return frame_problem(say(kEmpty, "sourceSize.h"));
      // The sprite must fit in its canvas. A width of 30 placed at x = 5 reaches 35, so a canvas
      // 32 wide is refused and one 35 wide is accepted. The sums are 64-bit and cannot overflow,
      // as each part is at most 2147483647.
      if (px + w > cw || py + h > ch) {
        return frame_problem(say(kFrameOffCanvas, static_cast<long long>(w),
                                 static_cast<long long>(h), static_cast<long long>(px),
                                 static_cast<long long>(py), static_cast<long long>(cw),
                                 static_cast<long long>(ch)));
      }
      rect.canvas_w = static_cast<int32_t>(cw);
      rect.canvas_h = static_cast<int32_t>(ch);
      rect.place_x = static_cast<int32_t>(px);
      rect.place_y = static_cast<int32_t>(py);
    }
    rect.name = std::move(f.name);
    parsed_->rects.push_back(std::move(rect));
    return true;
  }

  const char* shown_;
  Parsed* parsed_;
  std::string problem_;
  std::vector<Inside> stack_;
  // Starts at the document itself, before a container is open.
  Expect expect_ = Expect::kRoot;
  bool frames_seen_ = false;
  // Frames begun so far, the current one included; it supplies Frame::number.
  int64_t frames_ = 0;
  Frame frame_;
  RectFields* rect_ = nullptr;
  const char* rect_name_ = "frame";
  Field* field_ = nullptr;
  std::string field_name_;
};

// Runs the parser over the text and turns the outcome into one reported failure. Records go to
// `parsed` while parsing is under way, so it holds complete data just when this returns true.
bool parse_atlas(std::string_view text, const char* shown, Parsed* parsed) {
  AtlasReader reader(shown, parsed);
  bool parsed_whole = false;
  try {
    parsed_whole = Json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const nlohmann::json::exception& error) {
    // The parser reports its findings to the reader; this is only in case it ever throws one.
    return fail(TK_ERR_FAIL, kAtlasJson, shown, excerpt(error.what(), 200).c_str());
  }
  // Comes first because a refusal also makes sax_parse return false; testing parsed_whole earlier
  // would replace the real reason with "it ends early".
  if (!reader.problem().empty()) return fail(TK_ERR_FAIL, "%s", reader.problem().c_str());
  if (!parsed_whole) return fail(TK_ERR_FAIL, kAtlasJson, shown, "it ends early");
  if (!reader.saw_frames()) return fail(TK_ERR_FAIL, kAtlasNoFrames, shown);
  return true;
}

// ---- The record set ----------------------------------------------------------------------------

// One block from the library's allocator: the set, the records, then the texts they point to.
SheetRects* pack(Parsed&& parsed, const char* shown) {
  // The records start directly behind the set, so its size must be a multiple of their alignment.
  // The texts come last because characters need no alignment.
  static_assert(sizeof(SheetRects) % alignof(SheetRect) == 0);
  uint64_t bytes = sizeof(SheetRects);
  const auto records = tarsio::detail::checked_product(
      {static_cast<int64_t>(parsed.rects.size()), static_cast<int64_t>(sizeof(SheetRect))});
  if (!records) throw tarsio::detail::OutOfMemory{};
  bytes += *records;
  for (const Rect& rect : parsed.rects)
    bytes += rect.name ? rect.name->size() + 1 : 0;
  bytes += parsed.image ? parsed.image->size() + 1 : 0;
  bytes += std::strlen(shown) + 1;
  // The total is counted in 64 bits; where size_t is narrower, the cast below would otherwise
  // silently shorten it.
  if (bytes > std::numeric_limits<size_t>::max()) throw tarsio::detail::OutOfMemory{};
  auto* block = static_cast<char*>(platform::allocate(static_cast<size_t>(bytes)));
  if (block == nullptr) throw tarsio::detail::OutOfMemory{};

  auto* set = reinterpret_cast<SheetRects*>(block);
  auto* out = reinterpret_cast<SheetRect*>(block + sizeof(SheetRects));
  char* text = block + sizeof(SheetRects) + *records;
  // Copies one text with its NUL to the next free spot, moves on past it and returns where the
  // copy starts. The size matches what the loops above reserved: "ab" takes 3 bytes.
  auto put = [&text](std::string_view value) {
    char* start = text;
    std::memcpy(text, value.data(), value.size());
    text[value.size()] = '\0';
    text += value.size() + 1;
    return start;
  };
  for (size_t i = 0; i < parsed.rects.size(); ++i) {
    const Rect& r = parsed.rects[i];
    // The name starts as null and is replaced if the record has one, so an unnamed rectangle stays
    // distinguishable.
    out[i] = SheetRect{r.x,        r.y,       r.w,       r.h,     r.rotated, r.canvas_w,
                       r.canvas_h, r.place_x, r.place_y, nullptr, r.number};
    if (r.name) out[i].name = put(*r.name);
  }
  set->kind = parsed.kind;
  set->count = static_cast<int64_t>(parsed.rects.size());
  set->rects = out;
  set->image = parsed.image ? put(*parsed.image) : nullptr;
  set->shown = put(shown);
  return set;
}

SheetRects* parse(std::string_view text, const char* shown) {
  // A byte-order mark, as some editors on Windows write, is not part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Used just to choose the format by the first visible character. The text itself keeps its
  // leading blank lines, so line numbers in a list still count them.
  const size_t first = text.find_first_not_of(" \t\r\n");
  Parsed parsed;
  const bool atlas = first != std::string_view::npos && text[first] == '{';
  if (!(atlas ? parse_atlas(text, shown, &parsed) : parse_list(text, shown, &parsed)))
    return nullptr;
  // Reached by an empty text, a list of nothing but comments and an atlas with an empty "frames",
  // so a returned set has at least one record.
  if (parsed.rects.empty()) return fail(TK_ERR_FAIL, kNoRects, shown);
  return pack(std::move(parsed), shown);
}

// The whole file, or nothing with the failure reported. Read in pieces up to one byte past the
// limit, so that a pipe or a device, whose length is not known, is bounded the same way.
std::optional<std::string> read_whole(const char* path) {
  const int fd = platform::open(path, platform::kOpenReadOnly | platform::kOpenBinary, 0);
  if (fd < 0) {
    // Copied at once, because later library calls may change errno.
    const int error = errno;
    fail(TK_ERR_FAIL, kCannotOpen, path, std::strerror(error));
    return std::nullopt;
  }
  tarsio::detail::Descriptor owner(fd);
  // Some systems let a directory be opened for reading, so it is caught here and reported with a
  // fixed reason.
  if (platform::file_kind(fd) == platform::FileKind::kDirectory) {
    fail(TK_ERR_FAIL, kCannotRead, path, std::strerror(EISDIR));
    return std::nullopt;
  }
  std::string text;
  constexpr size_t kPiece = size_t{1} << 20;
  // The test is <= so that text of exactly the limit is read from once more, which tells a file of
  // that size from a longer one.
  while (text.size() <= TK_SHEET_RECTS_MAX_BYTES) {
    const size_t had = text.size();
    text.resize(had + kPiece);
    const int64_t got = platform::read_fully(fd, text.data() + had, kPiece);
    if (got < 0) {
      const int error = errno;
      fail(TK_ERR_FAIL, kCannotRead, path, std::strerror(error));
      return std::nullopt;
    }
    // Cuts the buffer back to what arrived. A piece that is not full marks the end: a file of 1.5
    // MiB takes one full piece and one of half a MiB, while one of exactly 1 MiB needs a second
    // read that yields nothing.
    text.resize(had + static_cast<size_t>(got));
    if (static_cast<size_t>(got) < kPiece) break;
  }
  if (text.size() > TK_SHEET_RECTS_MAX_BYTES) {
    fail(TK_ERR_FAIL, kTooLarge, path, TK_SHEET_RECTS_MAX_BYTES >> 20);
    return std::nullopt;
  }
  return text;
}

}  // namespace

SheetRects* LoadSheetRects(const char* path) {
  // The strings and vectors used below, and pack, can throw, so the work runs inside guarded.
  return tarsio::detail::guarded([&]() -> SheetRects* {
    const char* shown = path != nullptr ? path : "(null)";
    if (path == nullptr) return fail(TK_ERR_FAIL, kCannotOpen, shown, std::strerror(ENOENT));
    std::optional<std::string> text = read_whole(path);
    if (!text) return nullptr;
    return parse(*text, shown);
  });
}

SheetRects* ParseSheetRects(const char* data, size_t size, const char* shown) {
  return tarsio::detail::guarded([&]() -> SheetRects* {
    // Null data counts as empty whatever size says, and so ends in the "holds no rectangles"
    // failure.
    return parse(std::string_view(data != nullptr ? data : "", data != nullptr ? size : 0),
                 shown != nullptr ? shown : "<memory>");
  });
}

void FreeSheetRects(SheetRects* rects) {
  // One call releases the records, names, image and shown text together, since pack put them in a
  // single block; pointers taken from the set are invalid afterwards.
  std::free(rects);
}

int SheetRectPlace(const SheetRects* rects, int64_t index, char* out, size_t size) {
  // The index counts from 0, unlike the line or frame number that appears in the text.
  if (rects == nullptr || index < 0 || index >= rects->count) return -1;
  const SheetRect& rect = rects->rects[index];
  char dummy[1];
  if (out == nullptr || size == 0) {
    out = dummy;
    size = sizeof dummy;
  }
  if (rects->kind == TK_SHEET_LIST) {
    return std::snprintf(out, size, "line %lld of '%s'", static_cast<long long>(rect.number),
                         rects->shown);
  }
  return std::snprintf(out, size, "frame %lld '%s' of '%s'", static_cast<long long>(rect.number),
                       excerpt(rect.name != nullptr ? rect.name : "", 60).c_str(), rects->shown);
}
