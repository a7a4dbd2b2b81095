// Control transfer: every conditional jump, SETcc and CMOVcc after comparisons of a table of
// pairs; JECXZ; direct, indirect and recursive calls, RET with a stack
// adjustment, LEAVE; and a hot loop of 100000 rounds through calls, returns and a jump table.
#include "raw_support.inc"

// Sets bit \bit of EBX when the condition holds for the flags of the comparison.
.macro jump_bit cc, bit
    cmp %ecx, %eax
    j\cc 1f
    jmp 2f
1:  or $1 << \bit, %ebx
2:
.endm

.macro set_bit cc, bit
    cmp %ecx, %eax
    set\cc %dl
    movzbl %dl, %edx
    shl $\bit, %edx
    or %edx, %ebx
.endm

.macro move_bit cc, bit
    mov $0, %edx
    mov $1 << \bit, %edi
    cmp %ecx, %eax
    cmov\cc %edi, %edx
    or %edx, %ebx
.endm

.macro all_conditions kind
    xor %ebx, %ebx
    \kind o, 0
    \kind no, 1
    \kind b, 2
    \kind ae, 3
    \kind e, 4
    \kind ne, 5
    \kind be, 6
    \kind a, 7
    \kind s, 8
    \kind ns, 9
    \kind p, 10
    \kind np, 11
    \kind l, 12
    \kind ge, 13
    \kind le, 14
    \kind g, 15
    mov %ebx, %eax
    call print_hex
    mov pairs(,%esi,4), %eax
    mov pairs+4(,%esi,4), %ecx
.endm

    .globl _start
_start:
    xor %esi, %esi
nextPair:
    mov pairs(,%esi,4), %eax
    mov pairs+4(,%esi,4), %ecx
    all_conditions jump_bit
    all_conditions set_bit
    all_conditions move_bit
    call print_newline
    add $2, %esi
    cmp $(pairsEnd - pairs) / 4, %esi
    jb nextPair

    // JECXZ with ECX zero and not.
    xor %ecx, %ecx
    mov $1, %eax
    jecxz 1f
    mov $2, %eax
1:  call print_hex
    mov $5, %ecx
    jecxz 1f
    mov $3, %eax
1:  call print_hex
    call print_newline

    // Recursion: fib(20) through calls and returns, the argument on the stack.
    push $20
    call fib
    add $4, %esp
    call print_hex
    // RET with an adjustment, a frame left through LEAVE.
    push $7
    push $5
    call sum_and_pop
    call print_hex
    mov %esp, %eax
    sub %esp, %eax          # 0: the callee popped its arguments
    call print_hex
    // Calls through a register and through memory.
    mov $twice, %edx
    mov $21, %eax
    call *%edx
    call print_hex
    mov $1, %ecx
    mov $9, %eax
    call *functions(,%ecx,4)
    call print_hex
    call print_newline

    // The hot loop: 100000 rounds, each a call and a jump through the table by the low bits.
    xor %esi, %esi
    xor %edi, %edi
hotLoop:
    mov %esi, %eax
    call mix
    mov %esi, %ecx
    and $7, %ecx
    jmp *cases(,%ecx,4)
case0: add $3, %edi
    jmp caseEnd
case1: xor $0x55, %edi
    jmp caseEnd
case2: rol $3, %edi
    jmp caseEnd
case3: sub %esi, %edi
    jmp caseEnd
case4: lea 7(%edi,%esi,2), %edi
    jmp caseEnd
case5: not %edi
    jmp caseEnd
case6: imul $33, %edi, %edi
    jmp caseEnd
case7: add %eax, %edi
caseEnd:
    inc %esi
    cmp $100000, %esi
    jne hotLoop
    mov %edi, %eax
    call print_hex
    call print_newline
    mov $3, %ebx
    call exit_with

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)
fib:
    push %ebp
    mov %esp, %ebp
    push %ebx
    mov 8(%ebp), %eax
    cmp $2, %eax
    jl 1f
    dec %eax
    push %eax
    call fib
    mov %eax, %ebx
    mov 8(%ebp), %eax
    sub $2, %eax
    mov %eax, (%esp)
    call fib
    add $4, %esp
    add %ebx, %eax
1:  pop %ebx
    leave
    ret

sum_and_pop:
    push %ebp
    mov %esp, %ebp
    sub $8, %esp
    mov 8(%ebp), %eax
    add 12(%ebp), %eax
    mov %eax, -4(%ebp)
    mov -4(%ebp), %eax
    leave
    ret $8

twice:
    add %eax, %eax
    ret

thrice:
    lea (%eax,%eax,2), %eax
    ret

// A value from the round number that differs between rounds.
mix:
    imul $0x9e3779b1, %eax, %eax
    xor %edi, %eax
    shr $5, %eax
    ret

    .data
functions: .long twice, thrice
cases: .long case0, case1, case2, case3, case4, case5, case6, case7
// Pairs compared (first against second) for every condition.
pairs:
    .long 0, 0
    .long 1, 2
    .long 2, 1
    .long 0x7fffffff, 0xffffffff
    .long 0x80000000, 1
    .long 0xffffffff, 0
    .long 0x80000000, 0x7fffffff
    .long 5, 0x80000005
    .long 0x12345678, 0x12345678
    .long 3, 0xfffffffd
    .long 0x40, 0x3f
    .long 0xfffffff0, 0xffffffff
pairsEnd:
