# What both MinGW-w64 toolchain files share; TARSIO_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
if(TARSIO_MINGW_TRIPLET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

set(CMAKE_C_COMPILER ${TARSIO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARSIO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARSIO_MINGW_TRIPLET}-windres)

# Libraries and packages come from the target's root only, so the build machine's own GoogleTest
# (built for Linux) is never picked up; programs (compilers, tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARSIO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static links libgcc, libstdc++ and winpthread into every program and DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
