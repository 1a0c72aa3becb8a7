// The process entry.
//
// The kernel starts the process here with the initial stack laid out as
//
//   rsp ->  argc
//           argv[0] ... argv[argc - 1], null
//           envp[0] ... , null
//           auxiliary vector: (type, value) pairs ..., (0, 0)
//
// and no other register defined. The entry clears the frame pointer, so that
// frame-pointer walks end here, aligns the stack to 16 bytes as the ABI wants
// before a call, and hands the initial stack pointer to the start routine.
// It jumps there behind a zero return address rather than calling it: the
// start routine is then the outermost frame that any unwinder finds.
#include "builtin/build_mode.hpp"

#if MARLOBE_DEBUG
// The debug build's unwinder reads call-frame information: mark the return
// address as undefined so that every unwind stops at the entry.
#define MARLOBE_ENTRY_CFI_START ".cfi_startproc\n .cfi_undefined rip\n"
#define MARLOBE_ENTRY_CFI_END ".cfi_endproc\n"
#else
#define MARLOBE_ENTRY_CFI_START
#define MARLOBE_ENTRY_CFI_END
#endif

asm(".text\n"
    ".globl _start\n"
    ".type _start, @function\n"
    "_start:\n" MARLOBE_ENTRY_CFI_START
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    push $0\n"
    "    jmp marlobe_start\n" MARLOBE_ENTRY_CFI_END ".size _start, . - _start\n");
