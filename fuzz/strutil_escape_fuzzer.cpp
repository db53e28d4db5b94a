// Backslash escapes: EscapeText then UnescapeText gives the text back, and UnescapeText of any
// text counts what it writes, writes no more, and works in place.
#include <cstring>
#include <memory>
#include <string>

#include "harness.hpp"
#include "tarsio/strutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  run_input([&] {
    // Escaping: the counting call and the writing call agree, and the result comes back.
    const int escaped_length = EscapeText(nullptr, text.c_str());
    require(escaped_length >= static_cast<int>(text.size()), "escaping never shortens");
    std::unique_ptr<char[]> escaped(new char[static_cast<size_t>(escaped_length) + 1]);
    require(EscapeText(escaped.get(), text.c_str()) == escaped_length,
            "EscapeText writes what it counts");
    require(std::strlen(escaped.get()) == static_cast<size_t>(escaped_length),
            "the escaped text is as long as counted");
    for (const char* p = escaped.get(); *p != '\0'; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      require(c >= 32 && c < 128, "the escaped text is printable");
    }
    const int back_length = UnescapeText(nullptr, escaped.get());
    require(back_length == static_cast<int>(text.size()), "unescaping gives the length back");
    std::unique_ptr<char[]> back(new char[text.size() + 1]);
    UnescapeText(back.get(), escaped.get());
    require(text == back.get(), "unescaping gives the text back");

    // Unescaping arbitrary text: never longer, and the same in place as into another buffer.
    const int count = UnescapeText(nullptr, text.c_str());
    require(count >= 0 && static_cast<size_t>(count) <= text.size(), "unescaping never lengthens");
    std::unique_ptr<char[]> out(new char[static_cast<size_t>(count) + 1]);
    require(UnescapeText(out.get(), text.c_str()) == count, "UnescapeText writes what it counts");
    std::unique_ptr<char[]> in_place(new char[text.size() + 1]);
    std::memcpy(in_place.get(), text.c_str(), text.size() + 1);
    UnescapeInPlace(in_place.get());
    require(std::memcmp(in_place.get(), out.get(), static_cast<size_t>(count) + 1) == 0,
            "in place gives the same bytes");
  });
  return 0;
}
