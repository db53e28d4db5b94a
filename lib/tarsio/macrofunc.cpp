// The function set of the macro language and the argument conversions.
#include "tarsio/macrofunc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/macro_internal.hpp"
#include "tarsio/detail/tfs_join.hpp"
#include "tarsio/error.h"
#include "tarsio/macro.h"
#include "tarsio/numparse.h"
#include "tarsio/platform.h"
#include "tarsio/tfs_env.h"
#include "tarsio/tfs_path.h"

namespace {

using tarsio::detail::fail;
using tarsio::detail::is_digit;
using tarsio::detail::is_space;
using tarsio::detail::MacroArgs;

// Messages of the functions.
constexpr char kWrongArgsSearch[] = "wrong number of args for fsearch";
constexpr char kWrongArgsFormat[] = "wrong number of args for fformat";
constexpr char kWrongArgsInt[] = "wrong number of args for fint";
constexpr char kWrongArgsExists[] = "wrong number of args for fexists";
constexpr char kWrongArgsFileLength[] = "wrong number of args for ffilelength";
constexpr char kFileNotFound[] = "couldn't find file (%s) for ffilelength";
constexpr char kFileNotOpened[] = "couldn't open file (%s) for ffilelength";
constexpr char kBadFormat[] = "bad format (%s) for fformat";

const char* skip_space(const char* p) {
  while (is_space(*p))
    ++p;
  return p;
}

// ---- Number results ----------------------------------------------------------------------------

void write_integer(std::string& result, long long value) {
  result.assign(FormatResult("%lld", value));
}

// Infinite and undefined values get one spelling on every platform (the runtimes disagree).
void write_float(std::string& result, double value) {
  if (std::isnan(value)) {
    result.assign("nan");
  } else if (std::isinf(value)) {
    result.assign(value > 0 ? "inf" : "-inf");
  } else {
    result.assign(FormatResult("%f", value));
  }
}

void write_truth(std::string& result, bool value) {
  result.assign(1, value ? '1' : '0');
}

// ---- Arithmetic fold ---------------------------------------------------------------------------
//
// The integer operations wrap modulo 2^32 (computed unsigned, so no overflow is undefined).
// Division and remainder by 0 yield 0; the one quotient that does not fit, -2147483648 / -1,
// wraps to -2147483648, and its remainder is 0.

int32_t add_int(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t sub_int(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t mul_int(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t div_int(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return sub_int(0, a);
  return a / b;
}
int32_t mod_int(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

double add_float(double a, double b) {
  return a + b;
}
double sub_float(double a, double b) {
  return a - b;
}
double mul_float(double a, double b) {
  return a * b;
}
double div_float(double a, double b) {
  return a / b;
}
double mod_float(double a, double b) {
  return std::fmod(a, b);
}

using IntOp = int32_t (*)(int32_t, int32_t);
using FloatOp = double (*)(double, double);

// The accumulator is an integer while every argument so far is an integer text, and floating
// from the first floating text on.
void fold_arithmetic(const MacroArgs& args, IntOp int_op, FloatOp float_op, std::string& result) {
  bool floating = IsFloatText(args[0].c_str()) != 0;
  double float_acc = floating ? MacroArgToFloat(args[0].c_str()) : 0.0;
  int32_t int_acc = floating ? 0 : MacroArgToInt(args[0].c_str());
  for (size_t k = 1; k < args.size(); ++k) {
    const char* arg = args[k].c_str();
    if (IsFloatText(arg)) {
      if (!floating) float_acc = static_cast<double>(int_acc);
      floating = true;
      float_acc = float_op(float_acc, MacroArgToFloat(arg));
    } else if (floating) {
      float_acc = float_op(float_acc, static_cast<double>(MacroArgToInt(arg)));
    } else {
      int_acc = int_op(int_acc, MacroArgToInt(arg));
    }
  }
  if (floating) {
    write_float(result, float_acc);
  } else {
    write_integer(result, int_acc);
  }
}

template <IntOp kInt, FloatOp kFloat>
bool macro_arithmetic(const MacroArgs& args, const char*, std::string& result) {
  fold_arithmetic(args, kInt, kFloat, result);
  return true;
}

// ---- Text functions ----------------------------------------------------------------------------

bool macro_nop(const MacroArgs&, const char*, std::string&) {
  return true;
}

bool macro_concatenate(const MacroArgs& args, const char*, std::string& result) {
  for (const std::string& arg : args)
    result += arg;
  return true;
}

bool macro_set(const MacroArgs& args, const char*, std::string&) {
  DefineMacroVariable(args[0].c_str(), args.size() >= 2 ? args[1].c_str() : "");
  return true;
}

// The part of `text` from `start` with at most `count` characters; a start outside the text
// gives the empty text, a count past the end stops at the end.
std::string part_of(const std::string& text, int64_t start, uint64_t count) {
  if (start < 0 || static_cast<uint64_t>(start) >= text.size()) return {};
  return text.substr(static_cast<size_t>(start),
                     static_cast<size_t>(std::min<uint64_t>(count, text.size())));
}

// A negative count takes the rest of the text, as the count was always used as an unsigned size.
uint64_t count_of(const std::string& arg) {
  int32_t count = MacroArgToInt(arg.c_str());
  return count < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(count);
}

bool macro_substr(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2 && args.size() != 3) return true;
  uint64_t count = args.size() == 3 ? count_of(args[2]) : std::numeric_limits<uint64_t>::max();
  result = part_of(args[0], MacroArgToInt(args[1].c_str()), count);
  return true;
}

bool macro_left(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) return true;
  result = part_of(args[0], 0, count_of(args[1]));
  return true;
}

// More characters than the text has give the whole text; 0 or a negative count the empty text.
bool macro_right(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) return true;
  int64_t length = static_cast<int64_t>(args[0].size());
  int64_t start = length - MacroArgToInt(args[1].c_str());
  result = part_of(args[0], start < 0 ? 0 : start, std::numeric_limits<uint64_t>::max());
  return true;
}

bool macro_strlen(const MacroArgs& args, const char*, std::string& result) {
  unsigned long long total = 0;
  for (const std::string& arg : args)
    total += arg.size();
  write_integer(result, static_cast<long long>(total));
  return true;
}

int sign_of(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

bool macro_strcmp(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) return true;
  // std::char_traits<char> compares characters as unsigned char.
  write_integer(result, sign_of(std::string_view(args[0]).compare(args[1])));
  return true;
}

bool macro_stricmp(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) return true;
  write_integer(result, tarsio::detail::compare_no_case(args[0], args[1]));
  return true;
}

bool macro_ascii(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 1) return true;
  write_integer(result, args[0].empty() ? 0 : static_cast<signed char>(args[0][0]));
  return true;
}

