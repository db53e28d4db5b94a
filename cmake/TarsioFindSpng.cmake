# The system's libspng as the imported target tarsio::spng, when it is installed (Debian:
# libspng-dev). Used by the build and, installed beside the package's config, by projects that
# link an installed tarsio.
if(NOT TARGET tarsio::spng)
  find_path(TARSIO_SPNG_INCLUDE_DIR spng.h)
  find_library(TARSIO_SPNG_LIBRARY NAMES spng)
  if(TARSIO_SPNG_INCLUDE_DIR AND TARSIO_SPNG_LIBRARY)
    add_library(tarsio::spng UNKNOWN IMPORTED)
    set_target_properties(tarsio::spng PROPERTIES
      IMPORTED_LOCATION "${TARSIO_SPNG_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TARSIO_SPNG_INCLUDE_DIR}")
  endif()
endif()
