# Code for the interpreter tests. Each global label starts a snippet; the build turns the
# assembled bytes and the label offsets into a header. ARPL ends a snippet: an instruction the
# interpreter leaves to generated code.
        .text
        .globl movThenHalt
movThenHalt:
        mov $1, %eax
        arpl %ax, %ax

        .globl movesThenArpl
movesThenArpl:
        mov $5, %eax
        mov $6, %ebx
        arpl %ax, %ax
        mov $7, %ecx
        arpl %ax, %ax

        .globl twoMoves
twoMoves:
        mov $1, %eax
        mov $2, %ebx
        arpl %ax, %ax

        .globl doubleOperandSize
doubleOperandSize:
        .byte 0x66
        {load} mov %ax, %cx
        arpl %ax, %ax

        .globl repRepMovsb
repRepMovsb:
        rep; rep; movsb

        .globl lockRep
lockRep:
        lock; rep; movsb

        # XACQUIRE LOCK ADD and LOCK XRELEASE ADD: hints around a locked instruction.
        .globl elisionHintsLockAdd
elisionHintsLockAdd:
        .byte 0xf2, 0xf0
        addl %eax, (%ebx)
        .byte 0xf0, 0xf3
        addl %eax, (%ebx)

        .globl addressSize16
addressSize16:
1:      addr16 lea 0x10(%bx,%si), %eax
        .globl addressSize16Jcxz
addressSize16Jcxz:
        addr16 jecxz 1b

        .globl loadFromStackTop
loadFromStackTop:
        mov (%esp), %eax

        .globl loadNoBaseNoIndex
loadNoBaseNoIndex:
        # SIB with index 4 (none) and base 5 under mod 0: a bare 32-bit displacement.
        .byte 0x8b, 0x04, 0x25
        .long 0x30008010

        .globl loadEsEbp
loadEsEbp:
        mov %es:0(%ebp), %eax

        .globl movToSegment6
movToSegment6:
        .byte 0x8e, 0xf0

        .globl fldSt1
fldSt1:
        fld %st(1)

        .globl faddSt1St0
faddSt1St0:
        fadd %st, %st(1)

        .balign 8
        .skip 6
        .globl straddlingImmediate
straddlingImmediate:
        mov $0x12345678, %eax

        .balign 8
        .globl eightNops
eightNops:
        .skip 8, 0x90
        mov $0x11223344, %eax

        .globl lockMov
lockMov:
        lock; movl %eax, (%ebx)

        .globl lockXor
lockXor:
        lock; xor %ebx, %eax

        .globl movToCs
movToCs:
        .byte 0x8e, 0xc8

        .globl leaRegister
leaRegister:
        .byte 0x8d, 0xc0

        .globl movDsFromEax
movDsFromEax:
        mov %eax, %ds

        .globl movSsFromEax
movSsFromEax:
        mov %eax, %ss

        .globl movFsFromEax
movFsFromEax:
        mov %eax, %fs

        .globl movFsRead
movFsRead:
        mov %fs:0x10, %eax

        .globl movDsRead
movDsRead:
        mov 0x30008010, %eax

        .globl leaFs
leaFs:
        .byte 0x64
        lea 0x10(%ebx), %eax

        .globl bsfEaxEcx
bsfEaxEcx:
        bsf %ecx, %eax

        .globl bsrEaxEcx
bsrEaxEcx:
        bsr %ecx, %eax

        .globl imulMinusOne
imulMinusOne:
        imul $-1, %ecx, %eax

        .globl imulImm32
imulImm32:
        imul $0x10000, %ecx, %eax

        .globl imulTwo
imulTwo:
        imul %ecx, %eax

        .globl cwd16
cwd16:
        cwtd

        .globl cdq32
cdq32:
        cltd

        .globl cbw16
cbw16:
        cbtw

        .globl cwde32
cwde32:
        cwtl

        .globl bswapEcx
bswapEcx:
        bswap %ecx

        .globl setneAl
setneAl:
        setne %al

        .globl setlMemory
setlMemory:
        setl 0x30008020

        .globl movsxByte
movsxByte:
        movsbl %cl, %eax

        .globl movzxWord
movzxWord:
        movzwl 0x30008010, %eax

        .globl movEbpEsp
movEbpEsp:
        mov %esp, %ebp

        .globl movStoreByte
movStoreByte:
        movb %cl, 0x30008010

        .globl movAhFromCl
movAhFromCl:
        mov %cl, %ah

        .globl stdThenCld
stdThenCld:
        std
        .globl cldOnly
cldOnly:
        cld

        .globl cpuidInstruction
cpuidInstruction:
        cpuid

        .globl rdtscInstruction
rdtscInstruction:
        rdtsc

        .globl larEaxEcx
larEaxEcx:
        lar %ecx, %eax

        .globl larAxCx
