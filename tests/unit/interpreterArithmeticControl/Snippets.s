# Code for the arithmetic, control-transfer and fast-path tests. Each global label starts a
# snippet; the build turns the assembled bytes and the label offsets into a header. ARPL ends a
# snippet: an instruction the interpreter leaves to generated code (HLT is privileged: SIGSEGV).
        .text
        .globl divEcx
divEcx:
        div %ecx
        arpl %ax, %ax

        .globl idivEcx
idivEcx:
        idiv %ecx
        arpl %ax, %ax

        .globl idivCl
idivCl:
        idiv %cl
        arpl %ax, %ax

        .globl divCx
divCx:
        div %cx
        arpl %ax, %ax

        .globl inAl60
inAl60:
        in $0x60, %al
        arpl %ax, %ax

        .globl outDxAl
outDxAl:
        out %al, (%dx)
        arpl %ax, %ax

        # The other port and privileged forms: each faults with nothing done.
        .globl inEaxDx
inEaxDx:
        in (%dx), %eax
        .globl outImmediateEax
outImmediateEax:
        out %eax, $0x80
        .globl insByte
insByte:
        insb
        .globl outsLong
outsLong:
        outsl
        .globl halt
halt:
        hlt
        .globl clearInterrupts
clearInterrupts:
        cli
        .globl setInterrupts
setInterrupts:
        sti

        .globl lockAddEaxFromMemory
lockAddEaxFromMemory:
        # LOCK ADD EAX, [0x30008000]: the assembler refuses to write it.
        .byte 0xf0, 0x03, 0x05
        .long 0x30008000

        .globl lockXorEaxEbx
lockXorEaxEbx:
        .byte 0xf0, 0x31, 0xd8


        .globl salc
salc:
        .byte 0xd6

        .globl addAlOne
addAlOne:
        add $1, %al

        .globl jeForward
jeForward:
        je 1f
        arpl %ax, %ax
1:      arpl %ax, %ax

        .globl callThenReturn
callThenReturn:
        call 1f
        nop
        arpl %ax, %ax
1:      ret

        .globl ret8
ret8:
        ret $8

        .globl retf4
retf4:
        lret $4

        .globl leave
leave:
        leave

        .globl popToStackPlus4
popToStackPlus4:
        popl 4(%esp)

        .globl popEsp
popEsp:
        pop %esp

        .globl pushMinusOne
pushMinusOne:
        .byte 0x6a, 0xff

        .globl getpidThenMove
getpidThenMove:
        mov $20, %eax
        int $0x80
        mov %eax, %ebx
        arpl %ax, %ax

        .globl int21
int21:
        int $0x21

        .globl int3
int3:
        int3

        .globl int1
int1:
        .byte 0xf1

        .globl into
into:
        into

        .globl ud2
ud2:
        ud2

        .globl fisttpMemory
fisttpMemory:
        .byte 0xdb, 0x08                # fisttpl (%eax): SSE3, undefined before it

        .globl farCallImmediate
farCallImmediate:
        lcall $0x0, $0x12345678

        .globl farCallStandard
farCallStandard:
        lcall $0x23, $0x30000100

        .globl farCallOther
farCallOther:
        lcall $0x33, $0x100

        .globl loopDownEcx
loopDownEcx:
        dec %ecx
        jne loopDownEcx
        arpl %ax, %ax

        .globl jneNotTaken
jneNotTaken:
        jne 1f
        .globl afterJne
afterJne:
        arpl %ax, %ax
1:      arpl %ax, %ax

        .globl movEaxEsp8
movEaxEsp8:
        mov 8(%esp), %eax

        .globl movEaxEbpMinus4
movEaxEbpMinus4:
        mov -4(%ebp), %eax

        .globl movEaxEsi
movEaxEsi:
        mov (%esi), %eax

        .globl movEaxAbsolute
movEaxAbsolute:
        # 8B with mod 0, rm 5: a bare 32-bit displacement (gas would pick the A1 form).
        .byte 0x8b, 0x05
        .long 0x30008010

        .globl movEaxSibNoIndex
