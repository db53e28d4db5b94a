// Text from a user's file or command line, made fit to stand inside a message: control characters
// (a line end, an escape sequence) become '?', and a long text is cut, "..." marking the cut.
#ifndef TARSIO_DETAIL_EXCERPT_HPP
#define TARSIO_DETAIL_EXCERPT_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace tarsio::detail {

inline std::string excerpt(std::string_view text, size_t max_bytes = 80) {
  const bool cut = text.size() > max_bytes;
  if (cut) {
    // Cut before a character of UTF-8 rather than inside one.
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    text = text.substr(0, end);
  }
  std::string shown;
  shown.reserve(text.size() + 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    shown.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  if (cut) shown += "...";
  return shown;
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_EXCERPT_HPP
