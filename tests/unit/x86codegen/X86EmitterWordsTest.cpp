// The words of the string, locked and descriptor-lookup emitters against the cross assembler:
// every family and size, both directions, both byte orders (little-endian code as words), the
// plain and the reservation forms, and the table-pointer joins. Operands sit in the subject
// homes (bound, so never scratch); scratch registers come in the manager's order r3, r5, r6,
// r7, r8, r9, r14. Locked forms that test the address end at the branch to their call-out
// (whose words carry the helper's address): the oracle stops there and its bne targets the
// word after it. The descriptor lookup opens with a branch to its selector check, which stands
// after the lookup, the branch out and the refused path's three words.
#include "../codeGeneratorCore/CodeGenCoreTestSupport.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <algorithm>
#include <functional>

namespace {

// Like ASSEMBLER_ORACLE, 8-byte aligned so that the emitters' alignment nops fall alike.
#define ALIGNED_ORACLE(name, text)                                                          \
    extern "C" const uint32_t name[], name##End[];                                          \
    __asm__(".pushsection .rodata\n.balign 8\n.globl " #name "\n" #name ":\n" text "\n"     \
            ".globl " #name "End\n" #name "End:\n.popsection\n")

// Pads with the nop word 0x60000000 up to a doubleword boundary. Instructions are four bytes, so
// this adds either nothing or a single nop. In lods8Up five words (20 bytes) precede it, so one
// nop follows and the loop label lands at byte 24. The padding only agrees with the emitter's if
// both sequences start 8-byte aligned.
#define ALIGN8 " .balignl 8,0x60000000\n"
// Reverses the four bytes of s into d. With s = 0x11223344 the rotate by 8 gives 0x22334411, the
// first insert makes the top byte 0x44, and the second makes the third byte 0x22: 0x44332211. The
// registers must differ, because s is still read after d has been written.
#define BSWAP(d, s) " rotlwi " d "," s ",8\n rlwimi " d "," s ",24,0,7\n rlwimi " d "," s ",24,16,23\n"
// Undoes one left rotation by r11. For a shift s of 0, 8, 16 or 24, the first rotation and these
// three add up to 4s, a multiple of 32. With s = 24 the three come to 72, which is 8 modulo 32,
// and 24 + 8 = 32. It holds for byte-multiple shifts, and r11 must still be the value used for the
// first rotation.
#define ROT3(d) " rotlw " d "," d ",11\n rotlw " d "," d ",11\n rotlw " d "," d ",11\n"
// Rounds a halfword address down to its word. The mask 31..29 wraps round and drops only the bit
// of value 2, which is enough because odd addresses have already branched away: 0x1006 becomes
// 0x1004. A wrapping mask also leaves a copy of the low word in the upper half of a 64-bit
// register, so the second rlwinm is needed to clear that half before r0 serves as an address.
#define HALF_ALIGNED " rlwinm 0,27,0,31,29\n rlwinm 0,0,0,0,31\n"
// Rounds a byte's address down to its word, 0x1007 to 0x1004. This mask does not wrap, so the
// upper half of the register is cleared by the same instruction. The byte forms use it without an
// alignment test, since a single byte cannot straddle two words.
#define WORD_ALIGNED " rlwinm 0,27,0,0,29\n"
// r11 := (address & 3) * 8, the left rotation that brings the addressed byte or halfword to the
// top of the loaded word. An address ending in 3 gives 24, one ending in 2 gives 16. It must come
// from r27, because r0 has already lost the low bits.
#define SHIFT " rlwinm 11,27,3,27,28\n"
// Sends odd addresses to the call-out, since the word reservation can cover a halfword only when
// it lies inside one word. The sync stands before the test, so both paths run after it.
#define TEST16 " sync\n andi. 0,27,1\n bne 0,9f+4\n"
// The same test for a 32-bit operand: lwarx and stwcx. need a multiple of 4, so either low bit set
// leaves for the call-out.
#define TEST32 " sync\n andi. 0,27,3\n bne 0,9f+4\n"
// One store of the unrolled eight. r3 is free for the value because the pass count has moved to
// CTR, and it holds the value already byte-reversed, so a plain stw does the work of stwbrx with a
// displacement. For a count of 13 the single-element loop first does 13 & 7 = 5, then 8 >> 3 = 1
// unrolled pass does the rest.
#define FAST_STOS(k) " stw 3," #k "(30)\n"
// One copied element of the unrolled eight. No byte swap is needed, as a load and store of the
// same order leave the bytes as they were. Each load is followed at once by its store, which lets
// overlapping regions replicate as they do in the x86 loop.
#define FAST_MOVS(k) " lwz 0," #k "(26)\n stw 0," #k "(27)\n"
// One store of the 64-byte pass, two elements at a time. r11 holds the reversed value in both
// halves: for EAX = 0xA1B2C3D4 that is 0xD4C3B2A1D4C3B2A1. A count of 21 on an aligned pointer
// makes 21 >> 4 = 1 such pass and leaves 21 & 15 = 5 elements to the loops at label 5.
#define DW_STOS(k) " std 11," #k "(30)\n"
// Two copied elements of the 64-byte pass, reached only when both pointers agree modulo 8.
// Distinct pointers are then at least 8 apart, so no store changes bytes that its own load should
// have seen first, and overlapping moves still match the element loop.
#define DW_MOVS(k) " ld 0," #k "(26)\n std 0," #k "(27)\n"

// X(name, little-endian code, exact string state, reservation forms, whole, assembly)
#define EMITTER_WORD_CASES(X)                                                                          \
    X(lods8Up, false, false, true, true,                                                               \
      " mtctr 25\n ori 26,24,0\n ori 31,30,0\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                          \
      "1: lbzx 26,0,31\n rlwimi 26,24,0,0,23\n addi 31,31,1\n bdnz 1b\n2: li 25,0")                       \
    X(lods16DownLittle, true, false, true, true,                                                       \
      " mtctr 25\n ori 31,30,0\n ori 26,24,0\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                          \
      "1: lhzx 26,0,31\n rlwimi 26,24,0,0,15\n addi 31,31,-2\n bdnz 1b\n2: li 25,0")                      \
    X(lods32Up, false, false, true, true,                                                              \
      " mtctr 25\n ori 31,30,0\n ori 26,24,0\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                          \
      "1: lwbrx 26,0,31\n addi 31,31,4\n bdnz 1b\n2: li 25,0")                                            \
    X(stos16Down, false, false, true, true,                                                            \
      " mtctr 25\n mr 30,31\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                                           \
      "1: sthbrx 24,0,30\n addi 30,30,-2\n bdnz 1b\n2: li 25,0")                                          \
    X(stos8UpLittle, true, false, true, true,                                                          \
      " mtctr 25\n mr 30,31\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                                           \
      "1: stbx 24,0,30\n addi 30,30,1\n bdnz 1b\n2: li 25,0")                                             \
    X(movs16Up, false, false, true, true,                                                              \
      " mtctr 25\n mr 26,30\n mr 27,31\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                                \
      "1: lhzx 0,0,26\n sthx 0,0,27\n addi 26,26,2\n addi 27,27,2\n bdnz 1b\n2: li 25,0")                 \
    X(movs8DownExact, false, true, true, true,                                                         \
      " mtctr 25\n mr 26,30\n mr 27,31\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                                \
      "1: mfctr 25\n ori 30,26,0\n ori 31,27,0\n lbzx 0,0,26\n stbx 0,0,27\n addi 26,26,-1\n"             \
      " addi 27,27,-1\n bdnz 1b\n2: li 25,0")                                                            \
    X(stos32DownExact, false, true, true, true,                                                        \
      " mtctr 25\n mr 30,31\n cmpwi 0,25,0\n beq 0,2f\n" ALIGN8                                           \
      "1: mfctr 25\n ori 31,30,0\n stwbrx 24,0,30\n addi 30,30,-4\n bdnz 1b\n2: li 25,0")                 \
    X(stos32DownFast, false, false, true, true,                                                        \
      " mr 30,31\n cmpwi 0,25,0\n beq 0,3f\n mr 3,25\n andi. 0,3,7\n beq 0,2f\n mtctr 0\n"                \
      "1: stwbrx 24,0,30\n addi 30,30,-4\n bdnz 1b\n subf. 3,0,3\n beq 0,3f\n"                            \
      "2: srwi 3,3,3\n mtctr 3\n" BSWAP("3", "24") ALIGN8                                               \
      "4:" FAST_STOS(0) FAST_STOS(-4) FAST_STOS(-8) FAST_STOS(-12) FAST_STOS(-16) FAST_STOS(-20)         \
      FAST_STOS(-24) FAST_STOS(-28) " addi 30,30,-32\n bdnz 4b\n3: li 25,0")                              \
    X(movs32UpFastLittle, true, false, true, true,                                                     \
      " mr 26,30\n mr 27,31\n cmpwi 0,25,0\n beq 0,3f\n mr 3,25\n"                                         \
      " xor 0,26,27\n andi. 0,0,7\n bne 0,5f\n andi. 0,27,3\n bne 0,5f\n andi. 0,27,4\n beq 0,6f\n"      \
      " lwz 11,0(26)\n stw 11,0(27)\n addi 26,26,4\n addi 27,27,4\n addi 3,3,-1\n cmpwi 0,3,0\n beq 0,3f\n" \
      "6: rlwinm. 0,3,28,4,31\n beq 0,5f\n mtctr 0\n" ALIGN8                                               \
      "7:" DW_MOVS(0) DW_MOVS(8) DW_MOVS(16) DW_MOVS(24) DW_MOVS(32) DW_MOVS(40) DW_MOVS(48) DW_MOVS(56)   \
      " addi 26,26,64\n addi 27,27,64\n bdnz 7b\n andi. 3,3,15\n beq 0,3f\n"                               \
      "5: andi. 0,3,7\n beq 0,2f\n mtctr 0\n"                                                              \
      "1: lwz 11,0(26)\n addi 26,26,4\n stw 11,0(27)\n addi 27,27,4\n bdnz 1b\n"                           \
      " subf. 3,0,3\n beq 0,3f\n2: srwi 3,3,3\n mtctr 3\n" ALIGN8                                         \
      "4:" FAST_MOVS(0) FAST_MOVS(4) FAST_MOVS(8) FAST_MOVS(12) FAST_MOVS(16) FAST_MOVS(20)              \
      FAST_MOVS(24) FAST_MOVS(28) " addi 26,26,32\n addi 27,27,32\n bdnz 4b\n3: li 25,0")                 \
    X(stos32UpFast, false, false, true, true,                                                          \
      " mr 30,31\n cmpwi 0,25,0\n beq 0,3f\n mr 3,25\n"                                                   \
      " andi. 0,30,3\n bne 0,5f\n andi. 0,30,4\n beq 0,6f\n"                                              \
      " stwbrx 24,0,30\n addi 30,30,4\n addi 3,3,-1\n cmpwi 0,3,0\n beq 0,3f\n"                           \
      "6: rlwinm. 0,3,28,4,31\n beq 0,5f\n mtctr 0\n" BSWAP("11", "24") " rldimi 11,11,32,0\n" ALIGN8     \
      "7:" DW_STOS(0) DW_STOS(8) DW_STOS(16) DW_STOS(24) DW_STOS(32) DW_STOS(40) DW_STOS(48) DW_STOS(56)   \
      " addi 30,30,64\n bdnz 7b\n andi. 3,3,15\n beq 0,3f\n"                                               \
      "5: andi. 0,3,7\n beq 0,2f\n mtctr 0\n"                                                              \
      "1: stwbrx 24,0,30\n addi 30,30,4\n bdnz 1b\n subf. 3,0,3\n beq 0,3f\n"                             \
      "2: srwi 3,3,3\n mtctr 3\n" BSWAP("3", "24") ALIGN8                                                   \
      "4:" FAST_STOS(0) FAST_STOS(4) FAST_STOS(8) FAST_STOS(12) FAST_STOS(16) FAST_STOS(20)              \
      FAST_STOS(24) FAST_STOS(28) " addi 30,30,32\n bdnz 4b\n3: li 25,0")                                  \
    X(compareExchange32, false, false, true, false,                                                    \
      TEST32 ALIGN8 "1: lwarx 11,0,27\n" BSWAP("3", "11") " cmpw 0,3,26\n mr 0,11\n bne 0,2f\n"            \
      BSWAP("0", "24") ALIGN8 "2: stwcx. 0,0,27\n bne 0,1b\n mr 25,3\n9:")                                 \
    X(compareExchange32Little, true, false, true, false,                                               \
      TEST32 ALIGN8 "1: lwarx 5,0,27\n" BSWAP("11", "5") BSWAP("3", "11") " cmpw 0,3,26\n mr 0,11\n"        \
      " bne 0,2f\n" BSWAP("0", "24") ALIGN8 "2:" BSWAP("5", "0") " stwcx. 5,0,27\n bne 0,1b\n mr 25,3\n9:") \
    X(exchange32Little, true, false, true, false,                                                      \
      TEST32 BSWAP("0", "24") "1: lwarx 3,0,27\n" BSWAP("11", "3") BSWAP("3", "0")                         \
      " stwcx. 3,0,27\n bne 0,1b\n" BSWAP("25", "11") "9:")                                               \
    X(subtract32, false, false, true, false,                                                           \
      TEST32 "1: lwarx 11,0,27\n" BSWAP("3", "11") " subf 11,24,3\n" BSWAP("0", "11")                      \
      " stwcx. 0,0,27\n bne 0,1b\n mr 25,3\n9:")                                                          \
    X(compareExchange8, false, false, true, true,                                                      \
      " sync\n" WORD_ALIGNED SHIFT " clrlwi 9,26,24\n1: lwarx 3,0,0\n mr 8,3\n rotlw 5,3,11\n"             \
      BSWAP("3", "5") " rlwinm 6,3,0,0,23\n clrlwi 7,3,24\n cmplw 0,7,9\n bne 0,2f\n clrlwi 5,24,24\n"     \
      " or 6,6,5\n" BSWAP("8", "6") ROT3("8") "2: stwcx. 8,0,0\n bne 0,1b\n mr 25,7\n sync")                \
    X(exchange16, false, false, true, false,                                                           \
      TEST16 HALF_ALIGNED SHIFT " andi. 5,24,0xffff\n" BSWAP("3", "5")                                    \
      "1: lwarx 25,0,0\n rlwnm 5,25,11,16,31\n or 5,5,3\n" ROT3("5") " stwcx. 5,0,0\n bne 0,1b\n"           \
      " addi 11,11,16\n rlwnm 11,25,11,16,31\n rlwinm 25,11,8,16,23\n rlwimi 25,11,24,24,31\n9:")         \
    X(exchange8Little, true, false, true, true,                                                        \
      " sync\n" WORD_ALIGNED SHIFT " rlwinm 3,24,24,0,7\n1: lwarx 6,0,0\n" BSWAP("25", "6")                \
      " rlwnm 5,25,11,8,31\n or 5,5,3\n" ROT3("5") BSWAP("6", "5") " stwcx. 6,0,0\n bne 0,1b\n"             \
      " addi 11,11,8\n rlwnm 25,25,11,24,31\n sync")                                                      \
    X(add16, false, false, true, false,                                                                \
      TEST16 HALF_ALIGNED "1:" SHIFT " lwarx 8,0,0\n rotlw 8,8,11\n" BSWAP("5", "8")                       \
      " rlwinm 6,5,0,0,15\n clrlwi 5,5,16\n clrlwi 9,24,16\n add 3,5,9\n clrlwi 3,3,16\n or 6,6,3\n"       \
      " rotlw 6,6,11\n" BSWAP("7", "6") " stwcx. 7,0,0\n bne 0,1b\n mr 25,5\n9:")                          \
    X(not8, false, false, true, true,                                                                  \
      " sync\n" WORD_ALIGNED "1:" SHIFT " lwarx 8,0,0\n addi 11,11,8\n rotlw 5,8,11\n rlwinm 6,5,0,0,23\n"  \
      " clrlwi 5,5,24\n nor 3,5,5\n clrlwi 3,3,24\n or 6,6,3\n rotlw 7,6,11\n rotlw 7,7,11\n"              \
      " rotlw 7,7,11\n stwcx. 7,0,0\n bne 0,1b\n mr 25,5\n sync")                                          \
    X(bitSet32, false, false, true, false,                                                             \
      TEST32 BSWAP("11", "24") "1: lwarx 3,0,27\n or 5,3,11\n stwcx. 5,0,27\n bne 0,1b\n" BSWAP("25", "3") "9:") \
    X(bitReset32, false, false, true, false,                                                           \
      TEST32 BSWAP("11", "24") "1: lwarx 3,0,27\n nor 6,11,11\n and 5,3,6\n stwcx. 5,0,27\n bne 0,1b\n"   \
      BSWAP("25", "3") "9:")                                                                             \
    X(bitComplement32, false, false, true, false,                                                      \
      TEST32 BSWAP("11", "24") " nor 7,11,11\n1: lwarx 3,0,27\n and 5,3,11\n or 5,5,7\n nor 5,5,5\n"      \
      " and 6,3,7\n or 6,6,5\n stwcx. 6,0,27\n bne 0,1b\n" BSWAP("25", "3") "9:")                          \
    X(bitSet16, false, false, true, false,                                                             \
      TEST16 HALF_ALIGNED SHIFT BSWAP("8", "24") " rotlw 8,8,11\n1: lwarx 3,0,0\n or 5,3,8\n"             \
      " stwcx. 5,0,0\n bne 0,1b\n rotlw 3,3,11\n" BSWAP("5", "3") " clrlwi 5,5,16\n mr 25,5\n9:")          \
    X(bitReset16, false, false, true, false,                                                           \
      TEST16 HALF_ALIGNED SHIFT BSWAP("8", "24") " rotlw 8,8,11\n nor 9,8,8\n1: lwarx 3,0,0\n"            \
      " and 5,3,9\n stwcx. 5,0,0\n bne 0,1b\n rotlw 3,3,11\n" BSWAP("5", "3") " clrlwi 5,5,16\n mr 25,5\n9:") \
    X(bitComplement16, false, false, true, false,                                                      \
      TEST16 HALF_ALIGNED SHIFT BSWAP("8", "24") " rotlw 8,8,11\n1: lwarx 3,0,0\n and 6,3,8\n"           \
      " nor 7,8,8\n or 6,6,7\n and 5,3,7\n nor 6,6,6\n or 5,5,6\n stwcx. 5,0,0\n bne 0,1b\n"               \
      " rotlw 3,3,11\n" BSWAP("5", "3") " clrlwi 5,5,16\n mr 25,5\n9:")                                    \
    X(descriptorLookup, false, false, true, false,                                                     \
      " b 9f+16\n srwi 3,24,3\n srwi 5,24,2\n andi. 5,5,1\n cmplwi 0,5,1\n beq 0,1f\n cmplwi 0,3,31\n bgt 0,9f+4\n" \
      " mr 6,28\n b 2f\n1: mr 6,29\n2: mulli 3,3,16\n add 6,6,3\n li 11,12\n lwbrx 9,11,6\n"               \
      " srwi 14,9,4\n andi. 14,14,1\n cmplwi 0,14,0\n beq 0,3f\n li 14,0x1000\n b 4f\n3: li 14,1\n"        \
      "4: addi 6,6,4\n lwbrx 7,0,6\n addi 6,6,4\n lwbrx 8,0,6\n clrlwi 8,8,12\n mullw 8,8,14\n addi 14,14,-1\n add 8,8,14\n andi. 9,9,1\n"              \
      " mr 25,7\n mr 26,8\n mr 27,9\n9:")                                                                  \
    X(descriptorLookupLittle, true, false, true, false,                                                \
      " b 9f+16\n srwi 3,24,3\n srwi 5,24,2\n andi. 5,5,1\n cmplwi 0,5,1\n beq 0,1f\n cmplwi 0,3,31\n bgt 0,9f+4\n" \
      " mr 6,28\n b 2f\n1: mr 6,29\n2: mulli 3,3,16\n add 6,6,3\n lwz 9,12(6)\n"                            \
      " srwi 14,9,4\n andi. 14,14,1\n cmplwi 0,14,0\n beq 0,3f\n li 14,0x1000\n b 4f\n3: li 14,1\n"        \
      "4: addi 6,6,4\n lwzx 7,0,6\n addi 6,6,4\n lwzx 8,0,6\n clrlwi 8,8,12\n mullw 8,8,14\n addi 14,14,-1\n add 8,8,14\n andi. 9,9,1\n"                \
      " mr 25,7\n mr 26,8\n mr 27,9\n9:")                                                                  \
    X(arithNot, false, false, true, true, " nor 3,4,4")                                                  \
    X(arithNegate, false, false, true, true, " neg 3,4")                                                 \
    X(arithAdd, false, false, true, true, " add 3,4,5")                                                  \
    X(arithSubtract, false, false, true, true, " subf 3,5,4")                                            \
    X(arithAnd, false, false, true, true, " and 3,4,5")                                                  \
    X(arithOr, false, false, true, true, " or 3,4,5")                                                    \
    X(arithXor, false, false, true, true, " xor 3,4,5")                                                  \
    X(gdtJoin, false, false, true, true, " mr 0,6\n rldimi 0,5,32,0\n mr 7,0")                           \
    X(ldtJoinLittle, true, false, true, true, " mr 0,5\n rldimi 0,6,32,0\n mr 7,0")

// Turns a row into its assembled words and ignores the flags, which CASE_ROW picks up later from
// the same list. Because both expansions read one list, the oracle symbols and the table of cases
// cannot drift apart.
#define DECLARE_ORACLE(name, le, exact, reserve, whole, text) ALIGNED_ORACLE(x86Words_##name, text);
EMITTER_WORD_CASES(DECLARE_ORACLE)

using E = ExpressionType;
// Plants one case. The context is passed for the table joins, which go through an IR node; the
// other plants call the back end directly and leave it unused.
typedef std::function<void(BackEnd&, IRContext&)> Plant;

// Plants a table-pointer join by building its IR node by hand: operands in r5 and r6, result in
// r7. The distinct registers show which operand lands in which half. The global table's join puts
// r5 in the upper 32 bits and r6 in the lower, the local table's join does the reverse, so swapped
// operands would change the words.
void joinTable(IRContext& context, E type)
{
    AbstractOperation* node = context.createNode(type);
    node->targetRegisters[0] = 5;
    node->targetRegisters[1] = 6;
    // The casts are unchecked, so the type passed in must be one whose node really is a
    // ShapedExpression. Fixing the target to r7 makes the closing move predictable; the oracle
    // ends in mr 7,0.
    static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 7;
    node->generate();
}

// Operands: results R 25; address 27; value 24; comparand 26. Strings keep x86 homes.
const std::pair<const char*, Plant> kPlants[] = {
    {"lods8Up", [](BackEnd& b, IRContext&) { b.lods8(25, 31, 26, 25, 30, 24, false); }},
    {"lods16DownLittle", [](BackEnd& b, IRContext&) { b.lods16(25, 31, 26, 25, 30, 24, true); }},
    {"lods32Up", [](BackEnd& b, IRContext&) { b.lods32(25, 31, 26, 25, 30, 24, false); }},
    {"stos16Down", [](BackEnd& b, IRContext&) { b.stos16(25, 30, 25, 31, 24, true); }},
    {"stos8UpLittle", [](BackEnd& b, IRContext&) { b.stos8(25, 30, 25, 31, 24, false); }},
    {"movs16Up", [](BackEnd& b, IRContext&) { b.movs16(25, 26, 27, 25, 30, 31, false); }},
    {"movs8DownExact", [](BackEnd& b, IRContext&) { b.movs8(25, 26, 27, 25, 30, 31, true); }},
    {"stos32DownExact", [](BackEnd& b, IRContext&) { b.stos32(25, 30, 25, 31, 24, true); }},
    {"stos32DownFast", [](BackEnd& b, IRContext&) { b.stos32(25, 30, 25, 31, 24, true); }},
    {"movs32UpFastLittle", [](BackEnd& b, IRContext&) { b.movs32(25, 26, 27, 25, 30, 31, false); }},
    {"stos32UpFast", [](BackEnd& b, IRContext&) { b.stos32(25, 30, 25, 31, 24, false); }},
    {"compareExchange32", [](BackEnd& b, IRContext&) { b.S_AtomicCmpxchgRRRR(25, 27, 24, 26, 2); }},
    {"compareExchange32Little", [](BackEnd& b, IRContext&) { b.S_AtomicCmpxchgRRRR(25, 27, 24, 26, 2); }},
    {"exchange32Little", [](BackEnd& b, IRContext&) { b.S_AtomicXchgRRR(25, 27, 24, 2); }},
    {"subtract32", [](BackEnd& b, IRContext&) { b.plantAtomicArith(25, 27, 24, 2, BackEnd::kAtomicSubtract); }},
    {"compareExchange8", [](BackEnd& b, IRContext&) { b.S_AtomicCmpxchgRRRR(25, 27, 24, 26, 0); }},
    {"exchange16", [](BackEnd& b, IRContext&) { b.S_AtomicXchgRRR(25, 27, 24, 1); }},
    {"exchange8Little", [](BackEnd& b, IRContext&) { b.S_AtomicXchgRRR(25, 27, 24, 0); }},
    {"add16", [](BackEnd& b, IRContext&) { b.plantAtomicArith(25, 27, 24, 1, BackEnd::kAtomicAdd); }},
    {"not8", [](BackEnd& b, IRContext&) { b.plantAtomicArith(25, 27, kNoRegister, 0, BackEnd::kAtomicNot); }},
    {"bitSet32", [](BackEnd& b, IRContext&) { b.S_AtomicBitTestAndSet(25, 27, 24); }},
    {"bitReset32", [](BackEnd& b, IRContext&) { b.S_AtomicBitTestAndReset(25, 27, 24); }},
    {"bitComplement32", [](BackEnd& b, IRContext&) { b.S_AtomicBitTestAndComplement(25, 27, 24); }},
    {"bitSet16", [](BackEnd& b, IRContext&) { b.S_AtomicBitTestAndSet16(25, 27, 24); }},
    {"bitReset16", [](BackEnd& b, IRContext&) { b.S_AtomicBitTestAndReset16(25, 27, 24); }},
    {"bitComplement16", [](BackEnd& b, IRContext&) { b.S_AtomicBitTestAndComplement16(25, 27, 24); }},
    {"descriptorLookup", [](BackEnd& b, IRContext&) { b.plantX86TableSequence(25, 26, 27, 28, 29, 24, REG_DS); }},
    {"descriptorLookupLittle", [](BackEnd& b, IRContext&) { b.plantX86TableSequence(25, 26, 27, 28, 29, 24, REG_DS); }},
    {"arithNot", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicNot); }},
    {"arithNegate", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicNegate); }},
    {"arithAdd", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicAdd); }},
    {"arithSubtract", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicSubtract); }},
    {"arithAnd", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicAnd); }},
    {"arithOr", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicOr); }},
    {"arithXor", [](BackEnd& b, IRContext&) { b.plantArithOperation(3, 4, 5, BackEnd::kAtomicXor); }},
    {"gdtJoin", [](BackEnd&, IRContext& c) { joinTable(c, E::GlobalDescriptorTable); }},
    {"ldtJoinLittle", [](BackEnd&, IRContext& c) { joinTable(c, E::LocalDescriptorTable); }},
};

