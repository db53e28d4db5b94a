# PNG pictures are read with libspng and written with zlib.
#
# libspng is compiled into the library from Debian's source package, fetched into the build tree
# with apt-get (cmake/fetch-debian-source.sh) unless TARSIO_SPNG_SOURCE_DIR names an unpacked copy,
# wherever the programs are linked statically: in the cross builds (Windows, 32-bit Linux), and in
# a native build whose tool is (TARSIO_STATIC_TOOL, the default), since Debian ships libspng as a
# shared library only. A native build that cannot fetch the sources (offline, say) says so and
# takes the system's shared libspng (Debian: libspng-dev), as a native build does whose tool is
# linked against shared libraries. zlib is the system's: its static library (zlib1g-dev ships one)
# where the programs are linked statically. Nothing of libspng is kept in this repository.
#
# The bundled copy's functions are renamed tarsio_spng_* (every file that sees libspng's header is
# compiled with tarsio_spng_names.h first): the installed static library then defines none of
# libspng's own names, and a program may link it beside a libspng of its own.
#
# Defines TARSIO_SPNG_BUNDLED, and either the object library tarsio_spng (bundled) or the imported
# target tarsio::spng (the system's), plus ZLIB::ZLIB.
set(TARSIO_SPNG_SOURCE_DIR "" CACHE PATH
    "Unpacked libspng sources to compile into the library (empty: Debian's source package fetched \
at configure time where the programs are linked statically, the system's libspng otherwise)")

# Sets `out` to the directory of Debian's libspng sources below the build tree, fetched there the
# first time; empty when they cannot be had.
function(tarsio_fetch_spng out)
  set(fetched ${PROJECT_BINARY_DIR}/debian-sources)
  file(GLOB spng_source ${fetched}/libspng-*/spng/spng.c)
  if(NOT spng_source)
    message(STATUS "Fetching Debian's libspng source package into ${fetched}")
    execute_process(
      COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fetch-debian-source.sh libspng ${fetched}
      RESULT_VARIABLE fetch_result)
    if(fetch_result EQUAL 0)
      file(GLOB spng_source ${fetched}/libspng-*/spng/spng.c)
    endif()
  endif()
  set(dir "")
  if(spng_source)
    list(GET spng_source 0 spng_source)
    get_filename_component(dir ${spng_source} DIRECTORY)
    get_filename_component(dir ${dir} DIRECTORY)
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

set(TARSIO_SPNG_BUNDLED OFF)
set(spng_dir "${TARSIO_SPNG_SOURCE_DIR}")
if(spng_dir)
  set(TARSIO_SPNG_BUNDLED ON)
elseif(CMAKE_CROSSCOMPILING)
  tarsio_fetch_spng(spng_dir)
  if(NOT spng_dir)
    message(FATAL_ERROR "Could not fetch Debian's libspng sources (apt-get source libspng); "
                        "give an unpacked copy with -DTARSIO_SPNG_SOURCE_DIR=...")
  endif()
  set(TARSIO_SPNG_BUNDLED ON)
elseif(TARSIO_TOOL_STATIC)
  tarsio_fetch_spng(spng_dir)
  if(spng_dir)
    set(TARSIO_SPNG_BUNDLED ON)
  else()
    message(WARNING "Could not fetch Debian's libspng sources (apt-get source libspng): the "
                    "system's shared libspng is used, and brisel loads it, zlib and the C library "
                    "at start (a slower start). Configure again when the package archive can be "
                    "reached, or give an unpacked copy with -DTARSIO_SPNG_SOURCE_DIR=...")
  endif()
endif()