bool macro_eval(const MacroArgs& args, const char* sourcePath, std::string& result) {
  for (const std::string& arg : args) {
    std::string text = arg;
    // A failing argument keeps its text, unless the nesting limit stopped the whole expansion.
    if (!tarsio::detail::expand_nested(text, sourcePath) &&
        tarsio::detail::nested_expansion_aborted()) {
      return false;
    }
    result += text;
  }
  return true;
}

bool macro_search(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) {
    return fail(TK_ERR_FAIL, kWrongArgsSearch);
  }
  size_t at = args[0].find(args[1]);
  write_integer(result, at == std::string::npos ? -1 : static_cast<long long>(at));
  return true;
}

bool macro_int(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 1) {
    return fail(TK_ERR_FAIL, kWrongArgsInt);
  }
  write_integer(result, MacroArgToInt(args[0].c_str()));
  return true;
}

// ---- Conditions and comparisons ----------------------------------------------------------------

bool macro_if(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() < 2) return true;
  const char* condition = args[0].c_str();
  bool truth =
      IsFloatText(condition) ? MacroArgToFloat(condition) != 0.0 : MacroArgToInt(condition) != 0;
  if (truth) {
    result = args[1];
  } else if (args.size() == 3) {
    result = args[2];
  }
  return true;
}

enum class Relation { kEqual, kNotEqual, kGreater, kGreaterEqual, kLess, kLessEqual };

template <Relation kRelation>
bool macro_compare(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) return true;
  double a = MacroArgToFloat(args[0].c_str());
  double b = MacroArgToFloat(args[1].c_str());
  bool holds = false;
  switch (kRelation) {
    case Relation::kEqual:
      holds = a == b;
      break;
    case Relation::kNotEqual:
      holds = a != b;
      break;
    case Relation::kGreater:
      holds = a > b;
      break;
    case Relation::kGreaterEqual:
      holds = a >= b;
      break;
    case Relation::kLess:
      holds = a < b;
      break;
    case Relation::kLessEqual:
      holds = a <= b;
      break;
  }
  write_truth(result, holds);
  return true;
}

