# A program without a C library whose first block the interpreter runs: a few moves, then an
# instruction that the interpreter leaves to translated code unless it interprets only (a string
# store), and HLT, whose fault ends the program.
        .text
        .globl  interpretedMovesEntry
interpretedMovesEntry:
        movl    $0x11223344, %eax
        movl    %eax, %ebx
        leal    -16(%esp), %edi
        movl    $0x55667788, %ecx
        .globl  interpretedMovesHandOver
interpretedMovesHandOver:
        stosl
        hlt
        .section .note.GNU-stack,"",@progbits
