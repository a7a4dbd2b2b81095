// System calls without a handler: a number the table keeps silent (17, 222), the first number
// past the reachable table rows that stays unserved (317, move_pages) and
// 0xFFFFFFFF. Each prints the number and EAX in decimal; every answer is -ENOSYS (-38).
#include "raw_support.inc"

    .globl _start
_start:
    mov $numbers, %esi
next:
    mov (%esi), %eax
    cmp $0, %eax
    je done
    call print_signed
    mov (%esi), %eax
    xor %ebx, %ebx
    xor %ecx, %ecx
    xor %edx, %edx
    int $0x80
    call print_signed
    call print_newline
    add $4, %esi
    jmp next
done:
    mov $0, %ebx
    call exit_with

// Writes EAX as a signed decimal number and a blank; keeps every register but EAX.
print_signed:
    push %ebx
    push %ecx
    push %edx
    push %edi
    mov $decimalEnd, %edi
    movb $' ', -1(%edi)
    dec %edi
    mov %eax, %ebx          # keep the sign
    test %eax, %eax
    jns 1f
    neg %eax
1:  mov $10, %ecx
2:  xor %edx, %edx
    div %ecx
    add $'0', %dl
    dec %edi
    mov %dl, (%edi)
    test %eax, %eax
    jnz 2b
    test %ebx, %ebx
    jns 3f
    dec %edi
    movb $'-', (%edi)
3:  mov %edi, %ecx
    mov $decimalEnd, %edx
    sub %edi, %edx
    call print_text
    pop %edi
    pop %edx
    pop %ecx
    pop %ebx
    ret

    .data
numbers:    .long 17, 222, 317, 0xFFFFFFFF, 0
decimalOut: .space 16
decimalEnd:
