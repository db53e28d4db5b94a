# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (package
# g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-win64 --toolchain cmake/toolchains/mingw-w64-x86_64.cmake
#
# The "-posix" compilers are the ones with std::thread and friends. The C and C++ runtimes and
# winpthread are linked statically, so brisel.exe and the test programs need no DLL beside them.
set(TARSIO_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
