# JPEG pictures are read and written with libjpeg-turbo, through its libjpeg API.
#
# A native build takes the system's libjpeg-turbo (Debian: libjpeg62-turbo-dev) as CMake's FindJPEG
# finds it, and also its static archive when Debian ships one (libjpeg.a), which the statically
# linked tool carries (tool/CMakeLists.txt). A cross build (Windows, 32-bit Linux), or any build
# given TARSIO_JPEG_SOURCE_DIR, compiles libjpeg-turbo for its target from Debian's source package
# instead, fetched into the build tree with apt-get (cmake/fetch-debian-source.sh) unless
# TARSIO_JPEG_SOURCE_DIR names an unpacked copy; its objects then go into the tarsio library
# itself, as libspng's do. That build is the library's plain C code (no SIMD, so no nasm), with
# arithmetic coding, configured here: jconfig.h and jconfigint.h are written from the sources'
# own templates with the values their CMake build would find for the target.
#
# Defines TARSIO_JPEG_BUNDLED, and either the object library tarsio_jpeg (bundled) or the imported
# target JPEG::JPEG (the system's) with TARSIO_JPEG_STATIC_LIBRARY (its archive, or NOTFOUND).
set(TARSIO_JPEG_SOURCE_DIR "" CACHE PATH
    "Unpacked libjpeg-turbo sources to compile into the library (empty: the system's libjpeg-turbo, or, when cross compiling, Debian's source package fetched at configure time)")

set(TARSIO_JPEG_BUNDLED OFF)
if(TARSIO_JPEG_SOURCE_DIR OR CMAKE_CROSSCOMPILING)
  set(TARSIO_JPEG_BUNDLED ON)
endif()

if(NOT TARSIO_JPEG_BUNDLED)
  # A statically linked tool takes Debian's archive (libjpeg.a), as it takes zlib's: the library
  # is then linked with it for every program.
  find_library(TARSIO_JPEG_STATIC_LIBRARY NAMES libjpeg.a)
  if(TARSIO_TOOL_STATIC AND TARSIO_JPEG_STATIC_LIBRARY)
    set(JPEG_LIBRARY_RELEASE ${TARSIO_JPEG_STATIC_LIBRARY})
    set(JPEG_LIBRARY ${TARSIO_JPEG_STATIC_LIBRARY})
  endif()
  find_package(JPEG)
  if(NOT TARGET JPEG::JPEG)
    message(FATAL_ERROR "libjpeg-turbo not found: apt-get install libjpeg62-turbo-dev (or set TARSIO_JPEG_SOURCE_DIR)")
  endif()
  return()
endif()