// One row of the comparison. CASE_ROW fills it by position, so the order of the fields here has to
// stay the order written there.
struct WordCase {
    const char* name;
    // The first three are loaded into the global settings before planting. With whole set, the
    // emitted words must equal the oracle to the last one; without it the oracle is only a prefix,
    // and the words that follow it go uncompared.
    bool littleEndian, exactStrings, reservations, whole;
    // A half-open range: the End label stands just after the last assembled word, so the length
    // comes from the two symbols and needs no count in the list.
    const uint32_t* oracle;
    const uint32_t* oracleEnd;
};

// Pastes the same symbol names that ALIGNED_ORACLE defined, and keeps the case name as a string so
// that the test can check it against the entry in kPlants.
#define CASE_ROW(name, le, exact, reserve, whole, text) {#name, le, exact, reserve, whole, x86Words_##name, x86Words_##name##End},
const WordCase kCases[] = {EMITTER_WORD_CASES(CASE_ROW)};

// Compares emitted words without running them. The tests write the byte order and the translation
// settings straight into globals, so TearDown has to put the defaults back for whatever runs next.
class X86EmitterWordsTest : public IRGenerationFixture {
protected:
    // Plants each locked form at each size it has, under default settings, and searches the words
    // for a reservation pair. It looks for the two opcodes rather than an exact sequence, so it
    // also covers forms and sizes with no row in the word table, and changes in register choice or
    // scheduling do not disturb it.
    void expectEveryLockedFormReserves(bool little)
    {
        typedef std::function<void(BackEnd&, uint32_t)> Form;
        // The forms share one signature so that a single loop can drive them. NOT and NEG have no
        // second operand and pass kNoRegister. The first letter of a name matters: the loop below
        // uses it to recognise the bit tests.
        const std::pair<const char*, Form> forms[] = {
            {"cmpxchg", [](BackEnd& b, uint32_t size) { b.S_AtomicCmpxchgRRRR(25, 27, 24, 26, size); }},
            {"xchg", [](BackEnd& b, uint32_t size) { b.S_AtomicXchgRRR(25, 27, 24, size); }},
            {"not", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, kNoRegister, size, BackEnd::kAtomicNot); }},
            {"neg", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, kNoRegister, size, BackEnd::kAtomicNegate); }},
            {"add", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, 24, size, BackEnd::kAtomicAdd); }},
            {"sub", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, 24, size, BackEnd::kAtomicSubtract); }},
            {"and", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, 24, size, BackEnd::kAtomicAnd); }},
            {"or", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, 24, size, BackEnd::kAtomicOr); }},
            {"xor", [](BackEnd& b, uint32_t size) { b.plantAtomicArith(25, 27, 24, size, BackEnd::kAtomicXor); }},
            // The bit tests have word and doubleword forms only (a byte has none in x86).
            {"bts", [](BackEnd& b, uint32_t size) {
                 // Size 1 picks the halfword form and anything else the 32-bit one. Size 0 would
                 // therefore plant the 32-bit form too, which is why the loop skips it.
                 size == 1 ? b.S_AtomicBitTestAndSet16(25, 27, 24) : b.S_AtomicBitTestAndSet(25, 27, 24);
             }},
            {"btr", [](BackEnd& b, uint32_t size) {
                 size == 1 ? b.S_AtomicBitTestAndReset16(25, 27, 24) : b.S_AtomicBitTestAndReset(25, 27, 24);
             }},
            {"btc", [](BackEnd& b, uint32_t size) {
                 size == 1 ? b.S_AtomicBitTestAndComplement16(25, 27, 24)
                           : b.S_AtomicBitTestAndComplement(25, 27, 24);
             }},
        };
        // Keeps the primary opcode (top six bits) and the ten-bit extended opcode, and drops the
        // register fields and the lowest bit. The match then holds whatever scratch registers the
        // allocator chose.
        const uint32_t kPrimaryMask = 0xFC0007FEu;
        // Both are primary opcode 31, with extended opcodes 20 and 150: 0x7C000028 for lwarx and
        // 0x7C00012C for stwcx. before its record bit.
        const uint32_t kLwarx = 31u << 26 | 20u << 1, kStwcx = 31u << 26 | 150u << 1;
        for (const auto& form : forms)
            for (uint32_t size : {0u, 1u, 2u}) {
                // A new form whose name begins with b would lose its byte size here as well.
                if (size == 0 && form.first[0] == 'b')
                    continue;
                // Set again for every form, ahead of the planting, because the emitters choose
                // their sequences from these globals.
                codeGenerationLittleEndian = little;
                ::translationSettings = TranslationSettings();
                // The helper is about the setting being off. If the default ever became 1, the
                // search below would pass without showing anything about a one-thread process, so
                // it stops here instead.
                ASSERT_EQ(::translationSettings.preciseAtomics, 0);
                m().reset();
                // Binding must follow the reset and precede the planting: it keeps r24 to r27,
                // which the forms name as operands, from being handed out as scratch.
                m().bindSubjectHomes();
                // Called to discard what was planted earlier, so that the next call returns this
                // form's words alone. Without it a reservation left by the previous form could
                // satisfy the search.
                planted();
                form.second(backEnd_, size);
                backEnd_.S_link();
                // Both flags gather over the whole sequence, since the two instructions stand in
                // different words.
                bool reserves = false, stores = false;
                // Little-endian code is planted in that order outside its switch regions.
                for (uint32_t plantedWord : planted())
                    for (uint32_t word : {plantedWord, __builtin_bswap32(plantedWord)}) {
                        reserves |= (word & kPrimaryMask) == kLwarx;
                        // The mask leaves out the record bit, so it is tested apart: the
                        // store-conditional is encoded with that bit set, 0x7C00012D with its
                        // register fields zero.
                        stores |= (word & kPrimaryMask) == kStwcx && (word & 1) != 0;
                    }
                // Shows that both instructions are present, not that they are paired or in order;
                // the exact order is the business of the word table and the run tests.
                EXPECT_TRUE(reserves && stores) << form.first << " size " << size << (little ? " little" : "");
            }
    }
    void TearDown() override
    {
        // The flag is process-wide, and a failed ASSERT can leave a test early with it set, so it
        // is cleared here and not at the end of each test.
        codeGenerationLittleEndian = 0;
        ::translationSettings = TranslationSettings();
        IRGenerationFixture::TearDown();
    }
};

