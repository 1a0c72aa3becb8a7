# Compile and link settings of the product code: freestanding C++ with no C
# library, no exceptions, no RTTI and no hidden start-up work.

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE MARLOBE_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

add_library(marlobe_freestanding INTERFACE)
target_include_directories(marlobe_freestanding INTERFACE ${PROJECT_SOURCE_DIR}/rt)
target_compile_options(marlobe_freestanding INTERFACE
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pie -fcf-protection=none -fno-stack-protector
  -fno-tree-loop-distribute-patterns
  # Only the compiler's own headers (stddef.h, stdint.h, ...): every C++
  # library header would pull in the C library's.
  -nostdinc -nostdinc++ -isystem ${MARLOBE_COMPILER_INCLUDE}
  -Wall -Wextra -Werror)
target_link_options(marlobe_freestanding INTERFACE -nostdlib -static -no-pie)

if(MARLOBE_DEBUG)
  target_compile_definitions(marlobe_freestanding INTERFACE MARLOBE_DEBUG=1)
  target_compile_options(marlobe_freestanding INTERFACE
    -O0 -g -fno-omit-frame-pointer -march=${MARLOBE_DEBUG_MARCH}
    # Undefined behaviour (signed overflow, bounds, null and misaligned
    # access, invalid values, unreachable code) panics; the handlers are the
    # run time's own (rt/debug/safety/ubsan_handlers.cpp), so these are
    # compile options only and nothing is linked for them.
    -fsanitize=undefined -fno-sanitize-recover=all)
  # The frame table header lets the stack-trace printer find call-frame
  # information in memory.
  target_link_options(marlobe_freestanding INTERFACE -Wl,--eh-frame-hdr)
else()
  target_compile_definitions(marlobe_freestanding INTERFACE MARLOBE_DEBUG=0)
  target_compile_options(marlobe_freestanding INTERFACE
    -O2 -fno-asynchronous-unwind-tables -fno-unwind-tables
    # No target description in the object: no note of the instruction sets used.
    -Wa,-mx86-used-note=no)
endif()

# Partial-links the objects of the given object libraries into OUTPUT, as one
# relocatable object. GNU as adds an undefined _GLOBAL_OFFSET_TABLE_ to any
# object with TLS relocations although none refers to it; it is stripped so
# that the object asks its final link for nothing but memcpy, memmove, memset
# and the init-array bounds.
function(marlobe_partial_link output)
  set(objects)
  foreach(lib IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_LINKER} -r -o ${output} ${objects}
    COMMAND ${CMAKE_OBJCOPY} --strip-symbol=_GLOBAL_OFFSET_TABLE_ ${output}
    DEPENDS ${ARGN} ${objects}
    COMMAND_EXPAND_LISTS
    COMMENT "Partial link of ${output}")
endfunction()
