# Installs the built library into a fresh prefix (not the one it was configured for), checks that a
# library with libspng compiled in does not define libspng's names, then builds and runs the
# consumer, a C program, against it twice: as a C-only CMake project with find_package(tarsio), and
# (for a native build) with plain `cc $(pkg-config --cflags --libs tarsio)`.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGV}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# A library with libspng compiled in defines none of libspng's own names (its copy's are renamed),
# so a program may link a libspng of its own beside it.
if(SPNG_BUNDLED)
  file(GLOB_RECURSE libraries ${prefix}/*.a ${prefix}/*.so ${prefix}/*.dll)
  if(NOT libraries)
    message(FATAL_ERROR "no library installed below ${prefix}")
  endif()
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${NM} -g --defined-only ${library} OUTPUT_VARIABLE symbols
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${NM} cannot read ${library}")
    endif()
    string(REGEX MATCHALL "[ \t]_?spng_[A-Za-z0-9_]+" clashing "${symbols}")
    if(clashing)
      message(FATAL_ERROR "${library} defines libspng's names:${clashing}")
    endif()
  endforeach()
endif()
set(extra)
if(SANITIZE)
  set(extra -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
endif()
if(TOOLCHAIN_FILE)
  # A cross build looks for packages below the target's root only, and the fresh prefix is outside
  # it: name the package's directory itself.
  file(GLOB_RECURSE config ${prefix}/tarsioConfig.cmake)
  get_filename_component(config_dir "${config}" DIRECTORY)
  list(APPEND extra -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dtarsio_DIR=${config_dir})
endif()
run_step(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix} ${extra})
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# EMULATOR is empty for a native build and runs the cross-built program otherwise.
run_step(${EMULATOR} ${WORK_DIR}/build/consumer${EXE_SUFFIX} ${WORK_DIR}/cmake.png)

if(TOOLCHAIN_FILE)
  return()  # pkg-config here answers for the build machine, not for the target
endif()
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/tarsio.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tarsio OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tarsio")
endif()
string(REGEX MATCH "-I([^ ]+)" include_flag "${flags}")
file(REAL_PATH "${CMAKE_MATCH_1}" include_dir)
file(REAL_PATH "${prefix}/include" installed_include_dir)
if(NOT include_dir STREQUAL installed_include_dir)
  message(FATAL_ERROR "pkg-config points elsewhere than the installed prefix: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(sanitize)
if(SANITIZE)
  set(sanitize -fsanitize=address,undefined)
endif()
run_step(${C_COMPILER} ${CONSUMER_SOURCE}/main.c ${flags} ${sanitize} -o ${WORK_DIR}/consumer-pc)
run_step(${WORK_DIR}/consumer-pc ${WORK_DIR}/pkg-config.png)
