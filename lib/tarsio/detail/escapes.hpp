// The letters of the C escapes that stand for control characters, as the two unescaping functions
// (UnescapeText, TFS_WriteUnescaped) read them.
#ifndef TARSIO_DETAIL_ESCAPES_HPP
#define TARSIO_DETAIL_ESCAPES_HPP

namespace tarsio::detail {

// The character \b \f \n \r \t or \v stands for, -1 for any other letter. \a is no such escape
// everywhere: TFS_WriteUnescaped reads it as the bell, UnescapeText as the letter.
constexpr int control_escape_value(char letter) {
  switch (letter) {
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    default:
      return -1;
  }
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_ESCAPES_HPP
