// Private parts of the macro language shared by the expander (macro.cpp) and the function set
// (macrofunc.cpp).
#ifndef TARSIO_DETAIL_MACRO_INTERNAL_HPP
#define TARSIO_DETAIL_MACRO_INTERNAL_HPP

#include <string>
#include <string_view>
#include <vector>

#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/export.h"

namespace tarsio::detail {

// The ordering of the variable store: names that differ only in the case of ASCII letters are
// the same variable.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return compare_no_case(a, b) < 0;
  }
};

// A macro function: receives its arguments (at least one), the source path (may be null) and
// an empty result text. Returns false after setting the error state when the call fails.
using MacroArgs = std::vector<std::string>;
using MacroFunction = bool (*)(const MacroArgs& args, const char* sourcePath, std::string& result);

// The function registered under `name` (case ignored), or null.
MacroFunction find_macro_function(std::string_view name);

// Expands `text` in place as a nested expansion (the one "feval" asks for). On failure `text`
// is unchanged. After a failure, nested_expansion_aborted() tells whether the whole expansion
// must stop (the nesting limit was reached) rather than keep the text and go on.
bool expand_nested(std::string& text, const char* sourcePath);
bool nested_expansion_aborted();

// Puts the random generator of "frandom" back to its never-seeded start (for tests).
void reset_macro_random();

// Removes every variable of the store (for tests and fuzz targets that need each run to start
// from an empty store).
void clear_macro_variables();

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_MACRO_INTERNAL_HPP
