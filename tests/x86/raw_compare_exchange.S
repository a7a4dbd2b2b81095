// CMPXCHG at 8, 16 and 32 bits, plain and locked, on memory and on a register, where the
// comparison succeeds (the source is stored) and where it fails (the accumulator is loaded).
// Each line: the accumulator after, the destination after and the flags of the comparison
// (AL/AX/EAX minus the destination, as CMP sets them). The rounds repeat so that the blocks
// are translated in the default mode too; the values change with the round.
#include "raw_support.inc"

    .globl _start
_start:
    mov $8, %edi
round:
    mov %edi, %ebx
    imul $0x11111111, %ebx, %ebx
    xor $0x807f00ff, %ebx          // sign and carry edges at every width
    mov $cases, %esi
nextCase:
    mov %ebx, cell                 // the destination's old value
    mov %ebx, %eax
    add 4(%esi), %eax              // the accumulator: equal to it when the offset is 0
    mov %ebx, %ecx
    rol $12, %ecx
    not %ecx                       // the source, distinct from both in every byte
    mov %ebx, %edx                 // the register destination of the register forms
    call *(%esi)
    pushf
    call print_hex
    mov cell, %eax
    call print_hex
    mov %edx, %eax
    call print_hex
    pop %eax
    and $0x8d5, %eax
    call print_hex
    call print_newline
    add $8, %esi
    cmp $casesEnd, %esi
    jne nextCase
    dec %edi
    jnz round
    mov $0, %ebx
    call exit_with

byteMemory:       cmpxchg %cl, cell
                  ret
byteMemoryHigh:   cmpxchg %ch, cell
                  ret
byteLocked:       lock cmpxchg %cl, cell
                  ret
byteRegister:     cmpxchg %cl, %dl
                  ret
wordMemory:       cmpxchg %cx, cell
                  ret
wordLocked:       lock cmpxchg %cx, cell
                  ret
wordRegister:     cmpxchg %cx, %dx
                  ret
longMemory:       cmpxchg %ecx, cell
                  ret
longLocked:       lock cmpxchg %ecx, cell
                  ret
longRegister:     cmpxchg %ecx, %edx
                  ret

    .data
    .balign 4
// Each form with the accumulator equal to the destination (offset 0), below it in the low byte
// and word (offset -1: borrow-free inequality in the high parts), and above it in every width.
cases:
    .irp form, byteMemory, byteMemoryHigh, byteLocked, byteRegister, wordMemory, wordLocked, wordRegister, longMemory, longLocked, longRegister
    .long \form, 0
    .long \form, -1
    .long \form, 0x01010101
    .endr
casesEnd:
cell: .long 0