// The truth value of the argument, not its negation: settings files written for this language
// rely on that.
bool macro_not(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 1) return true;
  write_truth(result, MacroArgToFloat(args[0].c_str()) != 0.0);
  return true;
}

bool macro_and(const MacroArgs& args, const char*, std::string& result) {
  bool all = true;
  for (const std::string& arg : args) {
    if (MacroArgToFloat(arg.c_str()) == 0.0) {
      all = false;
      break;
    }
  }
  write_truth(result, all);
  return true;
}

bool macro_or(const MacroArgs& args, const char*, std::string& result) {
  bool any = false;
  for (const std::string& arg : args) {
    if (MacroArgToFloat(arg.c_str()) != 0.0) {
      any = true;
      break;
    }
  }
  write_truth(result, any);
  return true;
}

// ---- Random numbers ----------------------------------------------------------------------------

// The Windows C runtime's rand: a linear congruential generator whose bits 16 to 30 are the
// 15-bit result. Never seeded (the state starts at 1), so every run draws the same sequence as
// the original platform did.
constexpr uint32_t kRandomSeed = 1;
uint32_t g_random_state = kRandomSeed;

int32_t draw_random() {
  g_random_state = g_random_state * 214013u + 2531011u;
  return static_cast<int32_t>((g_random_state >> 16) & 0x7FFFu);
}

// r * (hi - lo) / 32767, truncated toward zero. In 32 bits the product overflows for spans
// beyond 65538; in 64 bits it cannot, and for smaller spans the result is the same.
bool macro_random(const MacroArgs& args, const char*, std::string& result) {
  int64_t lo = 0;
  int64_t hi = 0;
  if (args.size() == 1) {
    hi = MacroArgToInt(args[0].c_str());
  } else if (args.size() == 2) {
    lo = MacroArgToInt(args[0].c_str());
    hi = MacroArgToInt(args[1].c_str());
  }
  int64_t r = draw_random();
  write_integer(result, static_cast<long long>(r * (hi - lo) / 32767));
  return true;
}

// ---- Formatting ------------------------------------------------------------------------------

enum class FormatArgument { kRefused, kInt, kUnsigned, kDouble, kText };

// Checks that `format` (with its '%' already in front) is one conversion that ends it, with
// flags, width and precision that printf defines for that conversion, and says which argument
// type it takes. Anything else never reaches the formatter: several conversions, %n, a '*'
// width, a length modifier that changes the argument type. 'C' is rewritten as 'c': the
// original runtime wrote the character the same way.
FormatArgument check_format(std::string& format) {
  const size_t n = format.size();
  size_t i = 1;
  std::string flags;
  while (i < n && std::strchr("-+ #0", format[i]) != nullptr && format[i] != '\0') {
    flags += format[i++];
  }
  // Four digits are room enough: the result is cut to 99 characters anyway.
  auto digits = [&]() {
    size_t first = i;
    while (i < n && is_digit(format[i]))
      ++i;
    return i - first;
  };
  if (digits() > 4) return FormatArgument::kRefused;
  bool precision = false;
  if (i < n && format[i] == '.') {
    ++i;
    precision = true;
    if (digits() > 4) return FormatArgument::kRefused;
  }
  size_t modifier_start = i;
  while (i < n && (format[i] == 'h' || format[i] == 'l'))
    ++i;
  std::string_view modifier(format.data() + modifier_start, i - modifier_start);
  if (i + 1 != n) return FormatArgument::kRefused;

  const char conversion = format[i];
  const bool no_modifier = modifier.empty();
  auto flags_within = [&](const char* allowed) {
    return flags.find_first_not_of(allowed) == std::string::npos;
  };
  switch (conversion) {
    case 'd':
    case 'i':
      if (!(no_modifier || modifier == "h" || modifier == "hh")) break;
      if (!flags_within("-+ 0")) break;
      return FormatArgument::kInt;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      if (!(no_modifier || modifier == "h" || modifier == "hh")) break;
      if (!flags_within(conversion == 'u' ? "-+ 0" : "-+ #0")) break;
      return FormatArgument::kUnsigned;
    case 'C':
      format[i] = 'c';
      [[fallthrough]];
    case 'c':
      if (!no_modifier || precision || !flags_within("-")) break;
      return FormatArgument::kInt;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      if (!(no_modifier || modifier == "l")) break;
      return FormatArgument::kDouble;
    case 's':
      if (!no_modifier || !flags_within("-")) break;
      return FormatArgument::kText;
    default:
      break;
  }
  return FormatArgument::kRefused;
}

