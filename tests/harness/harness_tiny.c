/* Programs of a few hand-counted instructions, linked without any C library, so that
 * ptrace_run --count-instructions can be checked against an exact number. Exactly one of the
 * TINY_* macros picks the program; the count of each is noted beside it and checked by
 * ptrace_run_test. The file holds only top-level assembly, so the compiler adds no code. */

#if defined(TINY_STRAIGHT)
/* write(2, "tiny\n", 5); exit(0): 8 instructions. */
__asm__(
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  mov $1, %eax\n"
    "  mov $2, %edi\n"
    "  lea message(%rip), %rsi\n"
    "  mov $5, %edx\n"
    "  syscall\n"
    "  mov $60, %eax\n"
    "  xor %edi, %edi\n"
    "  syscall\n"
    "  .section .rodata\n"
    "message:\n"
    "  .ascii \"tiny\\n\"\n");

#elif defined(TINY_LOOP)
/* A loop of 1000 rounds, then exit(3): 1 + 2 * 1000 + 3 = 2004 instructions. */
__asm__(
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  mov $1000, %ecx\n"
    "1:\n"
    "  dec %ecx\n"
    "  jnz 1b\n"
    "  mov $60, %eax\n"
    "  mov $3, %edi\n"
    "  syscall\n");

#elif defined(TINY_HANDLER)
/* Sends itself SIGUSR1, whose handler stores 42; then exit(stored value).
 * Main line: 6 (rt_sigaction) + 6 (getpid, kill) + 3 (exit) = 15 instructions.
 * Handler: 2 (store, ret), restorer: 2 (rt_sigreturn). Total 19. */
__asm__(
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  mov $13, %eax\n" /* rt_sigaction(SIGUSR1, &action, NULL, 8) */
    "  mov $10, %edi\n"
    "  lea action(%rip), %rsi\n"
    "  xor %edx, %edx\n"
    "  mov $8, %r10d\n"
    "  syscall\n"
    "  mov $39, %eax\n" /* kill(getpid(), SIGUSR1) */
    "  syscall\n"
    "  mov %eax, %edi\n"
    "  mov $10, %esi\n"
    "  mov $62, %eax\n"
    "  syscall\n"
    "  mov stored(%rip), %edi\n" /* exit(stored) */
    "  mov $60, %eax\n"
    "  syscall\n"
    "handler:\n"
    "  movl $42, stored(%rip)\n"
    "  ret\n"
    "restorer:\n"
    "  mov $15, %eax\n"
    "  syscall\n"
    "  .data\n"
    "  .balign 8\n"
    "action:\n" /* struct kernel_sigaction */
    "  .quad handler\n"
    "  .quad 0x04000000\n" /* SA_RESTORER */
    "  .quad restorer\n"
    "  .quad 0\n"
    "stored:\n"
    "  .long 0\n");

#elif defined(TINY_BREAKPOINT)
/* Runs int3 with a SIGTRAP handler that stores 42; then exit(stored value).
 * Main line: 6 (rt_sigaction) + 1 (int3) + 3 (exit) = 10 instructions.
 * Handler: 2 (store, ret), restorer: 2 (rt_sigreturn). Total 14. */
__asm__(
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  mov $13, %eax\n" /* rt_sigaction(SIGTRAP, &action, NULL, 8) */
    "  mov $5, %edi\n"
    "  lea action(%rip), %rsi\n"
    "  xor %edx, %edx\n"
    "  mov $8, %r10d\n"
    "  syscall\n"
    "  int3\n"
    "  mov stored(%rip), %edi\n" /* exit(stored) */
    "  mov $60, %eax\n"
    "  syscall\n"
    "handler:\n"
    "  movl $42, stored(%rip)\n"
    "  ret\n"
    "restorer:\n"
    "  mov $15, %eax\n"
    "  syscall\n"
    "  .data\n"
    "  .balign 8\n"
    "action:\n" /* struct kernel_sigaction */
    "  .quad handler\n"
    "  .quad 0x04000000\n" /* SA_RESTORER */
    "  .quad restorer\n"
    "  .quad 0\n"
    "stored:\n"
    "  .long 0\n");

#else
#error "define one of TINY_STRAIGHT, TINY_LOOP, TINY_HANDLER or TINY_BREAKPOINT"
#endif