// Walks kCases and kPlants in step: takes the row's flags, plants the entry with the same index,
// and compares the words with the assembler's. A new case needs an entry at the same position in
// both tables.
TEST_F(X86EmitterWordsTest, EveryCaseMatchesTheAssembler)
{
    // The tables are separate and paired by index only. This check keeps the loop inside kPlants,
    // and the name check below catches entries that are out of order.
    ASSERT_EQ(sizeof kCases / sizeof kCases[0], sizeof kPlants / sizeof kPlants[0]);
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const WordCase& c = kCases[i];
        ASSERT_STREQ(c.name, kPlants[i].first);
        codeGenerationLittleEndian = c.littleEndian;
        ::translationSettings = TranslationSettings();
        ::translationSettings.preciseStringOps = c.exactStrings;
        ::translationSettings.preciseAtomics = c.reservations;
        m().reset();
        m().bindSubjectHomes();
        // Gives the code the same starting alignment as the oracle, which is assembled at an
        // 8-byte boundary. Starting four bytes off, the emitter would pad where the oracle does
        // not, and the sequences would differ by a nop. The call to planted() that follows drops
        // any padding word planted here, so the comparison begins at the case's first word.
        backEnd_.plantAlignTo8();
        planted();
        kPlants[i].second(backEnd_, *context_);
        backEnd_.S_link();
        const std::vector<uint32_t> words = planted();
        const std::vector<uint32_t> oracle(c.oracle, c.oracleEnd);
        // Has to stop the test rather than just report: the prefix comparison below builds an
        // iterator at words.begin() + oracle.size(), which is valid only if that many words exist.
        ASSERT_LE(oracle.size(), words.size()) << c.name;
        if (c.whole)
            EXPECT_EQ(oracle, words) << c.name;
        else
            EXPECT_EQ(oracle, std::vector<uint32_t>(words.begin(), words.begin() + oracle.size())) << c.name;
    }
}

