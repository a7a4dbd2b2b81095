# A program without a C library whose first block the interpreter runs: three moves, then an
# instruction that the interpreter always leaves to translated code (a segment-register pop).
        .text
        .globl  interpretedMovesEntry
interpretedMovesEntry:
        movl    $0x11223344, %eax
        movl    %eax, %ebx
        movl    $0x55667788, %ecx
        .globl  interpretedMovesHandOver
interpretedMovesHandOver:
        popl    %es
        hlt
        .section .note.GNU-stack,"",@progbits
