// Private link between the settings reader and its queries: the queries compare keys and section
// names as the reader's case option says, read at every call.
#ifndef TARSIO_DETAIL_READINI_OPTIONS_HPP
#define TARSIO_DETAIL_READINI_OPTIONS_HPP

namespace tarsio::detail {

// The case option of the settings reader (IniSetCaseSensitive).
bool ini_case_sensitive();

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_READINI_OPTIONS_HPP
