// Code that rewrites itself: a routine in a writable code section returns an immediate that the
// program changes between rounds, so each round must run the routine's new bytes. Each version
// runs often enough to be translated.
#include "raw_support.inc"

    .globl _start
_start:
    mov $0, %esi
round:
    xor %edi, %edi
    mov $20, %ebx
1:  call patched
    add %eax, %edi
    dec %ebx
    jnz 1b
    mov %edi, %eax
    call print_hex
    // The next version: a new immediate, and every fourth round another instruction.
    mov %esi, %eax
    imul $0x01000193, %eax, %eax
    mov %eax, patchedValue
    test $3, %esi
    jnz 2f
    movb $0x35, patchedOp          # xor $imm32, %eax in place of mov $imm32, %eax
    jmp 3f
2:  movb $0xb8, patchedOp          # mov $imm32, %eax
3:  inc %esi
    cmp $12, %esi
    jne round
    call print_newline
    mov $0, %ebx
    call exit_with

    .section .patchable, "awx", @progbits
patched:
    mov $0x1234, %eax
patchedOp = patched
patchedValue = patched + 1
    ret
