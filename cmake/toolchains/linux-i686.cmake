# 32-bit Linux build (i686) on an x86-64 Debian machine with the multilib compilers (packages
# g++-multilib, lib32z1-dev) and qemu-user to run the programs:
#
#   cmake -S . -B build-i686 --toolchain cmake/toolchains/linux-i686.cmake
#
# Every program is linked statically, so it needs nothing of the 32-bit system at run time, and
# runs through qemu-i386: ctest starts the tests through it (CMAKE_CROSSCOMPILING_EMULATOR), and the
# tests start the programs of ours they run through it as well. libspng is compiled from Debian's
# source package as for the other cross builds (cmake/TarsioPng.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries come from the 32-bit directory (/usr/lib32: the static zlib of lib32z1-dev) and never
# from the build machine's 64-bit ones, GoogleTest's among them (tests/CMakeLists.txt then builds
# it from its sources); headers are the system's, which serve both.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/lib/x86_64-linux-gnu/cmake/GMock)
# Static programs take the static zlib, in this project and in those that use its installed
# package (tests/consumer).
set(ZLIB_USE_STATIC_LIBS ON)

# qemu-user's qemu-i386 runs the programs (Debian: qemu-user); without it the tests are built but
# not run (cmake/TarsioWine.cmake).
find_program(TARSIO_QEMU_I386 NAMES qemu-i386 qemu-i386-static)
if(TARSIO_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSIO_QEMU_I386})
endif()
