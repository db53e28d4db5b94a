# Atlases (JSON) are read with nlohmann-json, a library of headers only (Debian:
# nlohmann-json3-dev).
#
# A native build takes the installed package through its CMake config. A cross build (Windows,
# 32-bit Linux) compiles the same headers for its target, since they hold nothing of the machine
# they were installed on; but the build machine's include directory cannot go on a cross
# compiler's path (the build machine's C library headers would come along), so the headers'
# nlohmann/ folder is copied into the build tree and taken from there. TARSIO_JSON_INCLUDE_DIR
# names another folder that holds nlohmann/json.hpp, for any build.
#
# Defines the interface target tarsio_json, which the library links privately: nothing of the
# JSON library shows in the library's own headers, so its users need none of it.
set(TARSIO_JSON_INCLUDE_DIR "" CACHE PATH
    "A folder holding nlohmann/json.hpp to compile with (empty: the installed nlohmann-json package)")

add_library(tarsio_json INTERFACE)
set(json_dir "${TARSIO_JSON_INCLUDE_DIR}")
if(NOT json_dir AND NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 QUIET)
  if(NOT nlohmann_json_FOUND)
    message(FATAL_ERROR "nlohmann-json not found: apt-get install nlohmann-json3-dev (or set TARSIO_JSON_INCLUDE_DIR)")
  endif()
  target_link_libraries(tarsio_json INTERFACE nlohmann_json::nlohmann_json)
  return()
endif()

if(NOT json_dir)
  # The build machine's copy, found outside the target's root.
  find_path(TARSIO_JSON_HOST_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TARSIO_JSON_HOST_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: apt-get install nlohmann-json3-dev (or set TARSIO_JSON_INCLUDE_DIR)")
  endif()
  set(copied ${PROJECT_BINARY_DIR}/json-include)
  file(REMOVE_RECURSE ${copied}/nlohmann)
  file(COPY ${TARSIO_JSON_HOST_DIR}/nlohmann DESTINATION ${copied})
  set(json_dir ${copied})
endif()
if(NOT EXISTS ${json_dir}/nlohmann/json.hpp)
  message(FATAL_ERROR "No nlohmann/json.hpp in ${json_dir}")
endif()
message(STATUS "nlohmann-json from ${json_dir}")
target_include_directories(tarsio_json SYSTEM INTERFACE ${json_dir})
