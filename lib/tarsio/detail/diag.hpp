// Private helpers of the diagnostics modules.
#ifndef TARSIO_DETAIL_DIAG_HPP
#define TARSIO_DETAIL_DIAG_HPP

#include <cstdarg>

namespace tarsio::detail {

// TK_printf with a va_list: the one path by which messages are formatted and sent on.
int vprint_message(const char* format, va_list args);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_DIAG_HPP
