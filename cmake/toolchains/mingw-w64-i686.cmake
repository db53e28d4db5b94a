# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers (package
# g++-mingw-w64-i686-posix):
#
#   cmake -S . -B build-win32 --toolchain cmake/toolchains/mingw-w64-i686.cmake
#
# Running its programs needs a 32-bit Wine; without one the tests are built but not run.
set(TARSIO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
