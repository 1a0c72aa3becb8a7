#include "linux/restorer.hpp"

// Named __restore_rt, with a nop in front, because debuggers recognise a
// signal frame by that name and look at the byte before the return address.
asm(R"(
    .text
    .globl __restore_rt
    .type __restore_rt, @function
    nop
__restore_rt:
    mov $15, %eax
    syscall
    .size __restore_rt, . - __restore_rt
)");
