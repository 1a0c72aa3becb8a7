# The run time's core (everything but the process start-up and memcpy & co.),
# compiled as ordinary hosted code so that unit tests can call it directly:
# marlobe_rt_hosted plainly, marlobe_rt_hosted_san under AddressSanitizer and
# UndefinedBehaviorSanitizer. Both have this tree's build mode (MARLOBE_DEBUG).
set(MARLOBE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

function(marlobe_hosted_rt name)
  add_library(${name} STATIC ${MARLOBE_RT_CORE_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/rt)
  target_compile_definitions(${name} PUBLIC MARLOBE_DEBUG=$<IF:$<BOOL:${MARLOBE_DEBUG}>,1,0>)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -g)
  if(NOT MARLOBE_DEBUG)
    target_compile_options(${name} PRIVATE -O2)
  endif()
  foreach(option IN LISTS ARGN)
    target_compile_options(${name} PUBLIC ${option})
    target_link_options(${name} PUBLIC ${option})
  endforeach()
endfunction()

marlobe_hosted_rt(marlobe_rt_hosted)
marlobe_hosted_rt(marlobe_rt_hosted_san ${MARLOBE_SANITIZE_FLAGS})