larAxCx:
        lar %cx, %ax

        .globl verrCx
verrCx:
        verr %cx

        .globl verwCx
verwCx:
        verw %cx

        .globl movMoffsEax
movMoffsEax:
        mov 0x30008010, %eax

        .globl movMoffsAx
movMoffsAx:
        mov 0x30008010, %ax

        .globl movStoreMoffsAl
movStoreMoffsAl:
        mov %al, 0x30008011

        .globl movSibScaled
movSibScaled:
        mov 0x8(%ebx,%ecx,4), %eax

        .globl movRegToRegWord
movRegToRegWord:
        mov %cx, %ax

        .globl popEs
popEs:
        pop %es

        .globl fifteenPrefixes
fifteenPrefixes:
        .byte 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66
        mov %eax, %ecx

        .globl sgdtInstruction
sgdtInstruction:
        sgdt (%eax)

        .globl loadEbpBase
loadEbpBase:
        mov 0(%ebp), %eax

        .globl loadSibEbpBase
loadSibEbpBase:
        mov 0(%ebp,%ecx,1), %eax

# x87 snippets: one instruction each, memory operands at EBX.
        .globl x87Fld1
x87Fld1:
        fld1
        .globl x87Fptan
x87Fptan:
        fptan
        .globl x87Fsincos
x87Fsincos:
        fsincos
        .globl x87Fxtract
x87Fxtract:
        fxtract
        .globl x87FildllEbx
x87FildllEbx:
        fildll (%ebx)
        .globl x87FistpllEbx
x87FistpllEbx:
        fistpll (%ebx)
        .globl x87Fchs
x87Fchs:
        fchs
        .globl x87FsFstlEbx
x87FsFstlEbx:
        fstl %fs:(%ebx)
        .globl x87Fninit
x87Fninit:
        fninit
        .globl x87FnstswAx
x87FnstswAx:
        fnstsw %ax
        .globl x87FnstswEbx
x87FnstswEbx:
        fnstsw (%ebx)
        .globl x87Fdecstp
x87Fdecstp:
        fdecstp
        .globl x87Fincstp
x87Fincstp:
        fincstp
        .globl x87FldcwEbx
x87FldcwEbx:
        fldcw (%ebx)
        .globl x87FnstcwEbx
x87FnstcwEbx:
        fnstcw (%ebx)
        .globl x87FldenvEbx
x87FldenvEbx:
        fldenv (%ebx)
        .globl x87FnstenvEbx
x87FnstenvEbx:
        fnstenv (%ebx)
        .globl x87FnsaveEbx
x87FnsaveEbx:
        fnsave (%ebx)
        .globl x87FrstorEbx
x87FrstorEbx:
        frstor (%ebx)
        .globl x87FldtEbx
x87FldtEbx:
        fldt (%ebx)
        .globl x87FbldEbx
x87FbldEbx:
        fbld (%ebx)
        .globl x87FstpSt0
x87FstpSt0:
        fstp %st(0)
        .globl x87FfreeSt1
x87FfreeSt1:
        ffree %st(1)
        .globl x87FfreepSt0
x87FfreepSt0:
        ffreep %st(0)
        .globl x87Fnclex
x87Fnclex:
        fnclex
        .globl x87Ftst
x87Ftst:
        ftst

        .globl loopBack
loopBack:
1:      loop 1b

        .globl loopeBack
loopeBack:
1:      loope 1b

        .globl loopneBack
loopneBack:
1:      loopne 1b

        .globl tableLookup
tableLookup:
        xlat

        .globl pushAll
pushAll:
        pusha

        .globl popAll
popAll:
        popa

        .globl pushAll16
pushAll16:
        pushaw

        .globl popAll16
popAll16:
        popaw

        .globl enterFlat
enterFlat:
        enter $8, $0

        .globl enterNested
enterNested:
        enter $16, $3

        .globl leaveOnly
leaveOnly:
        leave

        # 66 and F3 before MMX opcodes (SSE2's PADDB and MOVDQU), and an immediate shift of
        # memory (PSRLW $5, (%eax)): all #UD on an x86 without SSE2.
        .globl paddbUnderOperandSize
paddbUnderOperandSize:
        .byte 0x66, 0x0f, 0xfc, 0xc1
        arpl %ax, %ax

        .globl movqUnderRepeat
movqUnderRepeat:
        .byte 0xf3, 0x0f, 0x6f, 0xc1
        arpl %ax, %ax

        .globl immediateShiftOfMemory
immediateShiftOfMemory:
        .byte 0x0f, 0x71, 0x10, 0x05
        arpl %ax, %ax

        # The interpreter runs MMX itself: a packed add between registers, then EMMS.
        .globl paddwThenEmms
paddwThenEmms:
        paddw %mm1, %mm0
        emms
        arpl %ax, %ax
