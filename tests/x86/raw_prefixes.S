// Prefix combinations x86 accepts: REPNE or REP with LOCK in either order (the XACQUIRE and
// XRELEASE lock-elision hints compilers emit), REP REP, REP and REPNE together (the last one
// counts), and repeated compares behind many prefix bytes, whose repetition restarts the
// instruction from its first prefix. Each round is walked often enough to be translated.
#include "raw_support.inc"

    .globl _start
_start:
    mov $12, %esi
round:
    movl $0x100, cell
    // XACQUIRE LOCK ADD, XRELEASE LOCK ADD, and LOCK before REP.
    .byte 0xf2, 0xf0, 0x83, 0x05
    .long cell
    .byte 1
    .byte 0xf3, 0xf0, 0x83, 0x05
    .long cell
    .byte 2
    .byte 0xf0, 0xf3, 0x83, 0x05
    .long cell
    .byte 4
    // XRELEASE on a plain store to memory, XACQUIRE LOCK XCHG, XACQUIRE LOCK CMPXCHG.
    mov $0x1000, %eax
    .byte 0xf3, 0x89, 0x05
    .long cell+4
    mov %esi, %edx
    .byte 0xf2, 0xf0, 0x87, 0x15
    .long cell+4
    mov %edx, %eax
    call print_hex
    mov cell+4, %eax
    mov $0x77, %ecx
    .byte 0xf2, 0xf0, 0x0f, 0xb1, 0x0d
    .long cell+4
    mov cell, %eax
    call print_hex
    mov cell+4, %eax
    call print_hex
    call print_newline

    // REP REP MOVSB copies ECX bytes.
    cld
    mov %esi, %ebx
    mov $source, %esi
    mov $target, %edi
    mov $5, %ecx
    .byte 0xf3, 0xf3, 0xa4
    mov %ebx, %esi
    mov target, %eax
    call print_hex
    mov target+4, %eax
    call print_hex
    mov %ecx, %eax
    call print_hex
    call print_newline

    // REPNE then REP before CMPSB is REPE: it stops at the first difference (element 3).
    mov %esi, %ebx
    mov $left, %esi
    mov $right, %edi
    mov $8, %ecx
    .byte 0xf2, 0xf3, 0xa6
    mov %ecx, %eax
    mov %esi, %edx
    mov %ebx, %esi
    call print_hex
    lea (%edx), %eax
    sub $left, %eax
    call print_hex
    // REP then REPNE before SCASB is REPNE: it stops at the first match (element 5).
    mov $right, %edi
    mov $8, %ecx
    movb $0x55, %al
    .byte 0xf3, 0xf2, 0xae
    mov %ecx, %eax
    call print_hex
    lea (%edi), %eax
    sub $right, %eax
    call print_hex
    call print_newline

    // Four operand-size prefixes and REPE before CMPSW: words are compared, and the first
    // difference is word 1 (compared as doublewords it would be doubleword 0).
    mov %esi, %ebx
    mov $left, %esi
    mov $right, %edi
    mov $4, %ecx
    .byte 0x66, 0x66, 0x66, 0x66, 0xf3, 0xa7
    pushf
    mov %ecx, %eax
    mov %esi, %edx
    mov %ebx, %esi
    call print_hex
    lea (%edx), %eax
    sub $left, %eax
    call print_hex
    pop %eax
    and $0x8d5, %eax
    call print_hex
    // Ten prefix bytes (a segment override, eight operand-size prefixes, REPNE) before SCASW:
    // the match is word 3 (as doublewords there would be none).
    mov $right, %edi
    mov $8, %ecx
    mov $0x5555, %eax
    .byte 0x3e, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0xf2, 0xaf
    mov %ecx, %eax
    call print_hex
    lea (%edi), %eax
    sub $right, %eax
    call print_hex
    call print_newline

    dec %esi
    jnz round
    mov $0, %ebx
    jmp exit_with

    .data
cell:   .long 0, 0
source: .ascii "abcdefgh"
target: .long 0, 0
left:   .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
right:  .byte 1, 2, 3, 9, 5, 0x55, 0x55, 0x55, 9, 10, 11, 12, 13, 14, 15, 16
    .section .note.GNU-stack,"",@progbits