// The format has passed check_format, which makes the argument match its one conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename T>
const char* format_checked(const std::string& format, T value) {
  return FormatResult(format.c_str(), value);
}
#pragma GCC diagnostic pop

bool macro_format(const MacroArgs& args, const char*, std::string& result) {
  if (args.size() != 2) {
    return fail(TK_ERR_FAIL, kWrongArgsFormat);
  }
  std::string format = args[0];
  if (format.empty() || format[0] != '%') format.insert(0, 1, '%');
  const char* value = args[1].c_str();
  switch (check_format(format)) {
    case FormatArgument::kInt:
      result.assign(format_checked(format, static_cast<int>(MacroArgToInt(value))));
      return true;
    case FormatArgument::kUnsigned:
      result.assign(format_checked(format, static_cast<unsigned>(MacroArgToInt(value))));
      return true;
    case FormatArgument::kDouble:
      result.assign(format_checked(format, MacroArgToFloat(value)));
      return true;
    case FormatArgument::kText:
      result.assign(format_checked(format, value));
      return true;
    case FormatArgument::kRefused:
      break;
  }
  return fail(TK_ERR_FAIL, kBadFormat, args[0].c_str());
}

// ---- File queries ------------------------------------------------------------------------------

// Finds `name` beside the source file first, then as given (relative to the current directory,
// or absolute). A joined path that would not fit MAX_PATH is not tried: cutting it could name
// another file.
bool find_file(const std::string& name, const char* sourcePath, std::string& found) {
  char joined[MAX_PATH];
  if (sourcePath != nullptr &&
      tarsio::detail::join_path(joined, TFS_GetDir(sourcePath), name.c_str()) &&
      TFS_FileExists(joined)) {
    found = joined;
    return true;
  }
  if (TFS_FileExists(name.c_str())) {
    found = name;
    return true;
  }
  return false;
}

bool macro_exists(const MacroArgs& args, const char* sourcePath, std::string& result) {
  if (args.size() != 1) {
    return fail(TK_ERR_FAIL, kWrongArgsExists);
  }
  std::string found;
  write_truth(result, find_file(args[0], sourcePath, found));
  return true;
}

bool macro_file_length(const MacroArgs& args, const char* sourcePath, std::string& result) {
  namespace platform = tarsio::platform;
  if (args.size() != 1) {
    return fail(TK_ERR_FAIL, kWrongArgsFileLength);
  }
  std::string path;
  if (!find_file(args[0], sourcePath, path)) {
    return fail(TK_ERR_FAIL, kFileNotFound, args[0].c_str());
  }
  int fd = platform::open(path.c_str(), platform::kOpenReadOnly | platform::kOpenBinary, 0);
  if (fd < 0) {
    return fail(TK_ERR_FAIL, kFileNotOpened, path.c_str());
  }
  int64_t length = TFS_FileLength(fd);
  platform::close(fd);
  if (length < 0) {
    return fail(TK_ERR_FAIL, kFileNotOpened, path.c_str());
  }
  write_integer(result, static_cast<long long>(length));
  return true;
}

// ---- The table ---------------------------------------------------------------------------------

struct FunctionEntry {
  const char* name;
  tarsio::detail::MacroFunction function;
};