# Programs of a cross build carry everything they need (no zlib DLL beside brisel.exe), and so
# does a native tool linked with the bundled libspng.
if(CMAKE_CROSSCOMPILING OR (TARSIO_SPNG_BUNDLED AND TARSIO_TOOL_STATIC))
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
# FindZLIB keeps the library it found in the cache: a build directory that has changed between the
# static and the shared zlib looks again.
if(NOT CMAKE_CROSSCOMPILING AND ZLIB_LIBRARY_RELEASE AND NOT ZLIB_LIBRARY)
  set(zlib_static OFF)
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\${CMAKE_STATIC_LIBRARY_SUFFIX}$")
    set(zlib_static ON)
  endif()
  set(zlib_static_wanted OFF)
  if(ZLIB_USE_STATIC_LIBS)
    set(zlib_static_wanted ON)
  endif()
  if(NOT zlib_static STREQUAL zlib_static_wanted)
    unset(ZLIB_LIBRARY_RELEASE CACHE)
    unset(ZLIB_LIBRARY_DEBUG CACHE)
  endif()
endif()
find_package(ZLIB REQUIRED)

if(NOT TARSIO_SPNG_BUNDLED)
  include(${CMAKE_CURRENT_LIST_DIR}/TarsioFindSpng.cmake)
  if(NOT TARGET tarsio::spng)
    message(FATAL_ERROR "libspng not found: apt-get install libspng-dev (or set TARSIO_SPNG_SOURCE_DIR)")
  endif()
  return()
endif()

if(NOT EXISTS ${spng_dir}/spng/spng.c)
  message(FATAL_ERROR "No spng/spng.c in ${spng_dir}")
endif()
message(STATUS "libspng compiled from ${spng_dir}")

# The new names of the functions libspng's header declares.
file(STRINGS ${spng_dir}/spng/spng.h spng_declarations REGEX "^SPNG_API .*\\(")
set(spng_renames "")
foreach(declaration IN LISTS spng_declarations)
  if(declaration MATCHES "[ *](spng_[a-z0-9_]+)\\(")
    string(APPEND spng_renames "#define ${CMAKE_MATCH_1} tarsio_${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT spng_renames)
  message(FATAL_ERROR "No function declared in ${spng_dir}/spng/spng.h")
endif()
set(spng_names_header ${PROJECT_BINARY_DIR}/tarsio_spng/tarsio_spng_names.h)
set(spng_names_comment "/* libspng's functions as tarsio's copy names them (TarsioPng.cmake) */")
file(CONFIGURE OUTPUT ${spng_names_header} CONTENT "${spng_names_comment}\n${spng_renames}")

add_library(tarsio_spng OBJECT ${spng_dir}/spng/spng.c)
set_target_properties(tarsio_spng PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
# Linked into the library, never exported from a DLL of it.
target_compile_definitions(tarsio_spng PUBLIC SPNG_STATIC)
# With libspng's SIMD row filters on x86-64, where SSE2 is always there: they unfilter the rows of
# a PNG in a fraction of the time of the byte loops (a sheet of 13 924 PNG tiles cut from a
# 30000 x 30000 PNG a fifth faster on two cores), with the same bytes. Elsewhere without them, as
# Debian builds its libspng (enable_opt=false): 32-bit x86 needs no SSE2 (GCC cannot even compile
# those filters there), and the system's libspng, where it is used, has none either.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_compile_definitions(tarsio_spng PRIVATE SPNG_DISABLE_OPT)
endif()
# Its row filters are loops over bytes whose speed follows where the linker happens to put them: on
# the 15-core build machine (AMD EPYC) the same code decoded a 30000 x 30000 PNG in 3.1 s or in
# 4.2 s as other code before it moved. Loops aligned to 64 bytes run at the faster speed wherever
# they land.
include(CheckCCompilerFlag)
check_c_compiler_flag(-falign-loops=64 TARSIO_C_ALIGNS_LOOPS)
if(TARSIO_C_ALIGNS_LOOPS)
  target_compile_options(tarsio_spng PRIVATE -falign-loops=64)
endif()
target_compile_options(tarsio_spng PUBLIC "SHELL:-include \"${spng_names_header}\"")
target_include_directories(tarsio_spng SYSTEM PUBLIC $<BUILD_INTERFACE:${spng_dir}/spng>)
target_link_libraries(tarsio_spng PUBLIC ZLIB::ZLIB)
# Its gamma handling calls pow(), which a Unix C library keeps in libm.
if(UNIX)
  target_link_libraries(tarsio_spng PUBLIC m)
endif()
