// Private helpers of the diagnostics modules.
#ifndef TARSIO_DETAIL_DIAG_HPP
#define TARSIO_DETAIL_DIAG_HPP

#include <cstdarg>

#include "tarsio/export.h"

namespace tarsio::detail {

// TK_printf with a va_list: the one path by which messages are formatted and sent on. The format
// attribute lets the compiler check that callers pass a format on, not any text.
int vprint_message(const char* format, va_list args) TARSIO_PRINTF(1, 0);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_DIAG_HPP
