// Arithmetic, logic, shifts, rotates, multiplies and bit tests on a table of operand pairs, in
// 32-, 16- and 8-bit forms (AH..BH too), each result printed with the flags the instruction
// defines. The table is walked often enough for every block to become hot.
#include "raw_support.inc"

// Flags each instruction family leaves defined.
#define ARITH   0x8d5   // OF SF ZF AF PF CF
#define LOGIC   0x8c5   // OF SF ZF PF CF (AF undefined)
#define INCDEC  0x8d4   // as ARITH, CF kept
#define SHIFTS  0x0c5   // SF ZF PF CF (OF only for single-bit shifts, AF undefined)
#define CARRY   0x001
#define MULTIPLY 0x801  // OF CF

// Loads the pair and the flags in force before the instruction, runs it, prints the register
// that holds the result and the defined flags.
.macro run insn, result, mask
    mov opA, %eax
    mov opB, %ecx
    mov opA, %edx
    mov opB, %ebx
    push flagsIn
    popf
    \insn
    pushf
    mov \result, %eax
    call print_hex
    pop %eax
    and $\mask, %eax
    call print_hex
.endm

    .globl _start
_start:
    xor %esi, %esi
nextPair:
    mov pairs(,%esi,4), %eax
    mov %eax, opA
    mov pairs+4(,%esi,4), %eax
    mov %eax, opB
    mov pairs+8(,%esi,4), %eax
    mov %eax, flagsIn

    run "add %ecx, %eax", %eax, ARITH
    run "adc %ecx, %eax", %eax, ARITH
    run "sub %ecx, %eax", %eax, ARITH
    run "sbb %ecx, %eax", %eax, ARITH
    run "cmp %ecx, %eax", %eax, ARITH
    run "neg %eax", %eax, ARITH
    run "and %ecx, %eax", %eax, LOGIC
    run "or %ecx, %eax", %eax, LOGIC
    run "xor %ecx, %eax", %eax, LOGIC
    run "test %ecx, %eax", %eax, LOGIC
    run "not %eax", %eax, ARITH
    run "inc %eax", %eax, INCDEC
    run "dec %eax", %eax, INCDEC
    run "add $0x7f, %eax", %eax, ARITH
    run "adc $-3, %eax", %eax, ARITH
    run "sbb $0x12345, %eax", %eax, ARITH
    run "sub $-0x80, %eax", %eax, ARITH
    run "and $0xff00ff, %eax", %eax, LOGIC
    run "xor $-1, %eax", %eax, LOGIC
    call print_newline

    run "shl $1, %eax", %eax, LOGIC
    run "shr $1, %eax", %eax, LOGIC
    run "sar $1, %eax", %eax, LOGIC
    run "shl $7, %eax", %eax, SHIFTS
    run "shr $13, %eax", %eax, SHIFTS
    run "sar $31, %eax", %eax, SHIFTS
    run "shl %cl, %eax", %eax, SHIFTS
    run "shr %cl, %eax", %eax, SHIFTS
    run "sar %cl, %eax", %eax, SHIFTS
    run "rol $1, %eax", %eax, 0x801
    run "ror $1, %eax", %eax, 0x801
    run "rol %cl, %eax", %eax, CARRY
    run "ror %cl, %eax", %eax, CARRY
    run "rcl $1, %eax", %eax, 0x801
    run "rcr $1, %eax", %eax, 0x801
    run "rcl %cl, %eax", %eax, CARRY
    run "rcr %cl, %eax", %eax, CARRY
    run "shld %cl, %ebx, %eax", %eax, SHIFTS
    run "shrd %cl, %ebx, %eax", %eax, SHIFTS
    run "shld $5, %ebx, %eax", %eax, SHIFTS
    run "shrd $27, %ebx, %eax", %eax, SHIFTS
    call print_newline

    run "imul %ecx, %eax", %eax, MULTIPLY
    run "imul $-7, %ecx, %eax", %eax, MULTIPLY
    run "imul $1000, %ecx, %eax", %eax, MULTIPLY
    run "mul %ecx", %eax, MULTIPLY
    run "mul %ecx", %edx, MULTIPLY
    run "imul %ecx", %eax, MULTIPLY
    run "imul %ecx", %edx, MULTIPLY
    run "bt %ecx, %eax", %eax, CARRY
    run "bts %ecx, %eax", %eax, CARRY
    run "btr %ecx, %eax", %eax, CARRY
    run "btc %ecx, %eax", %eax, CARRY
    run "bt $31, %eax", %eax, CARRY
    run "btc $3, %eax", %eax, CARRY
    run "cltd", %edx, ARITH
    run "cwtl", %eax, ARITH
    run "cbtw", %eax, ARITH
    run "cwtd", %edx, ARITH
    call print_newline

    run "add %cx, %ax", %eax, ARITH
    run "adc %cx, %ax", %eax, ARITH
    run "sub %cx, %ax", %eax, ARITH
    run "sbb %cx, %ax", %eax, ARITH
    run "cmp %cx, %ax", %eax, ARITH
    run "neg %ax", %eax, ARITH
    run "and %cx, %ax", %eax, LOGIC
    run "or %cx, %ax", %eax, LOGIC
    run "xor %cx, %ax", %eax, LOGIC
    run "inc %ax", %eax, INCDEC
    run "dec %ax", %eax, INCDEC
    run "shl $3, %ax", %eax, SHIFTS
    run "sar %cl, %ax", %eax, 0x0c4
    run "rol $4, %ax", %eax, CARRY
    run "imul %cx, %ax", %eax, MULTIPLY
    run "mul %cx", %eax, MULTIPLY
    run "mul %cx", %edx, MULTIPLY
    run "add $-2, %ax", %eax, ARITH
    run "adc $0x1234, %ax", %eax, ARITH
    call print_newline

    run "add %cl, %al", %eax, ARITH
    run "adc %cl, %al", %eax, ARITH
    run "sub %cl, %al", %eax, ARITH
    run "sbb %cl, %al", %eax, ARITH
    run "cmp %cl, %al", %eax, ARITH
    run "neg %al", %eax, ARITH
    run "and %cl, %al", %eax, LOGIC
    run "or %cl, %al", %eax, LOGIC
    run "xor %cl, %al", %eax, LOGIC
    run "inc %al", %eax, INCDEC
    run "dec %al", %eax, INCDEC
    run "add %ch, %ah", %eax, ARITH
    run "sub %ah, %cl", %ecx, ARITH
    run "adc %dh, %bl", %ebx, ARITH
    run "sbb %bh, %dl", %edx, ARITH
    run "xor %ch, %al", %eax, LOGIC
    run "and %al, %bh", %ebx, LOGIC
    run "inc %dh", %edx, INCDEC
    run "neg %ch", %ecx, ARITH
    run "shl $1, %ah", %eax, LOGIC
    run "shr $2, %bh", %ebx, SHIFTS
    run "sar %cl, %dh", %edx, 0x0c4
    run "rol $1, %ch", %ecx, 0x801
    run "mul %cl", %eax, MULTIPLY
    run "imul %ch", %eax, MULTIPLY
    run "mov %ah, %ch", %ecx, ARITH
    run "mov %bl, %dh", %edx, ARITH
    run "xchg %ah, %bl", %eax, ARITH
    run "xchg %ah, %bl", %ebx, ARITH
    run "add $0x81, %ah", %eax, ARITH
    run "cmp $0x7f, %bh", %ebx, ARITH
    call print_newline

    add $3, %esi
    cmp $(pairsEnd - pairs) / 4, %esi
    jb nextPair
    mov $0, %ebx
    call exit_with

    .data
opA:     .long 0
opB:     .long 0
flagsIn: .long 0
// Operand pairs and the flags in force before each instruction (only arithmetic flags set).
pairs:
    .long 0, 0, 0x202
    .long 1, 1, 0x203
    .long 0x7fffffff, 1, 0x202
    .long 0x80000000, 0xffffffff, 0xad7
    .long 0xffffffff, 1, 0x203
    .long 0x12345678, 0x9abcdef0, 0x202
    .long 0x80, 0x80, 0x203
    .long 0x7f, 1, 0xad7
    .long 0xffff, 1, 0x202
    .long 0x8000, 0x8000, 0x203
    .long 5, 33, 0x202
    .long 0xdeadbeef, 3, 0x203
    .long 1, 31, 0xad7
    .long 0xfedcba98, 0x1f, 0x202
    .long 0x40000000, 0x40000000, 0x203
    .long 0x0f0f0f0f, 0xf0f0f0f0, 0x202
    .long 0x8081, 0x7f80, 0xad7
    .long 0xffff8000, 0x10, 0x203
pairsEnd:
