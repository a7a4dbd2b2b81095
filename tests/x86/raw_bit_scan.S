// BSF and BSR at 16 and 32 bits, from a register and from memory, of 0, 1, 0x80000000 and a
// few others. Each line: the source, then per form the destination (preset to 0x5a5a5a5a: a
// zero source leaves it unchanged) and ZF, the one flag these instructions define. The rounds
// repeat so that the blocks are translated in the default mode too.
#include "raw_support.inc"

    .globl _start
_start:
    mov $6, %edi
round:
    mov $sources, %esi
source:
    mov (%esi), %ebx
    mov %ebx, %eax
    call print_hex
    mov $0x5a5a5a5a, %edx

    mov %edx, %ecx
    bsf %ebx, %ecx
    call print_result
    mov %edx, %ecx
    bsr %ebx, %ecx
    call print_result
    mov %edx, %ecx
    bsfl (%esi), %ecx
    call print_result
    mov %edx, %ecx
    bsrl (%esi), %ecx
    call print_result
    mov %edx, %ecx
    bsf %bx, %cx
    call print_result
    mov %edx, %ecx
    bsr %bx, %cx
    call print_result
    mov %edx, %ecx
    bsfw 2(%esi), %cx
    call print_result
    mov %edx, %ecx
    bsrw 2(%esi), %cx
    call print_result
    call print_newline

    add $4, %esi
    cmp $sourcesEnd, %esi
    jne source
    dec %edi
    jnz round
    mov $0, %ebx
    call exit_with

// Prints ECX and ZF of the flags on entry.
print_result:
    pushf
    mov %ecx, %eax
    call print_hex
    pop %eax
    and $0x40, %eax
    call print_hex
    ret

    .data
sources:
    .long 0, 1, 0x80000000, 0x00010000, 0x00008000, 0x7fffffff, 0x00f0f000, 0xffffffff
sourcesEnd:
