// What a picture's header says of it in its format's own terms: a short list of facts, each a key
// and a value (a whole number or a word), which a row source fills in its open step from the
// header alone. Keys that mean the same in several formats are one name everywhere (the kinds
// below); a format adds keys of its own for what only it has.
#ifndef TARSIO_DETAIL_PICTURE_FACTS_HPP
#define TARSIO_DETAIL_PICTURE_FACTS_HPP

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarsio::detail {

namespace fact {

// The keys several formats share, and the words they take.
//
// "colour": how colours are stored: rgb, grey, palette, cmyk, duotone, bitmap (one bit, black and
// white). "bits": bits of one stored pixel, all its channels or planes together. "depth": bits of
// one sample (a channel's value, or an index). "channels": channels stored a pixel.
// "compression": none, run-length, deflate, mixed (some channels run-length, some not).
// "interlace": none, adam7. "origin": the corner of the first pixel stored: top-left, top-right,
// bottom-left, bottom-right. "palette": entries of the palette or colour map. "version": the
// format's version field.
inline constexpr char kColour[] = "colour";
inline constexpr char kBits[] = "bits";
inline constexpr char kDepth[] = "depth";
inline constexpr char kChannels[] = "channels";
inline constexpr char kCompression[] = "compression";
inline constexpr char kInterlace[] = "interlace";
inline constexpr char kOrigin[] = "origin";
inline constexpr char kPalette[] = "palette";
inline constexpr char kVersion[] = "version";

inline constexpr char kRgb[] = "rgb";
inline constexpr char kGrey[] = "grey";
inline constexpr char kIndexed[] = "palette";
inline constexpr char kCmyk[] = "cmyk";
inline constexpr char kDuotone[] = "duotone";
inline constexpr char kBitmap[] = "bitmap";
inline constexpr char kNone[] = "none";
inline constexpr char kRunLength[] = "run-length";
inline constexpr char kDeflate[] = "deflate";
inline constexpr char kMixed[] = "mixed";

}  // namespace fact

struct PictureFact {
  const char* key = "";  // one of the constants above, or a format's own (static text)
  std::string text;      // the value as text (a number in decimal)
  int64_t number = 0;    // the value, when it is a number
  bool numeric = false;
};

class PictureFacts {
 public:
  void add(const char* key, int64_t number) {
    facts_.push_back({key, std::to_string(number), number, true});
  }
  void add(const char* key, const char* word) { facts_.push_back({key, word, 0, false}); }
  void add(const char* key, std::string word) {
    facts_.push_back({key, std::move(word), 0, false});
  }

  std::span<const PictureFact> list() const { return facts_; }

 private:
  std::vector<PictureFact> facts_;
};

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_PICTURE_FACTS_HPP
