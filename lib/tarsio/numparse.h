/* Number notation shared by the settings queries and the macro language.
 *
 * Both parsers skip leading white space and read one of these forms:
 *   decimal          42, -5, +7        (optional sign, digits; trailing text is ignored)
 *   hexadecimal      0x1F, 0X1f, $1f, 1Fh, 1fH
 *   fixed point      !1.5, !-0.25      (ParseInt32 only: 16.16, fraction to four decimals)
 * A digit run that could be hexadecimal (12abc, 1e5) counts as hexadecimal only when an "h"
 * follows it; otherwise it is read as decimal up to the first non-digit. Nothing is reported:
 * text that is not a number yields 0, or the number its beginning forms.
 *
 * Out-of-range decimal texts saturate: a value above 2147483647 reads as 2147483647, one below
 * -2147483648 as -2147483648. Hexadecimal values wrap (modulo 2^32, or 2^16 in ParseInt16). */
#ifndef TARSIO_NUMPARSE_H
#define TARSIO_NUMPARSE_H

#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

/* The 32-bit value of `text` in any of the forms above. In the fixed-point form the integer part
 * is in the upper 16 bits and the fraction in units of 1/65536 in the lower 16 (1.5 gives
 * 0x18000), negated as a whole for a negative value. A null `text` yields 0. */
TARSIO_API int32_t ParseInt32(const char* text);

/* The 16-bit value of `text`: decimal and hexadecimal forms only (an "!" text yields 0). A
 * decimal value keeps the low 16 bits of its (saturated) 32-bit value; a hexadecimal value
 * wraps modulo 65536. A null `text` yields 0. */
TARSIO_API int16_t ParseInt16(const char* text);

/* 1 when `ch` is a decimal digit or one of '!', '$', '-' (a character that can begin a number
 * in this notation); otherwise 0. Any int value may be passed. */
TARSIO_API int IsNumberStart(int ch);

TARSIO_END_C

#endif /* TARSIO_NUMPARSE_H */
