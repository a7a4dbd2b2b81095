# Stand-ins for generated code: entered by a raw code address with r3 = block, r4 = context.
        .text
        .p2align 4
# Adds 1 + n to the x86 register in r24 + n, wrecks every other register the ABI preserves,
# and hands the block back.
        .globl heliartTestBumpX86Registers
heliartTestBumpX86Registers:
        addi 24,24,1
        addi 25,25,2
        addi 26,26,3
        addi 27,27,4
        addi 28,28,5
        addi 29,29,6
        addi 30,30,7
        addi 31,31,8
        li 0,-1
        .irp n,14,15,16,17,18,19,20,21,22,23
        mr \n,0
        .endr
        .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        fsub \n,\n,\n
        .endr
        mtcrf 0x38,0
        blr

# A computed exit as generated code plants it: the subject address from EAX, the successor
# cache from EBX (high word) and ECX (low word), the context in r14; into the successor glue.
        .globl heliartTestComputedExit
heliartTestComputedExit:
        mr 14,4
        mr 4,24
        sldi 5,25,32
        or 5,5,26
        b heliartLookupSuccessorGlue

# A block that reports the context it was entered with in EDX (high word) and ESI (low word),
# and hands itself back.
        .globl heliartTestReportContext
heliartTestReportContext:
        srdi 27,4,32
        clrldi 30,4,32
        blr

        .section .note.GNU-stack,"",@progbits