constexpr FunctionEntry kFunctions[] = {
    {"fnop", macro_nop},
    {"fquote", macro_concatenate},
    {"fset", macro_set},
    {"fadd", macro_arithmetic<add_int, add_float>},
    {"fsubtract", macro_arithmetic<sub_int, sub_float>},
    {"fsub", macro_arithmetic<sub_int, sub_float>},
    {"fdivide", macro_arithmetic<div_int, div_float>},
    {"fdiv", macro_arithmetic<div_int, div_float>},
    {"fmultiply", macro_arithmetic<mul_int, mul_float>},
    {"fmult", macro_arithmetic<mul_int, mul_float>},
    {"fmul", macro_arithmetic<mul_int, mul_float>},
    {"fmodule", macro_arithmetic<mod_int, mod_float>},
    {"fmod", macro_arithmetic<mod_int, mod_float>},
    {"fconcatenate", macro_concatenate},
    {"fconcate", macro_concatenate},
    {"fcat", macro_concatenate},
    {"fsubstr", macro_substr},
    {"fright", macro_right},
    {"fleft", macro_left},
    {"fstrlen", macro_strlen},
    {"fif", macro_if},
    {"fequal", macro_compare<Relation::kEqual>},
    {"feq", macro_compare<Relation::kEqual>},
    {"fgreaterthan", macro_compare<Relation::kGreater>},
    {"fgt", macro_compare<Relation::kGreater>},
    {"fgreaterthanequal", macro_compare<Relation::kGreaterEqual>},
    {"fge", macro_compare<Relation::kGreaterEqual>},
    {"flessthan", macro_compare<Relation::kLess>},
    {"flt", macro_compare<Relation::kLess>},
    {"flessthanequal", macro_compare<Relation::kLessEqual>},
    {"fle", macro_compare<Relation::kLessEqual>},
    {"fnotequal", macro_compare<Relation::kNotEqual>},
    {"fne", macro_compare<Relation::kNotEqual>},
    {"fnot", macro_not},
    {"fand", macro_and},
    {"for", macro_or},
    {"frandom", macro_random},
    {"frand", macro_random},
    {"fstrcmp", macro_strcmp},
    {"fstricmp", macro_stricmp},
    {"fascii", macro_ascii},
    {"feval", macro_eval},
    {"fsearch", macro_search},
    {"fformat", macro_format},
    {"fint", macro_int},
    {"fexists", macro_exists},
    {"ffilelength", macro_file_length},
};

// ---- Floating-point text -----------------------------------------------------------------------

// Exponent digits beyond this change nothing: every double is already out of range.
constexpr int64_t kExponentCap = 100000;

}  // namespace

namespace tarsio::detail {

MacroFunction find_macro_function(std::string_view name) {
  for (const FunctionEntry& entry : kFunctions) {
    if (compare_no_case(name, entry.name) == 0) return entry.function;
  }
  return nullptr;
}

void reset_macro_random() {
  g_random_state = kRandomSeed;
}

}  // namespace tarsio::detail

extern "C" {

int32_t MacroArgToInt(const char* text) {
  if (text == nullptr) return 0;
  return ParseInt32(skip_space(text));
}

int IsFloatText(const char* text) {
  if (text == nullptr) return 0;
  const char* p = skip_space(text);
  if (!is_digit(*p)) return 0;
  while (is_digit(*p))
    ++p;
  return p[0] == '.' && is_digit(p[1]) ? 1 : 0;
}

// The atof reading, done by hand: the runtime's strtod would also take hexadecimal floats,
// "inf" and "nan", and follows the process locale's decimal point.
double MacroArgToFloat(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = skip_space(text);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Mantissa digits, with the point's position, and the order of magnitude of the first
  // non-zero digit (for telling overflow from underflow below).
  std::string number;
  bool any_digit = false;
  bool seen_nonzero = false;
  int64_t order = 0;
  for (; is_digit(*p); ++p) {
    any_digit = true;
    if (*p != '0') seen_nonzero = true;
    if (seen_nonzero) ++order;
    number += *p;
  }
  if (*p == '.') {
    number += '.';
    for (++p; is_digit(*p); ++p) {
      any_digit = true;
      if (*p != '0') seen_nonzero = true;
      if (!seen_nonzero) --order;
      number += *p;
    }
  }
  if (!any_digit) return 0.0;
  if (!seen_nonzero) return negative ? -0.0 : 0.0;
  // The exponent, introduced by e, E, d or D, counts only when a digit follows (its sign may
  // come between).
  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (*q == '+' || *q == '-') {
      exponent_negative = *q == '-';
      ++q;
    }
    if (is_digit(*q)) {
      int64_t exponent = 0;
      for (; is_digit(*q); ++q) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent > kExponentCap) exponent = kExponentCap;
      if (exponent_negative) exponent = -exponent;
      order += exponent;
      number += 'e';
      number += std::to_string(exponent);
    }
  }
  double value = 0.0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

}  // extern "C"
