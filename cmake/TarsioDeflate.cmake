# The PNG writer deflates its blocks with libdeflate (lib/tarsio/detail/png_filter.cpp).
#
# As with libjpeg-turbo (cmake/TarsioJpeg.cmake): a native build takes the system's libdeflate
# (Debian: libdeflate-dev), and its static archive (libdeflate.a, which Debian ships) where the
# tool is linked statically. A cross build (Windows, 32-bit Linux), or any build given
# TARSIO_LIBDEFLATE_SOURCE_DIR, compiles libdeflate's compressor for its target from Debian's
# source package instead, fetched into the build tree with apt-get (cmake/fetch-debian-source.sh)
# unless TARSIO_LIBDEFLATE_SOURCE_DIR names an unpacked copy; its objects then go into the tarsio
# library itself. Nothing of libdeflate is kept in this repository.
#
# Defines TARSIO_LIBDEFLATE_BUNDLED, and either the object library tarsio_libdeflate (bundled) or
# the imported target tarsio::libdeflate (the system's).
set(TARSIO_LIBDEFLATE_SOURCE_DIR "" CACHE PATH
    "Unpacked libdeflate sources to compile into the library (empty: the system's libdeflate, or, when cross compiling, Debian's source package fetched at configure time)")

set(TARSIO_LIBDEFLATE_BUNDLED OFF)
if(TARSIO_LIBDEFLATE_SOURCE_DIR OR CMAKE_CROSSCOMPILING)
  set(TARSIO_LIBDEFLATE_BUNDLED ON)
endif()

if(NOT TARSIO_LIBDEFLATE_BUNDLED)
  # A statically linked tool takes the archive, as it takes zlib's and libjpeg's.
  find_library(TARSIO_LIBDEFLATE_STATIC_LIBRARY NAMES libdeflate.a)
  if(TARSIO_TOOL_STATIC AND TARSIO_LIBDEFLATE_STATIC_LIBRARY)
    find_path(TARSIO_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
    add_library(tarsio::libdeflate STATIC IMPORTED)
    set_target_properties(tarsio::libdeflate PROPERTIES
      IMPORTED_LOCATION "${TARSIO_LIBDEFLATE_STATIC_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TARSIO_LIBDEFLATE_INCLUDE_DIR}")
  else()
    include(${CMAKE_CURRENT_LIST_DIR}/TarsioFindLibdeflate.cmake)
  endif()
  if(NOT TARGET tarsio::libdeflate)
    message(FATAL_ERROR "libdeflate not found: apt-get install libdeflate-dev (or set TARSIO_LIBDEFLATE_SOURCE_DIR)")
  endif()
  return()
endif()

set(libdeflate_dir "${TARSIO_LIBDEFLATE_SOURCE_DIR}")
if(NOT libdeflate_dir)
  set(fetched ${PROJECT_BINARY_DIR}/debian-sources)
  file(GLOB libdeflate_header ${fetched}/libdeflate-*/libdeflate.h)
  if(NOT libdeflate_header)
    message(STATUS "Fetching Debian's libdeflate source package into ${fetched}")
    execute_process(
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh libdeflate ${fetched}
      RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(FATAL_ERROR "Could not fetch Debian's libdeflate sources (apt-get source libdeflate); "
                          "give an unpacked copy with -DTARSIO_LIBDEFLATE_SOURCE_DIR=...")
    endif()
    file(GLOB libdeflate_header ${fetched}/libdeflate-*/libdeflate.h)
  endif()
  if(NOT libdeflate_header)
    message(FATAL_ERROR "No libdeflate.h in Debian's libdeflate sources below ${fetched}")
  endif()
  list(GET libdeflate_header 0 libdeflate_header)
  get_filename_component(libdeflate_dir ${libdeflate_header} DIRECTORY)
endif()
if(NOT EXISTS ${libdeflate_dir}/lib/deflate_compress.c)
  message(FATAL_ERROR "No lib/deflate_compress.c in ${libdeflate_dir}")
endif()
message(STATUS "libdeflate compiled from ${libdeflate_dir}")

# The compressor and the Adler-32 checksum only (with the memory functions they call, and the
# processor's features the checksum's vector code is chosen by); the writer inflates with zlib.
add_library(tarsio_libdeflate OBJECT ${libdeflate_dir}/lib/deflate_compress.c
                                     ${libdeflate_dir}/lib/adler32.c
                                     ${libdeflate_dir}/lib/utils.c
                                     ${libdeflate_dir}/lib/x86/cpu_features.c
                                     ${libdeflate_dir}/lib/arm/cpu_features.c)
set_target_properties(tarsio_libdeflate PROPERTIES
  POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden C_STANDARD 99)
target_include_directories(tarsio_libdeflate SYSTEM PUBLIC $<BUILD_INTERFACE:${libdeflate_dir}>)
# Its own code, not ours: built without our warnings.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tarsio_libdeflate PRIVATE -w)
endif()
