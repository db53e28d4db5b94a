# The warning set of our own targets. Users' builds get the warnings but never -Werror unless
# they ask for it with TARSIO_WERROR, so a new compiler cannot break their build.
function(tarsio_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic
      -Wshadow -Wformat=2 -Wundef -Wcast-align -Wimplicit-fallthrough
      -Wmissing-declarations -Wnull-dereference -Wvla
      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
      $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes -Wmissing-prototypes>)
    if(TARSIO_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    # Source paths in assertion reports are relative to the project, whatever the build machine.
    target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(TARSIO_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  endif()
endfunction()