set(jpeg_dir "${TARSIO_JPEG_SOURCE_DIR}")
if(NOT jpeg_dir)
  set(fetched ${PROJECT_BINARY_DIR}/debian-sources)
  file(GLOB jpeg_source ${fetched}/libjpeg-turbo-*/jdapimin.c)
  if(NOT jpeg_source)
    message(STATUS "Fetching Debian's libjpeg-turbo source package into ${fetched}")
    execute_process(
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh libjpeg-turbo ${fetched}
      RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(FATAL_ERROR "Could not fetch Debian's libjpeg-turbo sources (apt-get source libjpeg-turbo); "
                          "give an unpacked copy with -DTARSIO_JPEG_SOURCE_DIR=...")
    endif()
    file(GLOB jpeg_source ${fetched}/libjpeg-turbo-*/jdapimin.c)
  endif()
  if(NOT jpeg_source)
    message(FATAL_ERROR "No jdapimin.c in Debian's libjpeg-turbo sources below ${fetched}")
  endif()
  list(GET jpeg_source 0 jpeg_source)
  get_filename_component(jpeg_dir ${jpeg_source} DIRECTORY)
endif()
if(NOT EXISTS ${jpeg_dir}/jdapimin.c OR NOT EXISTS ${jpeg_dir}/jconfigint.h.in)
  message(FATAL_ERROR "No libjpeg-turbo sources (jdapimin.c, jconfigint.h.in) in ${jpeg_dir}")
endif()

# The version, from the sources' own CMakeLists.txt ("set(VERSION 2.1.5)").
file(STRINGS ${jpeg_dir}/CMakeLists.txt jpeg_version_line REGEX "^set\\(VERSION [0-9.]+\\)")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" jpeg_version "${jpeg_version_line}")
if(NOT jpeg_version MATCHES "^2\\.")
  message(FATAL_ERROR "libjpeg-turbo 2.x expected in ${jpeg_dir}, found '${jpeg_version}'")
endif()
message(STATUS "libjpeg-turbo ${jpeg_version} compiled from ${jpeg_dir}")

# The values the templates take (the names are the ones libjpeg-turbo's CMakeLists.txt uses).
block(SCOPE_FOR VARIABLES)
  string(REPLACE "." ";" parts ${jpeg_version})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 revision)
  math(EXPR LIBJPEG_TURBO_VERSION_NUMBER "${major} * 1000000 + ${minor} * 1000 + ${revision}")
  set(VERSION ${jpeg_version})
  set(JPEG_LIB_VERSION 62)
  set(BITS_IN_JSAMPLE 8)
  set(C_ARITH_CODING_SUPPORTED 1)
  set(D_ARITH_CODING_SUPPORTED 1)
  set(MEM_SRCDST_SUPPORTED 1)
  set(WITH_SIMD 0)
  set(RIGHT_SHIFT_IS_UNSIGNED 0)  # every target here shifts signed numbers arithmetically
  set(BUILD "tarsio")
  set(CMAKE_PROJECT_NAME libjpeg-turbo)
  set(COPYRIGHT_YEAR "1991-2023")
  set(INLINE "__inline__")
  set(THREAD_LOCAL "__thread")
  set(SIZE_T ${CMAKE_SIZEOF_VOID_P})
  # __builtin_ctzl counts the bits of a size_t only where a long is as wide (not 64-bit Windows).
  set(HAVE_BUILTIN_CTZL 0)
  if(NOT WIN32 OR CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(HAVE_BUILTIN_CTZL 1)
  endif()
  set(HAVE_INTRIN_H 0)
  set(generated ${PROJECT_BINARY_DIR}/libjpeg-turbo-config)
  if(WIN32)
    configure_file(${jpeg_dir}/win/jconfig.h.in ${generated}/jconfig.h)
  else()
    configure_file(${jpeg_dir}/jconfig.h.in ${generated}/jconfig.h)
  endif()
  configure_file(${jpeg_dir}/jconfigint.h.in ${generated}/jconfigint.h)
  configure_file(${jpeg_dir}/jversion.h.in ${generated}/jversion.h)
  set(TARSIO_JPEG_CONFIG_DIR ${generated} PARENT_SCOPE)
endblock()

set(jpeg_sources
  jcapimin.c jcapistd.c jccoefct.c jccolor.c jcdctmgr.c jchuff.c jcicc.c jcinit.c jcmainct.c
  jcmarker.c jcmaster.c jcomapi.c jcparam.c jcphuff.c jcprepct.c jcsample.c jctrans.c jdapimin.c
  jdapistd.c jdatadst.c jdatasrc.c jdcoefct.c jdcolor.c jddctmgr.c jdhuff.c jdicc.c jdinput.c
  jdmainct.c jdmarker.c jdmaster.c jdmerge.c jdphuff.c jdpostct.c jdsample.c jdtrans.c jerror.c
  jfdctflt.c jfdctfst.c jfdctint.c jidctflt.c jidctfst.c jidctint.c jidctred.c jquant1.c
  jquant2.c jutils.c jmemmgr.c jmemnobs.c
  jaricom.c jcarith.c jdarith.c
  jsimd_none.c)
list(TRANSFORM jpeg_sources PREPEND ${jpeg_dir}/)
add_library(tarsio_jpeg OBJECT ${jpeg_sources})
set_target_properties(tarsio_jpeg PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
target_include_directories(tarsio_jpeg SYSTEM PUBLIC
  $<BUILD_INTERFACE:${TARSIO_JPEG_CONFIG_DIR}> $<BUILD_INTERFACE:${jpeg_dir}>)
# Its own code, not ours: built without our warnings, and without the ones it is known to give.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tarsio_jpeg PRIVATE -w)
endif()
