// The target code of blocks without code of their own: store the x86 registers and report.
// In: r3 = block, r4 = ThreadContext, r12 = subject register block, r24-r31 = EAX..EDI.

        .machine power5
        .abiversion 1

// Big-endian entry: save the link register, allocate a frame, store r24-r31 into slots 0-7.
.macro NULL_TARGET_CODE_ENTRY name, handler
        .section ".text"
        .align  2
        .globl  \name
        .type   \name, @function
\name:
        mflr    0
        std     0,16(1)
        stdu    1,-112(1)
        stw     24,0(12)
        stw     25,4(12)
        stw     26,8(12)
        stw     27,12(12)
        stw     28,16(12)
        stw     29,20(12)
        stw     30,24(12)
        stw     31,28(12)
.L\name\()_call:
        // The stub convention keeps the context in r14 and the register block in r15.
        mr      14,4
        mr      15,12
        bl      \handler
        nop
        trap
        .size   \name, . - \name

// Little-endian entry: the byte-reversed part stores the registers and switches to big-endian
// mode; the big-endian part restores r3, r4 and r12 and joins the call above (the registers
// are already stored in the order that generated code keeps them).
        .globl  \name\()LE
        .type   \name\()LE, @function
\name\()LE:
        .incbin "NullTargetCodeEntryLE.bin"
        mr      3,15
        mr      4,16
        mr      12,17
        b       .L\name\()_call
        .size   \name\()LE, . - \name\()LE
.endm

        NULL_TARGET_CODE_ENTRY nullTargetCodeErrorEntry, .execNullTargetCodeError
        NULL_TARGET_CODE_ENTRY nullTargetCodeBorderGuardErrorEntry, .execNullTargetCodeBorderGuardEntryBlockError

        .section .note.GNU-stack,"",@progbits