movEaxSibNoIndex:
        # SIB with index 4 (none) and base 5 under mod 0: a bare 32-bit displacement.
        .byte 0x8b, 0x04, 0x25
        .long 0x30008010

        .globl movEaxSibScaled
movEaxSibScaled:
        mov 0x8(%ebx,%ecx,4), %eax

        .globl storeEcxToEsi
storeEcxToEsi:
        mov %ecx, (%esi)

        .globl movEcxToEaxRegister
movEcxToEaxRegister:
        .byte 0x89, 0xc8

        .globl movWordPrefixed
movWordPrefixed:
        .byte 0x66, 0x89, 0xc8

        .globl testEaxEax
testEaxEax:
        test %eax, %eax

        .globl callRel32
callRel32:
        call 1f
        nop
1:      arpl %ax, %ax

        .globl callRel16
callRel16:
        # In 16-bit code: E8 with a 16-bit displacement of 4.
        .byte 0xe8, 0x04, 0x00

# Locked read-modify-write of memory and the same instruction without LOCK.
        .globl lockedAddLong
lockedAddLong:
        lock addl %eax, (%esi)
        .globl plainAddLong
plainAddLong:
        addl %eax, (%esi)
        .globl lockedAdcLong
lockedAdcLong:
        lock adcl %eax, (%esi)
        .globl plainAdcLong
plainAdcLong:
        adcl %eax, (%esi)
        .globl lockedSbbLong
lockedSbbLong:
        lock sbbl %eax, (%esi)
        .globl plainSbbLong
plainSbbLong:
        sbbl %eax, (%esi)
        .globl lockedSubWord
lockedSubWord:
        lock subw %ax, (%esi)
        .globl plainSubWord
plainSubWord:
        subw %ax, (%esi)
        .globl lockedAndByte
lockedAndByte:
        lock andb %al, (%esi)
        .globl plainAndByte
plainAndByte:
        andb %al, (%esi)
        .globl lockedOrLong
lockedOrLong:
        lock orl %eax, (%esi)
        .globl plainOrLong
plainOrLong:
        orl %eax, (%esi)
        .globl lockedXorWord
lockedXorWord:
        lock xorw %ax, (%esi)
        .globl plainXorWord
plainXorWord:
        xorw %ax, (%esi)
        .globl lockedIncByte
lockedIncByte:
        lock incb (%esi)
        .globl plainIncByte
plainIncByte:
        incb (%esi)
        .globl lockedDecWord
lockedDecWord:
        lock decw (%esi)
        .globl plainDecWord
plainDecWord:
        decw (%esi)
        .globl lockedNegLong
lockedNegLong:
        lock negl (%esi)
        .globl plainNegLong
plainNegLong:
        negl (%esi)
        .globl lockedNegByte
lockedNegByte:
        lock negb (%esi)
        .globl plainNegByte
plainNegByte:
        negb (%esi)
        .globl lockedNotLong
lockedNotLong:
        lock notl (%esi)
        .globl plainNotLong
plainNotLong:
        notl (%esi)
        .globl lockedAdcByteImmediate
lockedAdcByteImmediate:
        lock adcb $0xff, (%esi)
        .globl plainAdcByteImmediate
plainAdcByteImmediate:
        adcb $0xff, (%esi)

        .globl jecxzForward
jecxzForward:
        jecxz 1f
        arpl %ax, %ax
1:      arpl %ax, %ax

        .globl jumpThroughEax
jumpThroughEax:
        jmp *%eax

        .globl interruptReturn
interruptReturn:
        iret

        .globl popFlags
popFlags:
        popf

        .globl pushEbx
pushEbx:
        push %ebx
        arpl %ax, %ax

        .globl pushEsp
pushEsp:
        push %esp
        arpl %ax, %ax

        .globl pushByte
pushByte:
        push $-3
        arpl %ax, %ax

        .globl movzxHighByte
