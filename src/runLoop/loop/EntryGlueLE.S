# Little-endian glue: the same routines as EntryGlue.S for generated code that runs with the
# process switched to little-endian mode. The stretches that run little-endian are the raw words
# of EntryGlueLittleEndianParts.S (assembled little-endian, so byte-reversed here); the code
# between them runs big-endian and calls the handlers. Start-up converts none of it.

#include "codeGenerator/Tppc/HeldDisplacement.h"
#include "runLoop/loop/GlueOffsets.h"

# A stretch of little-endian words, by its section name in EntryGlueLittleEndianParts.S.
#define GLUE_QUOTE(text) #text
#define LITTLE_ENDIAN_PART(part) .incbin GLUE_QUOTE(GlueLE_##part.bin)

# prctl(PR_SET_ENDIAN, PR_ENDIAN_LITTLE) as a direct system call (big-endian code).
#define SWITCH_TO_LITTLE_ENDIAN li 0,171; li 3,20; li 4,1; sc

# One instruction word stored byte-reversed.
.macro LE_WORD word
        .byte (\word) & 0xff, ((\word) >> 8) & 0xff, ((\word) >> 16) & 0xff, ((\word) >> 24) & 0xff
.endm

# A little-endian branch (b, or bl with link 1) to a label defined earlier in this file.
.macro LE_BRANCH target, link
.Lle_branch\@:
        LE_WORD (0x48000000 | ((\target - .Lle_branch\@) & 0x03fffffc) | \link)
.endm

        .text
        .p2align 4

# The stub of one handler: little-endian in, the call big-endian, little-endian out.
.macro LE_STUB name, handler
        .globl \name
\name:
        LITTLE_ENDIAN_PART(le_stub_in)
        mr 3,15
        mr 4,16
        mr 12,17
        mr 14,4
        mr 15,12
        bl \handler
        nop
        mr 12,15
        mr 4,14
        mr 15,3
        mr 16,4
        mr 17,12
        SWITCH_TO_LITTLE_ENDIAN
        LITTLE_ENDIAN_PART(le_stub_out)
.endm

        LE_STUB heliartBlockEntryStubLE, heliartHandleBlockEntry
        LE_STUB heliartBlockMissStubCodeLE, heliartHandleBlockMiss
        LE_STUB heliartLeaveStubCodeLE, heliartLeaveRunLoopFromStub
        LE_STUB heliartCacheFlushStubCodeLE, heliartExecCacheFlush
        LE_STUB heliartInterpreterEntryStubCodeLE, heliartEnterInterpreterAtBlock
        LE_STUB heliartHotTriggerStubCodeLE, heliartHandleHotBlockTrigger
        LE_STUB heliartRetranslateBlockStubCodeLE, heliartRetranslateBlockMC
        LE_STUB heliartRetranslateGroupMemberStubCodeLE, heliartRetranslateGroupMemberMC

# First execution of a block, little-endian throughout.
        .globl heliartBlockEntryGlueLE
heliartBlockEntryGlueLE:
        LITTLE_ENDIAN_PART(le_entry_glue_in)
        LE_BRANCH heliartBlockEntryStubLE, 1
        LITTLE_ENDIAN_PART(le_entry_glue_out)

# Border trampolines, little-endian throughout; without a guard, the block-miss stub.
        .globl heliartPlainBorderTrampolineLE
heliartPlainBorderTrampolineLE:
        LITTLE_ENDIAN_PART(le_border_plain)
        LE_BRANCH heliartBlockMissStubCodeLE, 0

        .globl heliartPreciseBorderTrampolineLE
heliartPreciseBorderTrampolineLE:
        LITTLE_ENDIAN_PART(le_border_precise)
        LE_BRANCH heliartBlockMissStubCodeLE, 0

# A computed exit: the look-up little-endian, the call of findSuccessorFromTargetCode
# (context, address, cache) big-endian with its result kept in r18.
        .globl heliartLookupSuccessorGlueLE
heliartLookupSuccessorGlueLE:
        LITTLE_ENDIAN_PART(le_successor)
        mr 3,14
        mr 4,16
        mr 5,17
        bl findSuccessorFromTargetCode
        nop
        mr 18,3
        SWITCH_TO_LITTLE_ENDIAN
        LITTLE_ENDIAN_PART(le_successor_out)

# heliartEnterTargetCodeLE(block r3, context r4, registerBlock r5, aidWord r6, pageRangeTable r7):
# the frame of heliartEnterTargetCode; generated code runs between the two switches.
#define ENTRY_FRAME 416
#define GPR_SAVE(n) (112 + ((n) - 14) * 8)
#define FPR_SAVE(n) (256 + ((n) - 14) * 8)

        .section ".opd", "aw"
        .align 3
        .globl heliartEnterTargetCodeLE
heliartEnterTargetCodeLE:
        .quad .L.heliartEnterTargetCodeLE, .TOC.@tocbase, 0
        .previous
        .type heliartEnterTargetCodeLE, @function
        .text
        .p2align 4
.L.heliartEnterTargetCodeLE:
        mflr 0
        std 0,16(1)
        mfcr 0
        stw 0,8(1)
        stdu 1,-ENTRY_FRAME(1)
        .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        std \n,GPR_SAVE(\n)(1)
        stfd \n,FPR_SAVE(\n)(1)
        .endr
        mr 12,5
        mr 23,6
        mr 22,7
        li HELIART_HELD_DISPLACEMENT_REGISTER,HELIART_HELD_DISPLACEMENT
        mr 15,3
        mr 16,4
        mr 17,12
        SWITCH_TO_LITTLE_ENDIAN
        LITTLE_ENDIAN_PART(le_enter)
        mr 3,15
        .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        ld \n,GPR_SAVE(\n)(1)
        lfd \n,FPR_SAVE(\n)(1)
        .endr
        addi 1,1,ENTRY_FRAME
        ld 0,16(1)
        mtlr 0
        lwz 0,8(1)
        mtcrf 0x38,0
        blr

        .section .note.GNU-stack,"",@progbits
