// The one guard at the C boundary of the picture functions: what is thrown inside them (memory
// refused where no failure value can be returned, a read the system refused deep inside a
// decoder) becomes the function's failure, reported as every C function of the library reports
// one. No exception ever leaves a C function of the library.
//
//   int ReadTGA(Image32* image, MemFile* file) {
//     return guarded([&] { return read_tga(image, file); });
//   }
#ifndef TARSIO_DETAIL_GUARD_HPP
#define TARSIO_DETAIL_GUARD_HPP

#include <new>
#include <string>

#include "tarsio/detail/buffer.hpp"
#include "tarsio/detail/bytes.hpp"
#include "tarsio/detail/failure.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/detail/streams.hpp"
#include "tarsio/error.h"

namespace tarsio::detail {

inline constexpr const char kTroubleReading[] = "Trouble reading file '%s'";

// Runs `body`: memory refused anywhere inside it (by the library's allocator or by the system, as
// std::bad_alloc) is reported as "Out of memory" with code 1 (TK_ERR_NOMEM); a read the system
// refused as "Trouble reading file '<reading>'" with code 6, and what the system said of it kept
// in `reason` (when given). Either way the function returns its failure value (0 or null).
template <typename Body>
auto guarded(Body&& body, const char* reading = nullptr, std::string* reason = nullptr)
    -> decltype(body()) {
  try {
    return body();
  } catch (const OutOfMemory&) {
  } catch (const std::bad_alloc&) {
  } catch (const StreamReadError& error) {
    if (reason != nullptr) *reason = system_reason_text(or_null_mark(reading), error.error);
    return fail(TK_ERR_FAIL, kTroubleReading, or_null_mark(reading));
  }
  return fail(TK_ERR_NOMEM, "%s", kOutOfMemory);
}

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_GUARD_HPP