movzxHighByte:
        movzbl %bh, %edx
        arpl %ax, %ax

        .globl movzxByteMemory
movzxByteMemory:
        movzbl 5(%ebx), %esi
        arpl %ax, %ax

        .globl movzxWordRegister
movzxWordRegister:
        movzwl %di, %eax
        arpl %ax, %ax

        .globl movzxWordScaled
movzxWordScaled:
        movzwl (%ebx,%ecx,4), %edi
        arpl %ax, %ax

        .globl gsAbsoluteToEax
gsAbsoluteToEax:
        mov %gs:0x10, %eax
        arpl %ax, %ax

        .globl gsBasedToEcx
gsBasedToEcx:
        mov %gs:4(%ebx), %ecx
        arpl %ax, %ax

        .globl gsStackBasedToEdx
gsStackBasedToEdx:
        mov %gs:8(%ebp), %edx
        arpl %ax, %ax

        .globl imulEcxToEax
imulEcxToEax:
        imul %ecx, %eax
        arpl %ax, %ax

        .globl returnNear
returnNear:
        ret
        arpl %ax, %ax

        .globl popEsi
popEsi:
        pop %esi
        arpl %ax, %ax

        .globl movEdiImmediate
movEdiImmediate:
        mov $0x89ABCDEF, %edi
        arpl %ax, %ax

        .globl movEcxImmediateModrm
movEcxImmediateModrm:
        .byte 0xC7, 0xC1
        .long 0x13579BDF
        arpl %ax, %ax

        .globl movImmediateToSibDisp8
movImmediateToSibDisp8:
        movl $0xCAFEF00D, 0x8(%ebx,%ecx,4)
        arpl %ax, %ax

        .globl movImmediateToAbsolute
movImmediateToAbsolute:
        movl $0x0BADC0DE, 0x30008080
        arpl %ax, %ax

        .globl leaSibScaled
leaSibScaled:
        lea -0x10(%ebx,%ecx,4), %edx
        arpl %ax, %ax

        .globl leaEbpDisp32
leaEbpDisp32:
        lea 0x1000(%ebp), %eax
        arpl %ax, %ax

        .globl leaAbsolute
leaAbsolute:
        lea 0x12345678, %esi
        arpl %ax, %ax

        .globl scratchOpcode
scratchOpcode:
        nop
        nop
        nop
        nop
        arpl %ax, %ax

        .globl addEaxToMemory
addEaxToMemory:
        add %eax, 4(%ebx)
        arpl %ax, %ax

        .globl addMemoryToEdx
addMemoryToEdx:
        add 8(%ebx), %edx
        arpl %ax, %ax

        .globl orEsiToEdi
orEsiToEdi:
        or %esi, %edi
        arpl %ax, %ax

        .globl andScaledToEax
andScaledToEax:
        and (%ebx,%ecx,4), %eax
        arpl %ax, %ax

        .globl subEcxFromStack
subEcxFromStack:
        sub %ecx, 4(%esp)
        arpl %ax, %ax

        .globl subEdxEdx
subEdxEdx:
        sub %edx, %edx
        arpl %ax, %ax

        .globl xorEaxEax
xorEaxEax:
        xor %eax, %eax
        arpl %ax, %ax

        .globl xorMemoryToEsi
xorMemoryToEsi:
        xor 0xc(%ebx), %esi
        arpl %ax, %ax

        .globl cmpEsiWithEbx
cmpEsiWithEbx:
        cmp %esi, %ebx
        arpl %ax, %ax

        .globl cmpMemoryWithEax
cmpMemoryWithEax:
        cmp 0x10(%ebx), %eax
        arpl %ax, %ax

        .globl addMinusOneToEcx
addMinusOneToEcx:
        add $-1, %ecx
        arpl %ax, %ax

        .globl subSixteenFromEsp
subSixteenFromEsp:
        sub $0x10, %esp
        arpl %ax, %ax

        .globl cmpFiveWithMemory
cmpFiveWithMemory:
        cmpl $5, 8(%ebx)
        arpl %ax, %ax

        .globl andEspAligned
