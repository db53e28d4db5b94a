// What the system said when a file step of the picture functions failed, kept beside the error
// state (whose messages stay as they are) for a program that wants to tell its user more:
// "<name>: <reason>" (ImageSystemReason in imagerows.h). (imagerows.cpp)
#ifndef TARSIO_DETAIL_SYSTEM_REASON_HPP
#define TARSIO_DETAIL_SYSTEM_REASON_HPP

namespace tarsio::detail {

inline constexpr const char kEmptyFile[] = "File is empty";

// Keeps "<name>: <the system's text for error_number>"; an error number of 0 keeps nothing new.
void note_system_reason(const char* name, int error_number);
// Keeps "<name>: <reason>".
void note_reason(const char* name, const char* reason);
void clear_system_reason();
const char* system_reason();

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_SYSTEM_REASON_HPP
