# The system's libdeflate as the imported target tarsio::libdeflate, when it is installed (Debian:
# libdeflate-dev). Used by the build and, installed beside the package's config, by projects that
# link an installed tarsio.
if(NOT TARGET tarsio::libdeflate)
  find_path(TARSIO_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(TARSIO_LIBDEFLATE_LIBRARY NAMES deflate)
  if(TARSIO_LIBDEFLATE_INCLUDE_DIR AND TARSIO_LIBDEFLATE_LIBRARY)
    add_library(tarsio::libdeflate UNKNOWN IMPORTED)
    set_target_properties(tarsio::libdeflate PROPERTIES
      IMPORTED_LOCATION "${TARSIO_LIBDEFLATE_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TARSIO_LIBDEFLATE_INCLUDE_DIR}")
  endif()
endif()
