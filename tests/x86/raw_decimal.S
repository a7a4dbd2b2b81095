// Decimal adjustments: AAA, AAS, AAM and AAD (base 10 and base 16), DAA and DAS for every AL,
// with AF and CF clear and set on entry. Each line is one instruction (its code bytes) and one
// entry AF/CF pair: sixteen checksums, one per high nibble of AL, of AX and the flags the instruction
// defines (the others are undefined on x86 and masked).
#include "raw_support.inc"

    .globl _start
_start:
    mov $adjusters, %ebp
instruction:
    cmpl $0, (%ebp)
    je finished
    xor %edi, %edi              // entry flags: 0, AF, CF, AF|CF
entryFlags:
    mov (%ebp), %eax            // the line starts with the instruction's bytes
    mov (%eax), %eax
    call print_hex
    mov entryWords(,%edi,4), %eax
    call print_hex
    xor %esi, %esi              // AL
highNibble:
    xor %edx, %edx              // checksum of this nibble's sixteen values
lowNibble:
    mov %esi, %eax
    mov %esi, %ecx
    xor $0x5a, %cl
    mov %cl, %ah                // AH varies with AL so that carries into it show
    mov entryWords(,%edi,4), %ebx
    push %ebx
    popf
    call *(%ebp)
    pushf
    pop %ebx
    and 4(%ebp), %ebx           // the flags this instruction defines
    movzwl %ax, %eax
    shl $16, %ebx
    or %ebx, %eax
    rol $5, %edx
    xor %eax, %edx
    inc %esi
    test $15, %esi
    jnz lowNibble
    mov %edx, %eax
    call print_hex
    cmp $256, %esi
    jne highNibble
    call print_newline
    inc %edi
    cmp $4, %edi
    jne entryFlags
    add $8, %ebp
    jmp instruction
finished:
    mov $0, %ebx
    call exit_with

// Each adjuster works on AX and the flags and returns.
doAaa:  aaa
        ret
doAas:  aas
        ret
doAam:  aam
        ret
doAam16: aam $16
        ret
doAad:  aad
        ret
doAad16: aad $16
        ret
doDaa:  daa
        ret
doDas:  das
        ret

    .data
// Entry flags: bit 1 is always set; AF is 0x10, CF 0x01.
entryWords: .long 0x002, 0x012, 0x003, 0x013
// Adjuster and the flags it defines: AAA and AAS define AF and CF; AAM and AAD SF, ZF and PF;
// DAA and DAS all but OF.
adjusters:
    .long doAaa, 0x011
    .long doAas, 0x011
    .long doAam, 0x0c4
    .long doAam16, 0x0c4
    .long doAad, 0x0c4
    .long doAad16, 0x0c4
    .long doDaa, 0x0d5
    .long doDas, 0x0d5
    .long 0, 0
