// Exchanges with memory: XCHG (locked by itself), plain XADD, CMPXCHG plain and with LOCK,
// locked read-modify-write forms and CMPXCHG8B, each in a loop hot enough to be translated.
// (The interpreter leaves LOCK XADD to generated code, so it is not here.)
#include "raw_support.inc"

    .globl _start
_start:
    mov $12, %esi
round:
    mov %esi, %eax
    imul $0x01010101, %eax, %eax
    mov %eax, cell
    movl $0, cell+4

    mov %esi, %eax
    xchg %eax, cell
    call print_hex
    mov cell, %eax
    call print_hex
    mov %esi, %edx
    xchg %dl, cell+1
    mov %edx, %eax
    call print_hex
    mov $7, %eax
    xadd %eax, cell
    call print_hex
    mov cell, %eax
    cmpxchg %esi, cell                # equal: stores
    pushf
    call print_hex
    pop %eax
    and $0x8d5, %eax
    call print_hex
    cmpxchg %esi, cell+1              # not equal: loads
    call print_hex
    mov cell, %eax
    lock cmpxchg %edi, cell
    call print_hex
    lock addl $0x100, cell
    lock incl cell
    lock orb $0x80, cell+3
    lock btsl %esi, cell+4
    lock notw cell+2
    mov cell, %eax
    call print_hex
    mov cell+4, %eax
    call print_hex
    mov cell, %eax
    mov cell+4, %edx
    mov %esi, %ebx
    mov $0x77, %ecx
    lock cmpxchg8b cell
    mov cell, %eax
    call print_hex
    mov cell+4, %eax
    call print_hex
    call print_newline

    dec %esi
    jnz round
    mov $0, %ebx
    call exit_with

    .data
    .balign 8
cell: .long 0, 0