// A process with one thread may share the memory with another process: every locked form
// reserves (lwarx and stwcx.) though no second thread ever raised the precise setting.
TEST_F(X86EmitterWordsTest, EveryLockedFormReservesInAOneThreadProcess)
{
    expectEveryLockedFormReserves(false);
}

// Little-endian forms have sequences of their own, with byte swaps between the reservation and the
// store, so passing in the other order says nothing about them.
TEST_F(X86EmitterWordsTest, EveryLittleEndianLockedFormReservesInAOneThreadProcess)
{
    expectEveryLockedFormReserves(true);
}

// The misaligned path: before the call-out the block loads the operand's first byte, reserves
// and stores back its word and, across a page, the next page's first word (a fault there is
// the block's own, before anything is written), and the call keeps r20, which carries the
// call's target.
TEST_F(X86EmitterWordsTest, TheCallOutTouchesTheOperandFirstAndKeepsR20)
{
    typedef PpcInstructions P;
    // Bytes are left out because they have no misaligned path. The add stands for the other forms.
    for (uint32_t size : {1u, 2u}) {
        ::translationSettings = TranslationSettings();
        m().reset();
        m().bindSubjectHomes();
        planted();
        backEnd_.plantAtomicArith(25, 27, 24, size, BackEnd::kAtomicAdd);
        backEnd_.S_link();
        const std::vector<uint32_t> words = planted();
        // Index of the first match, or words.size() if there is none. Since the call is asserted
        // to lie inside the sequence, a check that something comes before the call also proves
        // that it was planted at all.
        const auto at = [&](uint32_t word) {
            return std::find(words.begin(), words.end(), word) - words.begin();
        };
        // The first call through the link register marks the moment the helper takes over. The
        // order checks below are measured against it.
        const ptrdiff_t call = at(P::blrl());
        ASSERT_LT(call, ptrdiff_t(words.size())) << size;
        // r11 := the word holding the operand's first byte, the first address to be reserved.
        const ptrdiff_t firstWord = at(P::rlwinm(Gpr(11), Gpr(27), 0, 0, 29));
        // r11 := the address of the operand's last byte, +1 for a halfword and +3 for a word. A
        // 32-bit operand at 0x1FFE ends at 0x2001, so this is how the block learns that it reaches
        // the next page.
        const ptrdiff_t lastByte = at(P::addi(Gpr(11), Gpr(27), int32_t(1u << size) - 1));
        // The store-conditional through r11 belongs to the touch. The aligned paths in the word
        // table store through r27 or r0, so they are not mistaken for it.
        const ptrdiff_t touch = at(P::stwcxDot(Gpr(0), Gpr(0), Gpr(11)));
        // The plain load uses r27 itself, before the address is rounded down, so the operand's own
        // first byte is the first thing accessed.
        EXPECT_LT(at(P::lbzx(Gpr(0), Gpr(0), Gpr(27))), firstWord) << size;
        EXPECT_LT(firstWord, lastByte) << size;
        EXPECT_LT(touch, call) << size;
        // The reservation must stand directly before the store and load the same r0. The word then
        // gets back exactly what was read from it: the touch asks for write access and leaves the
        // contents alone.
        EXPECT_EQ(P::lwarx(Gpr(0), Gpr(0), Gpr(11)), words[touch - 1]) << size;
        EXPECT_LT(lastByte, call) << size;
        // Offset 168 is the last doubleword of the 176-byte frame that the call-out releases. The
        // save must come before the call, as r20 is overwritten with the call's target.
        EXPECT_LT(at(P::std_(Gpr(20), 168, Gpr(1))), call) << size;
        // The search starts at the call, so a reload planted earlier does not count.
        const auto reload = std::find(words.begin() + call, words.end(), P::ld(Gpr(20), 168, Gpr(1)));
        EXPECT_NE(reload, words.end()) << size;
    }
}

