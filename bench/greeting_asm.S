// The greeting in two system calls, for comparison: writev of the 36 bytes to
// descriptor 2, then exit_group(0). Nothing else runs.
        .section .rodata
message:
        .ascii "All your codebase are belong to us.\n"
        .set message_size, . - message
        .balign 8
iov:
        .quad message, message_size

        .text
        .globl _start
_start:
        mov $20, %eax              // writev(2, &iov, 1)
        mov $2, %edi
        lea iov(%rip), %rsi
        mov $1, %edx
        syscall
        mov $231, %eax             // exit_group(0)
        xor %edi, %edi
        syscall

        .section .note.GNU-stack, "", @progbits
