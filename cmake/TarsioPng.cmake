# PNG pictures are read with libspng and written with zlib.
#
# A native build takes the system's libspng and zlib (Debian: libspng-dev, zlib1g-dev). A cross
# build (Windows, 32-bit Linux), or any build given TARSIO_SPNG_SOURCE_DIR, compiles libspng for
# its target from Debian's source package instead, fetched into the build tree with apt-get
# (cmake/fetch-debian-source.sh) unless TARSIO_SPNG_SOURCE_DIR names an unpacked copy; its
# objects then go into the tarsio library itself. Nothing of libspng is kept in this repository.
#
# Defines TARSIO_SPNG_BUNDLED, and either the object library tarsio_spng (bundled) or the imported
# target tarsio::spng (the system's), plus ZLIB::ZLIB.
set(TARSIO_SPNG_SOURCE_DIR "" CACHE PATH
    "Unpacked libspng sources to compile into the library (empty: the system's libspng, or, when cross compiling, Debian's source package fetched at configure time)")

if(CMAKE_CROSSCOMPILING)
  # Programs of a cross build carry everything they need: no zlib DLL beside brisel.exe.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

set(TARSIO_SPNG_BUNDLED OFF)
if(TARSIO_SPNG_SOURCE_DIR OR CMAKE_CROSSCOMPILING)
  set(TARSIO_SPNG_BUNDLED ON)
endif()

if(NOT TARSIO_SPNG_BUNDLED)
  include(${CMAKE_CURRENT_LIST_DIR}/TarsioFindSpng.cmake)
  if(NOT TARGET tarsio::spng)
    message(FATAL_ERROR "libspng not found: apt-get install libspng-dev (or set TARSIO_SPNG_SOURCE_DIR)")
  endif()
  return()
endif()

set(spng_dir "${TARSIO_SPNG_SOURCE_DIR}")
if(NOT spng_dir)
  set(fetched ${PROJECT_BINARY_DIR}/debian-sources)
  file(GLOB spng_source ${fetched}/libspng-*/spng/spng.c)
  if(NOT spng_source)
    message(STATUS "Fetching Debian's libspng source package into ${fetched}")
    execute_process(
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh libspng ${fetched}
      RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(FATAL_ERROR "Could not fetch Debian's libspng sources (apt-get source libspng); "
                          "give an unpacked copy with -DTARSIO_SPNG_SOURCE_DIR=...")
    endif()
    file(GLOB spng_source ${fetched}/libspng-*/spng/spng.c)
  endif()
  if(NOT spng_source)
    message(FATAL_ERROR "No spng/spng.c in Debian's libspng sources below ${fetched}")
  endif()
  list(GET spng_source 0 spng_source)
  get_filename_component(spng_dir ${spng_source} DIRECTORY)
  get_filename_component(spng_dir ${spng_dir} DIRECTORY)
endif()
if(NOT EXISTS ${spng_dir}/spng/spng.c)
  message(FATAL_ERROR "No spng/spng.c in ${spng_dir}")
endif()
message(STATUS "libspng compiled from ${spng_dir}")

add_library(tarsio_spng OBJECT ${spng_dir}/spng/spng.c)
set_target_properties(tarsio_spng PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
# Linked into the library, never exported from a DLL of it.
target_compile_definitions(tarsio_spng PUBLIC SPNG_STATIC)
# Without the SIMD filters, as Debian builds its libspng (enable_opt=false): every build decodes
# with the code the native builds use, and 32-bit x86 needs no SSE2 (GCC cannot even compile
# those filters there).
target_compile_definitions(tarsio_spng PRIVATE SPNG_DISABLE_OPT)
target_include_directories(tarsio_spng SYSTEM PUBLIC $<BUILD_INTERFACE:${spng_dir}/spng>)
target_link_libraries(tarsio_spng PUBLIC ZLIB::ZLIB)
