// Memory operands in every addressing form, stack operations, widening moves, exchanges, byte
// swaps, LEA arithmetic and read-modify-write forms in 32, 16 and 8 bits. A round is run for
// each of twelve index values, so every block becomes hot; a checksum of the data area ends it.
#include "raw_support.inc"

    .globl _start
_start:
    mov $11, %esi
round:
    // Fresh data for the round: words i * 0x01010101 + round.
    xor %ecx, %ecx
1:  imul $0x01010101, %ecx, %eax
    add %esi, %eax
    mov %eax, data(,%ecx,4)
    inc %ecx
    cmp $16, %ecx
    jne 1b

    // Loads in each addressing form.
    mov data+8, %eax                 # absolute (moffs form)
    call print_hex
    mov $data, %ebx
    mov (%ebx), %eax                 # register
    call print_hex
    mov 12(%ebx), %eax               # disp8
    call print_hex
    mov data+60, %eax
    mov -4+data+64, %eax             # disp32 absolute
    call print_hex
    mov $3, %ecx
    mov (%ebx,%ecx,4), %eax          # base + index * 4
    call print_hex
    mov 2(%ebx,%ecx,2), %eax         # base + index * 2 + disp8, unaligned
    call print_hex
    mov data+1(,%ecx,8), %eax        # index * 8 + disp32, unaligned
    call print_hex
    mov %esi, %edx
    mov 0x100(%ebx,%edx,1), %eax     # base + index + disp32 (into the second area)
    call print_hex
    push %ebp
    mov %ebx, %ebp
    mov (%ebp), %eax                 # EBP base (disp8 0)
    call print_hex
    mov 20(%ebp,%ecx,2), %eax
    call print_hex
    pop %ebp
    call print_newline

    // Stores, and read-modify-write forms on memory.
    mov %esi, %eax
    mov %eax, 4(%ebx,%ecx,4)
    addl $0x1000, 4(%ebx)
    sub %esi, 8(%ebx)
    andl $0xff00ff0f, 12(%ebx)
    orw $0x8001, 16(%ebx)
    xorb $0xa5, 21(%ebx)
    incl 24(%ebx)
    decw 28(%ebx)
    negl 32(%ebx)
    notb 36(%ebx)
    shll $3, 40(%ebx)
    sarw 44(%ebx)
    rorl %cl, 48(%ebx)
    adcb $7, 52(%ebx)
    imul 56(%ebx), %eax
    movl $0xdeadbeef, 60(%ebx)
    movw $0x1234, 62(%ebx)
    movb $0x99, 63(%ebx)
    cmpl %esi, 8(%ebx)
    setne (%ebx)
    btsl %esi, 0x100(%ebx)           # a bit offset that leaves the first word
    btl $5, 0x100(%ebx)
    setc 1(%ebx)
    call print_hex
    call dump
    call print_newline

    // Stack forms.
    mov %esp, %edi
    push $-2                          # imm8, sign-extended
    push $0x12345678
    pushl 8(%ebx)
    pushw %si
    push %esp                         # the value before the push
    pop %eax
    sub %esp, %eax
    call print_hex                    # 0
    popw %ax
    call print_hex
    popl 64(%ebx)
    pop %eax
    call print_hex
    pop %eax
    call print_hex
    mov %edi, %eax
    sub %esp, %eax
    call print_hex                    # balanced

    // Widening moves, exchanges, byte swaps.
    mov $0x80ff7f81, %edx
    movzbl %dl, %eax
    call print_hex
    movsbl %dl, %eax
    call print_hex
    movzbl %dh, %eax
    call print_hex
    movsbw %dh, %ax
    call print_hex
    movzwl %dx, %eax
    call print_hex
    movswl %dx, %eax
    call print_hex
    movsbl 5(%ebx), %eax
    call print_hex
    movzwl 6(%ebx), %eax
    call print_hex
    movswl 2(%ebx,%ecx,4), %eax
    call print_hex
    mov %esi, %eax
    xchg %eax, %edx
    call print_hex
    xchg %dl, %dh
    mov %edx, %eax
    call print_hex
    xchg %ax, %dx
    call print_hex
    mov $0x01020304, %eax
    add %esi, %eax
    bswap %eax
    call print_hex
    call print_newline

    // LEA arithmetic: no flags, every form.
    mov %esi, %eax
    mov $0x10000, %edx
    lea (%eax,%eax,4), %ecx
    lea 3(%ecx,%ecx,8), %ecx
    lea -7(%edx,%eax,2), %edi
    lea 0x12345(,%eax,8), %ebp
    lea (%ecx,%edi), %eax
    add %ebp, %eax
    call print_hex
    lea -1(%esi), %eax
    call print_hex
    lea data(%esi), %eax
    sub $data, %eax
    call print_hex
    leaw 5(%esi,%esi), %ax
    call print_hex
    call dump
    call print_newline

    dec %esi
    jns round
    mov $0, %ebx
    call exit_with

// Prints a checksum of the data areas.
dump:
    push %ecx
    push %edx
    xor %eax, %eax
    xor %ecx, %ecx
1:  rol $5, %eax
    xor data(,%ecx,4), %eax
    inc %ecx
    cmp $80, %ecx
    jne 1b
    call print_hex
    pop %edx
    pop %ecx
    ret

    .data
    .balign 16
data:   .fill 64, 4, 0
        .fill 16, 4, 0x5a5a5a5a
