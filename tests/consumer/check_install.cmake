# Installs the built library into a fresh prefix, then configures, builds and runs the consumer
# project against it with find_package(tarsio).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGV}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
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
run_step(${EMULATOR} ${WORK_DIR}/build/consumer${EXE_SUFFIX})
