# A program without the C library: counts down from 5 through write(1) and ends with exit(7),
# both through int $0x80. It runs before a C library's start-up does.
    .globl _start
    .text
_start:
    mov $5, %esi
1:  mov %esi, %eax
    add $'0', %al
    mov %al, digit
    mov $4, %eax            # write
    mov $1, %ebx
    mov $line, %ecx
    mov $lineEnd - line, %edx
    int $0x80
    dec %esi
    jnz 1b
    mov $1, %eax            # exit
    mov $7, %ebx
    int $0x80

    .data
line:   .ascii "count "
digit:  .ascii "?"
        .ascii "\n"
lineEnd:
