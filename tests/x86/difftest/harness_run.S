# Enters one generated sequence with the registers, EFLAGS and an x87 unit of its starting state,
# and stores what the sequence leaves. Layouts: struct StartState and EndState in harness.c.
    .text
    .globl dtRun
dtRun:
    push %ebp
    push %ebx
    push %esi
    push %edi
    mov 20(%esp), %eax
    mov %eax, bodyAddress
    mov %esp, savedEsp
    # Every x87 and MMX register holds +0 and is empty, whatever the sequence before left. MMX
    # is touched only for a sequence that uses it: interpreting only leaves MMX to generated code.
    cmpl $0, dtStart+40
    je 1f
    pxor %mm0, %mm0
    pxor %mm1, %mm1
    pxor %mm2, %mm2
    pxor %mm3, %mm3
    pxor %mm4, %mm4
    pxor %mm5, %mm5
    pxor %mm6, %mm6
    pxor %mm7, %mm7
    emms
1:  fninit
    fldz
    fldz
    fldz
    fldz
    fldz
    fldz
    fldz
    fldz
    fninit
    # The body is called: its return address sits just below the stack pointer it must give back.
    lea -4(%esp), %eax
    mov %eax, dtExpectedEsp
    pushl dtStart+28
    popf
    mov dtStart+4, %ecx
    mov dtStart+8, %edx
    mov dtStart+12, %ebx
    mov dtStart+16, %ebp
    mov dtStart+20, %esi
    mov dtStart+24, %edi
    mov dtStart+0, %eax
    call *bodyAddress
    mov %eax, dtEnd+0
    mov %ecx, dtEnd+4
    mov %edx, dtEnd+8
    mov %ebx, dtEnd+12
    mov %ebp, dtEnd+16
    mov %esi, dtEnd+20
    mov %edi, dtEnd+24
    pushf
    popl dtEnd+28
    lea -4(%esp), %eax
    mov %eax, dtEnd+32
    fnsave dtEnd+36
    # After FNSAVE, so that reading them changes no saved tag.
    cmpl $0, dtStart+40
    je 1f
    movq %mm0, dtEnd+144
    movq %mm1, dtEnd+152
    movq %mm2, dtEnd+160
    movq %mm3, dtEnd+168
    movq %mm4, dtEnd+176
    movq %mm5, dtEnd+184
    movq %mm6, dtEnd+192
    movq %mm7, dtEnd+200
1:
    mov savedEsp, %esp
    cld
    fninit
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret

    .bss
    .balign 64
    .globl dtGuardBelow, dtBuffer, dtGuardAbove
dtGuardBelow:
    .space 256
dtBuffer:
    .space 256
dtGuardAbove:
    .space 256

    .data
bodyAddress:
    .long 0
savedEsp:
    .long 0
    .section .note.GNU-stack,"",@progbits