andEspAligned:
        and $-16, %esp
        arpl %ax, %ax

        .globl addLargeToEcx
addLargeToEcx:
        add $0x7FFFFFFF, %ecx
        arpl %ax, %ax

        .globl xorImmediateToMemory
xorImmediateToMemory:
        xorl $0x12345678, 0x14(%ebx)
        arpl %ax, %ax

        .globl jmpShort
jmpShort:
        .byte 0xEB, 0x01
        nop
        arpl %ax, %ax

        .globl jmpNear
jmpNear:
        .byte 0xE9
        .long 1
        nop
        arpl %ax, %ax

        .globl jneNear
jneNear:
        .byte 0x0F, 0x85
        .long 1
        nop
        arpl %ax, %ax

        .globl jeNear
jeNear:
        .byte 0x0F, 0x84
        .long 1
        nop
        arpl %ax, %ax

        .globl movzxEcx
movzxEcx:
        movzbl %cl, %eax
        arpl %ax, %ax

        # The byte, accumulator, group, shift, INC/DEC, indirect and two-byte fast forms.
        .irp name, addbToMemory, orbMemoryToDh, cmpbAhWithCl, subbMemoryFromBh, xorbClCl, andbAl, cmplEax, addlEax, andbMemoryImmediate, cmpbDlImmediate, subbAhImmediate, testbClMemory, testbAhImmediate, testlMemoryImmediate, testbAl, testlEax, movbDhToMemory, movbMemoryToCh, movbBlToAh, movbImmediateScaled, shllFiveEax, shrlMemory, sarlMemory, sarlEdx, rollEsi, rorlEdi, shllZeroEcx, shllWrappedEax, inclEax, declEsi, inclMemory, declMemory, pushlMemory, pushlStack, callEsi, callMemory, jmpMemory, cmovneEcxToEax, cmoveMemoryToEdx, setneBh, setbMemory, setoAl, movsblAhToEcx, movswlMemoryToEdx, movsblMemoryToEsi
        .globl \name
        .endr
addbToMemory:           addb %dl, 3(%ebx)
                        arpl %ax, %ax
orbMemoryToDh:          orb 5(%ebx), %dh
                        arpl %ax, %ax
cmpbAhWithCl:           cmpb %ah, %cl
                        arpl %ax, %ax
subbMemoryFromBh:       subb 4(%ebx), %bh
                        arpl %ax, %ax
xorbClCl:               xorb %cl, %cl
                        arpl %ax, %ax
andbAl:                 andb $0x0F, %al
                        arpl %ax, %ax
cmplEax:                cmpl $0x80000000, %eax
                        arpl %ax, %ax
addlEax:                addl $0x7FFFFFFF, %eax
                        arpl %ax, %ax
andbMemoryImmediate:    andb $0xF0, 7(%ebx)
                        arpl %ax, %ax
cmpbDlImmediate:        cmpb $0x7F, %dl
                        arpl %ax, %ax
subbAhImmediate:        subb $0x40, %ah
                        arpl %ax, %ax
testbClMemory:          testb %cl, 2(%ebx)
                        arpl %ax, %ax
testbAhImmediate:       testb $0x10, %ah
                        arpl %ax, %ax
testlMemoryImmediate:   testl $0x100, 8(%ebx)
                        arpl %ax, %ax
testbAl:                testb $1, %al
                        arpl %ax, %ax
testlEax:               testl $-1, %eax
                        arpl %ax, %ax
movbDhToMemory:         movb %dh, 9(%ebx)
                        arpl %ax, %ax
movbMemoryToCh:         movb 6(%ebx), %ch
                        arpl %ax, %ax
movbBlToAh:             movb %bl, %ah
                        arpl %ax, %ax
movbImmediateScaled:    movb $0x5A, 1(%ebx,%ecx,4)
                        arpl %ax, %ax
shllFiveEax:            shll $5, %eax
                        arpl %ax, %ax
shrlMemory:             shrl 4(%ebx)
                        arpl %ax, %ax
