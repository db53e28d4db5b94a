// Texts that may be null, where a text is needed. Each place keeps how it has always read or
// shown a null text, and there is one name for each way:
//   or_empty       ""        where null means no text (paths, names, patterns)
//   or_null_mark   "(null)"  in the checked wrappers' messages, the C runtime's spelling
//   NullText       "(NULL)"  the public one (strutil.h), in the other messages
#ifndef TARSIO_DETAIL_NULL_TEXT_HPP
#define TARSIO_DETAIL_NULL_TEXT_HPP

namespace tarsio::detail {

constexpr const char* or_empty(const char* text) {
  return text != nullptr ? text : "";
}

constexpr const char* or_null_mark(const char* text) {
  return text != nullptr ? text : "(null)";
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_NULL_TEXT_HPP
