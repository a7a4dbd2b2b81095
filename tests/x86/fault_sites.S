# Faulting instructions for the signal tests. Each routine sets EAX..EDI (not ESP) and the flags
# to known values, notes ESP in fault_stack, then faults; the handler leaves by siglongjmp,
# which restores what C needs. fault_<name>_at marks the faulting instruction.
    .text

    .macro SET_REGISTERS
    movl $0x80000000, %eax
    addl %eax, %eax           # CF, ZF, PF, OF set; SF, AF clear
    movl $0x11111111, %eax
    movl $0x22222222, %ecx
    movl $0x33333333, %edx
    movl $0x44444444, %ebx
    movl $0x55555555, %ebp
    movl $0x66666666, %esi
    movl $0x77777777, %edi
    .endm

    .macro FAULT name
    .globl fault_\name
    .globl fault_\name\()_at
    .type fault_\name, @function
fault_\name:
    movl 4(%esp), %eax        # the routine's address argument
    movl %eax, fault_argument
    SET_REGISTERS
    movl fault_argument, %ebx
    movl %esp, fault_stack
fault_\name\()_at:
    .endm

    FAULT null_write
    movl %eax, 0
    ret

    FAULT unmapped_load
    movl (%ebx), %eax
    ret

    FAULT readonly_store
    movl %ecx, 8(%ebx)
    ret

    # Forms the interpreter carries out without its general decode: a fault leaves the
    # registers, ESP and memory as they were before the instruction.
    FAULT unmapped_call
    call *(%ebx)
    ret

    FAULT unmapped_jump
    jmp *(%ebx)

    FAULT unmapped_push
    pushl 4(%ebx)
    ret

    FAULT unmapped_zero_extend
    movzwl 6(%ebx), %eax
    ret

    FAULT unmapped_test
    testl $1, 8(%ebx)
    ret

    FAULT unmapped_byte_compare
    cmpb $7, 9(%ebx)
    ret

    FAULT readonly_increment
    incl 8(%ebx)
    ret

    FAULT readonly_byte_add
    addb %al, 3(%ebx)
    ret

    FAULT readonly_set_byte
    setc 5(%ebx)
    ret

    FAULT readonly_shift
    shll $3, 12(%ebx)
    ret

    # ZF is set: nothing moves, yet the source is read.
    FAULT unmapped_conditional_move
    cmovne 4(%ebx), %eax
    ret

    .macro DIVIDE name, setup, insn
    .globl fault_\name
    .globl fault_\name\()_at
    .type fault_\name, @function
fault_\name:
    SET_REGISTERS
    \setup
    movl %esp, fault_stack
fault_\name\()_at:
    \insn
    ret
    .endm

    DIVIDE div8, "xorl %ebx, %ebx", "divb %bl"
    DIVIDE idiv8, "xorl %ebx, %ebx", "idivb %bl"
    DIVIDE div16, "xorl %ebx, %ebx", "divw %bx"
    DIVIDE idiv16, "xorl %ebx, %ebx", "idivw %bx"
    DIVIDE div32, "xorl %ebx, %ebx", "divl %ebx"
    DIVIDE idiv32, "xorl %ebx, %ebx", "idivl %ebx"
    DIVIDE ud2, "", "ud2"
    DIVIDE int3, "", "int3"

    .data
    .balign 4
fault_argument:
    .long 0
    .globl fault_stack
fault_stack:
    .long 0
    .section .note.GNU-stack, "", @progbits