sarlMemory:             sarl $1, 12(%ebx)
                        arpl %ax, %ax
sarlEdx:                sarl $31, %edx
                        arpl %ax, %ax
rollEsi:                roll $8, %esi
                        arpl %ax, %ax
rorlEdi:                rorl %edi
                        arpl %ax, %ax
shllZeroEcx:            shll $0, %ecx
                        arpl %ax, %ax
shllWrappedEax:         shll $33, %eax
                        arpl %ax, %ax
inclEax:                incl %eax
                        arpl %ax, %ax
declEsi:                decl %esi
                        arpl %ax, %ax
inclMemory:             incl 4(%ebx)
                        arpl %ax, %ax
declMemory:             decl 16(%ebx)
                        arpl %ax, %ax
pushlMemory:            pushl 8(%ebx)
                        arpl %ax, %ax
pushlStack:             pushl 4(%esp)
                        arpl %ax, %ax
callEsi:                call *%esi
                        arpl %ax, %ax
callMemory:             call *8(%ebx)
                        arpl %ax, %ax
jmpMemory:              jmp *12(%ebx)
                        arpl %ax, %ax
cmovneEcxToEax:         cmovne %ecx, %eax
                        arpl %ax, %ax
cmoveMemoryToEdx:       cmove 4(%ebx), %edx
                        arpl %ax, %ax
setneBh:                setne %bh
                        arpl %ax, %ax
setbMemory:             setb 3(%ebx)
                        arpl %ax, %ax
setoAl:                 seto %al
                        arpl %ax, %ax
movsblAhToEcx:          movsbl %ah, %ecx
                        arpl %ax, %ax
movswlMemoryToEdx:      movswl 6(%ebx), %edx
                        arpl %ax, %ax
movsblMemoryToEsi:      movsbl 7(%ebx), %esi
                        arpl %ax, %ax

        # Forms the fast path declines: ADC of a byte, RCL, NEG, a far indirect call, SAL's
        # alias /6.
        .globl adcbMemoryImmediate, rcllEax, neglEax, farCallMemory, salAliasEax
adcbMemoryImmediate:    adcb $1, 3(%ebx)
                        arpl %ax, %ax
rcllEax:                rcll $1, %eax
                        arpl %ax, %ax
neglEax:                negl %eax
                        arpl %ax, %ax
farCallMemory:          lcall *(%ebx)
                        arpl %ax, %ax
salAliasEax:            .byte 0xC1, 0xF0, 0x01
                        arpl %ax, %ax

        # ADC and SBB of words, NOP, PUSH of a word, XCHG between registers; XCHG with memory
        # (declined).
        .irp name, adclEcxToMemory, sbblMemoryFromEdx, sbblEsiEsi, adclMinusOneEax, sbblImmediateMemory, adclImmediateEax, nopAlone, pushlImmediate, xchgEcxEdx, xchgEaxEsi, xchgEaxMemory
        .globl \name
        .endr
adclEcxToMemory:        adcl %ecx, 4(%ebx)
                        arpl %ax, %ax
sbblMemoryFromEdx:      sbbl 8(%ebx), %edx
                        arpl %ax, %ax
sbblEsiEsi:             sbbl %esi, %esi
                        arpl %ax, %ax
adclMinusOneEax:        adcl $-1, %eax
                        arpl %ax, %ax
sbblImmediateMemory:    sbbl $0x12345678, 12(%ebx)
                        arpl %ax, %ax
adclImmediateEax:       adcl $0x7FFFFFFF, %eax
                        arpl %ax, %ax
nopAlone:               nop
                        arpl %ax, %ax
pushlImmediate:         pushl $0x12345678
                        arpl %ax, %ax
xchgEcxEdx:             xchgl %ecx, %edx
                        arpl %ax, %ax
xchgEaxEsi:             xchgl %eax, %esi
                        arpl %ax, %ax
xchgEaxMemory:          xchgl %eax, (%ebx)
                        arpl %ax, %ax