// The call-out's own words end every tested form: the misaligned path rejoins before the
// closing sync, and the result comes from the call's cell.
TEST_F(X86EmitterWordsTest, TestedFormsEndWithTheCallOutAndTheClosingSync)
{
    // The reservation forms, as a second subject thread asks for them.
    ::translationSettings.preciseAtomics = 1;
    m().reset();
    m().bindSubjectHomes();
    planted();
    // A 32-bit exchange tests its address and so has a call-out. Its result register is r25, which
    // the last check expects to be loaded from the frame.
    backEnd_.S_AtomicXchgRRR(25, 27, 24, 2);
    backEnd_.S_link();
    const std::vector<uint32_t> words = planted();
    typedef PpcInstructions P;
    // The checks count back from the end, because the words before these include the helper's
    // address and are not fixed. With the sync last, the aligned path and the call-out both pass
    // through it.
    EXPECT_EQ(P::sync(), words.back());
    EXPECT_EQ(P::addi(Gpr(1), Gpr(1), 176), words[words.size() - 2]);
    // The result is read at offset 48 from r1, so this load has to come before the addi that
    // releases the frame; afterwards the same offset would name another place.
    EXPECT_EQ(P::lwz(Gpr(25), 48, Gpr(1)), words[words.size() - 3]);
}

} // namespace
