// DIV and IDIV in 8, 16 and 32 bits over a table of dividends and divisors, quotient and
// remainder printed; the table is walked often enough to be translated.
#include "raw_support.inc"

// Loads the dividend (\load), divides by \divisor, prints quotient and remainder registers.
.macro divide load, insn, divisor
    mov dividendLow, %eax
    mov dividendHigh, %edx
    mov divisorValue, %ecx
    mov %ecx, %ebx
    \load
    \insn \divisor
    push %edx
    call print_hex
    pop %eax
    call print_hex
.endm

    .globl _start
_start:
    mov $4, %edi
again:
    xor %esi, %esi
nextCase:
    mov cases(,%esi,4), %eax
    mov %eax, dividendLow
    mov cases+4(,%esi,4), %eax
    mov %eax, dividendHigh
    mov cases+8(,%esi,4), %eax
    mov %eax, divisorValue
    divide nop, div, %ecx
    divide cltd, idiv, %ebx
    divide "xor %edx, %edx", divw, %cx
    divide cwtd, idivw, %bx
    divide "movzbl %al, %eax", divb, %cl
    divide "movsbw %al, %ax", idivb, %bl
    divide nop, divl, divisorValue
    divide cltd, idivl, divisorValue
    call print_newline
    add $3, %esi
    cmp $(casesEnd - cases) / 4, %esi
    jb nextCase
    dec %edi
    jnz again
    mov $0, %ebx
    call exit_with

    .data
dividendLow:  .long 0
dividendHigh: .long 0
divisorValue: .long 0
// Dividend (low word; the high word only for unsigned 32-bit division, below the divisor) and
// divisor. The narrow forms divide the low word extended to their width, and every divisor is
// at least 2 in magnitude in each width, so every quotient fits.
cases:
    .long 100, 0, 7
    .long 0xfff0, 0, 0x7f
    .long 0x1234, 0x54, 0x55
    .long 0xffffff9c, 0xf, 0x10             # -100 / 16 in the signed forms
    .long 0xffffff9c, 0, 0xfd               # a divisor of -3 in the narrow signed forms
    .long 0x0000ffff, 0, 0x81
    .long 0x12345678, 0x00000002, 0x7ffffff3
    .long 0x80000000, 0x1, 0xfffffffe
casesEnd:
