# A generated block that loops to its own entry, as the assembler encodes it: stepping from
# any of its instructions reaches the entry, its only precise point at level 1.
    .section ".rodata"
    .align 2
    .globl steppedBlockWords
    .globl steppedBlockWordsEnd
steppedBlockWords:
    addi 24,24,1
    addi 25,25,1
    lwz 26,0(27)
    addi 26,26,1
    b steppedBlockWords
steppedBlockWordsEnd:
    .section .note.GNU-stack,"",@progbits
