// Instructions with paths of their own in the interpreter and in generated code: LOOP, LOOPE,
// LOOPNE, ENTER, PUSHA, POPA, XLAT and LAHF, each run in a loop often enough to be hot.
#include "raw_support.inc"

    .globl _start
_start:
    mov $12, %esi
round:
    // LOOP family: counts of the rounds each one makes.
    mov %esi, %ecx
    xor %eax, %eax
1:  inc %eax
    loop 1b
    call print_hex
    mov $10, %ecx
    xor %eax, %eax
1:  inc %eax
    cmp $4, %eax            # ZF set at the fourth round ends LOOPNE
    loopne 1b
    call print_hex
    mov %ecx, %eax
    call print_hex
    mov $10, %ecx
    xor %eax, %eax
1:  inc %eax
    cmp %esi, %eax          # ZF clear (round above 1) ends LOOPE at once
    loope 1b
    call print_hex
    mov %ecx, %eax
    call print_hex

    // ENTER with a nesting level of 0 and 1, left through LEAVE.
    mov %esp, %edi
    enter $16, $0
    mov %edi, %eax
    sub %esp, %eax          # 4 for EBP, 16 of locals
    call print_hex
    mov %ebp, %eax
    sub %esp, %eax
    call print_hex
    enter $8, $1
    mov %ebp, %eax
    sub %esp, %eax          # the copied frame pointer and 8 bytes of locals
    call print_hex
    leave
    leave
    mov %edi, %eax
    sub %esp, %eax
    call print_hex

    // PUSHA and POPA: every register round trip, ESP's slot ignored by POPA.
    mov $0x11111111, %eax
    mov $0x22222222, %ecx
    mov $0x33333333, %edx
    mov $0x44444444, %ebx
    mov %esi, %ebp
    pusha
    mov 12(%esp), %eax      # the ESP pushed: ESP before PUSHA
    lea 32(%esp), %ebx
    sub %ebx, %eax
    call print_hex
    movl $0x55555555, 28(%esp)  # EAX's slot
    movl $0, 12(%esp)           # ESP's slot, not loaded
    popa
    call print_hex
    mov %ecx, %eax
    call print_hex
    mov %edx, %eax
    call print_hex
    mov %ebx, %eax
    call print_hex
    mov %ebp, %eax
    call print_hex
    mov %edi, %eax
    sub %esp, %eax
    call print_hex

    // XLAT through EBX, and LAHF after an addition.
    mov $table, %ebx
    mov %esi, %eax
    and $15, %eax
    xlat
    call print_hex
    mov $0x7f, %al
    add %esi, %eax
    mov $0, %ah
    lahf
    shr $8, %eax
    and $0xd5, %eax
    call print_hex
    call print_newline

    dec %esi
    jnz round
    mov $0, %ebx
    call exit_with

    .data
table: .ascii "ABCDEFGHIJKLMNOP"
