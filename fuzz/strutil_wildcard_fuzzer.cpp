// Wildcard matching of file names. Input: the pattern, a NUL, the name.
#include <cctype>
#include <string>

#include "harness.hpp"
#include "tarsio/strutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsio::fuzz;
  std::vector<std::string_view> parts = split_input(data, size, '\0', 3);
  const std::string pattern(parts[0]);
  const std::string name(parts.size() > 1 ? parts[1] : std::string_view());
  run_input([&] {
    (void)MatchWildcard(pattern.c_str(), name.c_str());
    (void)MatchWildcard(name.c_str(), pattern.c_str());
    // Every character of a text matches itself, wildcards included, and letters ignore case.
    require(MatchWildcard(name.c_str(), name.c_str()) == 0, "a name matches itself");
    std::string upper = name;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    require(MatchWildcard(upper.c_str(), name.c_str()) == 0, "letters match without case");
  });
  return 0;
}
