/* The functions of the macro language and the conversions from argument text to numbers.
 *
 * A call is written %name(arg, ...)%; names ignore the case of ASCII letters. Arguments are
 * texts, never trimmed; there is always at least one (f() has one empty argument). Integers are
 * read with MacroArgToInt, floating values with MacroArgToFloat. Number results are written with
 * "%d" or "%f" (1.5 gives 1.500000; an infinite or undefined value gives "inf", "-inf" or "nan").
 * Unless stated, a call with an argument count the function does not use yields the empty text.
 *
 *   fnop(...)                 empty (the arguments have been expanded, so their calls took effect)
 *   fquote(...)               the arguments as written, unexpanded, concatenated
 *   fconcatenate, fconcate, fcat (...)   the arguments concatenated
 *   fset(name [, value ...])  defines the variable name (value empty when missing); yields empty
 *   fadd, fsubtract/fsub, fmultiply/fmult/fmul, fdivide/fdiv, fmodule/fmod (a, ...)
 *                             left-to-right fold; integer while every argument is an integer text
 *                             (see IsFloatText), floating from the first floating one on. Integer
 *                             arithmetic is 32-bit and wraps; division truncates toward zero and
 *                             the remainder takes the dividend's sign. Integer division and
 *                             remainder by 0 yield 0; -2147483648 / -1 yields -2147483648 (the
 *                             wrapped quotient) and -2147483648 % -1 yields 0.
 *   fsubstr(text, start [, count])   from position start (0-based), at most count characters
 *                             (a negative count, or one beyond the end, takes the rest); a start
 *                             that is negative or beyond the end yields empty.
 *   fleft(text, n)            the first n characters (negative n or n beyond the end: all)
 *   fright(text, n)           the last n characters (n beyond the length: all; n <= 0: empty)
 *   fstrlen(...)              sum of the lengths of all arguments
 *   fif(cond, then [, else])  then when cond is not 0, else else (only with exactly three
 *                             arguments); cond is read as floating when it is a floating text
 *   fequal/feq, fnotequal/fne, fgreaterthan/fgt, fgreaterthanequal/fge, flessthan/flt,
 *   flessthanequal/fle (a, b) "1" or "0", comparing MacroArgToFloat values
 *   fnot(v)                   "1" when v is not 0, else "0" (the truth value itself, as settings
 *                             files written for this language expect)
 *   fand(...), for(...)       "1" or "0"; stop at the first false (fand) or true (for) argument
 *   frandom/frand(hi) or (lo, hi)   r * (hi - lo) / 32767 with r a 15-bit pseudo-random number;
 *                             lo is not added; other counts give "0". Computed in 64 bits, so
 *                             any span gives a result between 0 and hi - lo. The generator is
 *                             that of the Windows C runtime's rand, never seeded: every run draws
 *                             the same sequence (41, 18467, 6334, ...).
 *   fstrcmp(a, b), fstricmp(a, b)    "-1", "0" or "1": byte-wise unsigned comparison, the
 *                             second with A-Z folded to a-z
 *   fascii(text)              the first byte as a signed 8-bit number (0 for an empty text)
 *   feval(...)                each argument expanded once more, concatenated; an argument whose
 *                             expansion fails keeps its text and the call goes on
 *   fsearch(text, pattern)    0-based position of the first occurrence, or -1 (0 for an empty
 *                             pattern). Error: "wrong number of args for fsearch"
 *   fint(text)                MacroArgToInt. Error: "wrong number of args for fint"
 *   fformat(format, value)    value formatted with format ('%' put in front when missing). The
 *                             format must be one conversion that ends it, optionally after flags
 *                             "-+ #0", a width and a precision of at most four digits each: d i o
 *                             u x X c C (value read as an integer; C is written like c; h and hh
 *                             may precede d i o u x X), e E f g G (value read as floating; l may
 *                             precede them) or s (value as text). Any other format is refused
 *                             with "bad format (FORMAT) for fformat". Results are cut to 99
 *                             characters. Error: "wrong number of args for fformat"
 *   fexists(name)             "1" when the file name is readable beside the source file or, if
 *                             not, relative to the current directory. A joined path longer than
 *                             259 characters is not tried. Error: "wrong number of args for
 *                             fexists"
 *   ffilelength(name)         length in bytes of the file found as for fexists. Errors: "wrong
 *                             number of args for ffilelength", "couldn't find file (NAME) for
 *                             ffilelength", "couldn't open file (PATH) for ffilelength"
 *
 * Every error sets gErrorCode to 6, appends its message and fails the expansion. */
#ifndef TARSIO_MACROFUNC_H
#define TARSIO_MACROFUNC_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* ParseInt32 (numparse.h) of `text` after its leading white space: decimal, 0x.., $.., ..h and
 * the "!" fixed-point form. A null `text` yields 0. */
TARSIO_API int32_t MacroArgToInt(const char* text);

/* The longest decimal floating-point prefix of `text` after its leading white space, read as
 * atof reads it (sign, digits with optional point and fraction, exponent introduced by e, E, d or
 * D); 0 when there is none. No hexadecimal or fixed-point forms: "0x10" reads as 0. A value too
 * large for a double gives an infinity of its sign, one too small gives 0. Independent of the
 * process locale. A null `text` yields 0. */
TARSIO_API double MacroArgToFloat(const char* text);

/* 1 when `text`, after leading white space, begins with decimal digits, a '.', and a decimal
 * digit (1.5, 12.0x); 0 otherwise: -1.5, .5 and 1. are integer texts. A null `text` gives 0. */
TARSIO_API int IsFloatText(const char* text);

TARSIO_END_C

#endif /* TARSIO_MACROFUNC_H */
