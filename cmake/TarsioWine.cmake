# Runs the Windows build's programs on a Linux build machine with Wine, so that ctest (and the test
# discovery after each build) works as it does for a native build: every test command and every
# try_run goes through CMAKE_CROSSCOMPILING_EMULATOR.
#
# Wine keeps its state in a prefix directory; ours lives in the build tree (wine-prefix/), so a run
# neither depends on nor changes the user's ~/.wine, and deleting the build tree deletes it too.
# WINEDEBUG=-all keeps Wine's own diagnostics out of the tests' output; WINEDLLOVERRIDES keeps it
# from offering to install its .NET and HTML engines when it sets up the prefix.
#
# A 64-bit target runs with Debian's wine64 loader in a 64-bit prefix; a 32-bit target with the
# 32-bit loader of the wine32 package (/usr/lib/wine/wine) in a 32-bit prefix. The prefix's kind
# is fixed when it is made (WINEARCH): the 32-bit loader would otherwise make a 64-bit one wherever
# wine64 is installed too, and run the prefix's own programs (wineboot, its services) with wine64;
# a 32-bit prefix needs the one loader and is the same on every machine. A prefix of the other kind
# left in the build tree is made anew. When no loader fits (or a given emulator cannot run a
# trivial program), the tests are built but not registered with ctest, and configuring says so.
#
# Sets TARSIO_CAN_RUN_TARGET for the test directory, and TARSIO_WINE_PREFIX and TARSIO_WINE_ARCH
# when Wine is ours.
set(TARSIO_CAN_RUN_TARGET ON)
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

if(WIN32 AND CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(TARSIO_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
    set(TARSIO_WINE_ARCH win64)
  else()
    # Debian's /usr/bin/wine is a wrapper that needs the 32-bit loader for 32-bit programs.
    find_program(TARSIO_WINE_LOADER NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH
                 NO_CMAKE_FIND_ROOT_PATH)
    set(TARSIO_WINE_ARCH win32)
  endif()
  find_program(TARSIO_WINE_SERVER NAMES wineserver NO_CMAKE_FIND_ROOT_PATH)
  if(TARSIO_WINE_LOADER)
    set(TARSIO_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
    if(EXISTS ${TARSIO_WINE_PREFIX}/system.reg)
      file(STRINGS ${TARSIO_WINE_PREFIX}/system.reg prefix_arch REGEX "^#arch=" LIMIT_COUNT 1)
      if(NOT prefix_arch STREQUAL "#arch=${TARSIO_WINE_ARCH}")
        file(REMOVE_RECURSE ${TARSIO_WINE_PREFIX})
      endif()
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${TARSIO_WINE_PREFIX} WINEARCH=${TARSIO_WINE_ARCH}
        WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${TARSIO_WINE_LOADER})
  endif()
endif()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(TARSIO_CAN_RUN_TARGET OFF)
  message(STATUS "No emulator runs ${CMAKE_SYSTEM_NAME} programs here: tests are built, not run")
  return()
endif()

# One trivial program proves that the emulator runs this target; the first run also sets up the
# Wine prefix (some seconds), so that no test pays for it or races another one to it.
if(NOT DEFINED TARSIO_EMULATOR_WORKS OR
   (TARSIO_WINE_PREFIX AND NOT EXISTS ${TARSIO_WINE_PREFIX}/system.reg))
  set(probe_dir ${PROJECT_BINARY_DIR}/CMakeFiles/emulator-probe)
  file(WRITE ${probe_dir}/probe.c "int main(void) { return 42; }\n")
  try_run(probe_exit probe_compiled ${probe_dir}/build ${probe_dir}/probe.c)
  if(probe_compiled AND probe_exit EQUAL 42)
    set(works ON)
  else()
    set(works OFF)
  endif()
  set(TARSIO_EMULATOR_WORKS ${works} CACHE INTERNAL "The emulator runs a trivial target program")
endif()
if(NOT TARSIO_EMULATOR_WORKS)
  set(TARSIO_CAN_RUN_TARGET OFF)
  message(WARNING "${CMAKE_CROSSCOMPILING_EMULATOR} cannot run a ${CMAKE_SYSTEM_NAME} program: "
                  "tests are built, not run")
endif()
