// The table of formats (imageformats.cpp) as the rest of the image layer asks it: every record, a
// record by its name, and the record a file's name chooses (see imageformats.h).
#ifndef TARSIO_DETAIL_FORMAT_TABLE_HPP
#define TARSIO_DETAIL_FORMAT_TABLE_HPP

#include <cstdint>
#include <span>
#include <string_view>

#include "tarsio/detail/picture_format.hpp"

namespace tarsio::detail {

// Every format, in the order the lists of names give them.
std::span<const PictureFormat* const> all_formats();

// The format of that name ("tga"), compared without regard to case; null for none.
const PictureFormat* format_named(std::string_view name);

// What a name chooses (see ChosenFile).
ChosenFile choose_format(const char* name);

// The format whose signature a file's first bytes carry (`first`: as many as there are, up to
// 16), other than `not_this`; null for none.
const PictureFormat* format_by_content(std::span<const uint8_t> first,
                                       const PictureFormat* not_this);

// Whether `name` (a path) ends in one of the extensions of a list like ".jpg .jpeg", compared
// without regard to case.
bool has_extension_of(const char* name, const char* extensions);

}  // namespace tarsio::detail

#endif  // TARSIO_DETAIL_FORMAT_TABLE_HPP
