// The words every node class plants, against the cross assembler: registers, immediates at
// their edges, size codes, value types, both byte orders, the memory base, both branch bools.
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "../codeGeneratorCore/CodeGenCoreTestSupport.h"

#include "codeGenerator/Tppc/BranchNodes.h"
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"

namespace {

using E = ExpressionType;

// How memory accesses are planted: byte-reversing or little-endian, memory-consistency mode 3,
// and whether generated code can run little-endian (then there is no base register).
enum Mode { kReversing, kLittleEndian, kReversingBase, kReversingProbeSet };
// What the row asks of the node: its generate, or its group-block branch with the bool, or
// that branch's compare over all 64 bits (a loop counter proved clean on the way back).
enum Call { kGenerate, kBranchFalse, kBranchTrue, kWideFalse, kWideTrue };

// X(name, type, size, value type, D, A, B, C, I0, I1, I2, mode, call, assembly)
#define NODE_WORD_CASES(X)                                                                                  \
    X(add, Add, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "add 3,4,5")                               \
    X(addEdges, Add, 2, 2, 31, 14, 31, 0, 0, 0, 0, kReversing, kGenerate, "add 31,14,31")                    \
    X(addImm12345678, AddImm, 2, 2, 3, 4, 0, 0, 0x12345678, 0, 0, kReversing, kGenerate,                     \
      "addi 3,4,0x5678\n addis 3,3,0x1234")                                                                   \
    X(addImm8000, AddImm, 2, 2, 3, 4, 0, 0, 0x8000, 0, 0, kReversing, kGenerate, "addi 3,4,-0x8000\n addis 3,3,1") \
    X(addImm10000Same, AddImm, 2, 2, 4, 4, 0, 0, 0x10000, 0, 0, kReversing, kGenerate, "addis 4,4,1")         \
    X(addImmFFFF8000, AddImm, 2, 2, 3, 4, 0, 0, 0xFFFF8000, 0, 0, kReversing, kGenerate, "addi 3,4,-0x8000")  \
    X(addImm7FFF, AddImm, 2, 2, 3, 4, 0, 0, 32767, 0, 0, kReversing, kGenerate, "addi 3,4,32767")             \
    X(addImm80000000, AddImm, 2, 2, 3, 4, 0, 0, 0x80000000, 0, 0, kReversing, kGenerate,                     \
      "addi 3,4,0\n addis 3,3,-32768")                                                                        \
    X(addImm80000000Same, AddImm, 2, 2, 4, 4, 0, 0, 0x80000000, 0, 0, kReversing, kGenerate, "addis 4,4,-32768") \
    X(sub, Subtract, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "subf 3,5,4")                        \
    X(mul, Multiply, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "mullw 3,4,5")                       \
    X(mulImmSmall, MultiplyImm, 2, 2, 3, 4, 0, 0, 0xFFFFFFFB, 0, 0, kReversing, kGenerate, "mulli 3,4,-5")   \
    X(mulImm10000, MultiplyImm, 2, 2, 3, 4, 0, 0, 0x10000, 0, 0, kReversing, kGenerate,                      \
      "lis 0,1\n ori 0,0,0\n mullw 3,4,0")                                                                    \
    X(andReg, And, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "and 3,4,5")                            \
    X(andImmFF, AndImm, 2, 2, 3, 4, 0, 0, 0xFF, 0, 0, kReversing, kGenerate, "rldicl 3,4,0,56")              \
    X(andImmFF00, AndImm, 2, 2, 3, 4, 0, 0, 0xFF00, 0, 0, kReversing, kGenerate, "andi. 3,4,0xff00")         \
    X(andImm00FFFF00, AndImm, 2, 2, 3, 4, 0, 0, 0x00FFFF00, 0, 0, kReversing, kGenerate,                     \
      "lis 0,0xff\n ori 0,0,0xff00\n and 3,4,0")                                                              \
    X(andImmFFFFFFFE, AndImm, 2, 2, 3, 4, 0, 0, 0xFFFFFFFE, 0, 0, kReversing, kGenerate, "rldicr 3,4,0,62")  \
    X(andImmZero, AndImm, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "rldicr 3,4,0,31")              \
    X(andImmAllOnes, AndImm, 2, 2, 3, 4, 0, 0, 0xFFFFFFFF, 0, 0, kReversing, kGenerate, "rldicr 3,4,0,63")   \
    X(andImm7FFFFFFF, AndImm, 2, 2, 3, 4, 0, 0, 0x7FFFFFFF, 0, 0, kReversing, kGenerate, "rldicl 3,4,0,33")  \
    X(andImm00FF0000, AndImm, 2, 2, 3, 4, 0, 0, 0x00FF0000, 0, 0, kReversing, kGenerate, "andis. 3,4,0xff")  \
    X(logicalAnd, LogicalAnd, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "and 3,4,5")                \
    X(orReg, Or, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "or 3,4,5")                               \
    X(orImmFFFF8000, OrImm, 2, 2, 3, 4, 0, 0, 0xFFFF8000, 0, 0, kReversing, kGenerate,                       \
      "ori 3,4,0x8000\n oris 3,3,0xffff")                                                                     \
    X(orImm80000000, OrImm, 2, 2, 3, 4, 0, 0, 0x80000000, 0, 0, kReversing, kGenerate, "oris 3,4,0x8000")   \
    X(orImmFFFF, OrImm, 2, 2, 3, 4, 0, 0, 0xFFFF, 0, 0, kReversing, kGenerate, "ori 3,4,0xffff")             \
    X(logicalOr, LogicalOr, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "or 3,4,5")                   \
    X(xorReg, Xor, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "xor 3,4,5")                            \
    X(xorImm12345678, XorImm, 2, 2, 3, 4, 0, 0, 0x12345678, 0, 0, kReversing, kGenerate,                     \
      "xori 3,4,0x5678\n xoris 3,3,0x1234")                                                                   \
    X(xorImm10000, XorImm, 2, 2, 3, 4, 0, 0, 0x10000, 0, 0, kReversing, kGenerate, "xoris 3,4,1")            \
    X(notReg, Not, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "nor 3,4,4")                            \
    X(logicalNot, LogicalNot, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "xori 3,4,1")               \
    X(negate, Negate, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "neg 3,4")                           \
    X(shl, ShiftLeft, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "slw 3,4,5")                         \
    X(shlImm0, ShiftLeftImm, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "rlwinm 3,4,0,0,31")          \
    X(shlImm31, ShiftLeftImm, 2, 2, 3, 4, 0, 0, 31, 0, 0, kReversing, kGenerate, "rlwinm 3,4,31,0,0")        \
    X(shlImm32, ShiftLeftImm, 2, 2, 3, 4, 0, 0, 32, 0, 0, kReversing, kGenerate, "rlwinm 3,4,0,0,31")        \
    X(shlImm33, ShiftLeftImm, 2, 2, 3, 4, 0, 0, 33, 0, 0, kReversing, kGenerate, "rlwinm 3,4,1,0,30")        \
    X(shrUnsigned, ShiftRight, 2, 1, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "srw 3,4,5")                \
    X(shrSigned, ShiftRight, 2, 0, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "sraw 3,4,5")                 \
    X(shrUnsignedImm0, ShiftRightImm, 2, 1, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "rlwinm 3,4,0,0,31") \
    X(shrUnsignedImm5, ShiftRightImm, 2, 1, 3, 4, 0, 0, 5, 0, 0, kReversing, kGenerate, "rlwinm 3,4,27,5,31") \
    X(shrUnsignedImm63, ShiftRightImm, 2, 1, 3, 4, 0, 0, 63, 0, 0, kReversing, kGenerate, "rlwinm 3,4,1,31,31") \
    X(shrSignedImm31, ShiftRightImm, 2, 0, 3, 4, 0, 0, 31, 0, 0, kReversing, kGenerate, "srawi 3,4,31")      \
    X(shrSignedImm33, ShiftRightImm, 2, 0, 3, 4, 0, 0, 33, 0, 0, kReversing, kGenerate, "srawi 3,4,1")       \
    X(rotl, RotateLeft, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "rlwnm 3,4,5,0,31")                \
    X(rotlImm40, RotateLeftImm, 2, 2, 3, 4, 0, 0, 40, 0, 0, kReversing, kGenerate, "rlwinm 3,4,8,0,31")      \
    X(insertDistinct, BitFieldInsert, 2, 1, 3, 4, 5, 0, 40, 0, 23, kReversing, kGenerate,                   \
      "mr 3,4\n rlwimi 3,5,8,0,23")                                                                           \
    X(insertIntoA, BitFieldInsert, 2, 1, 4, 4, 5, 0, 8, 0, 23, kReversing, kGenerate, "rlwimi 4,5,8,0,23")   \
    X(insertIntoB, BitFieldInsert, 2, 1, 5, 4, 5, 0, 8, 0, 23, kReversing, kGenerate,                       \
      "mr 0,5\n mr 5,4\n rlwimi 5,0,8,0,23")                                                                  \
    X(insertAll, BitFieldInsert, 2, 1, 4, 4, 4, 0, 8, 16, 31, kReversing, kGenerate,                       \
      "mr 0,4\n rlwimi 4,0,8,16,31")                                                                          \
    X(constantSmall, Constant, 2, 2, 3, 0, 0, 0, 5, 0, 0, kReversing, kGenerate, "li 3,5")                   \
    X(constantWide, Constant, 2, 2, 3, 0, 0, 0, 0x12345678, 0, 0, kReversing, kGenerate,                     \
      "lis 3,0x1234\n ori 3,3,0x5678")                                                                        \
    X(constantHigh, Constant, 2, 2, 3, 0, 0, 0, 0x80000000, 0, 0, kReversing, kGenerate,                     \
      "lis 3,-32768\n rlwinm 3,3,0,0,31")                                                                     \
    X(signExtend, SignExtendTo64, 3, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "extsw 3,4")             \
    X(cropped, CroppedAddress, 6, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "rlwinm 3,4,0,0,31")        \
    X(eq, Equal, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate,                                          \
      "subf 3,4,5\n cntlzw 3,3\n rlwinm 3,3,27,5,31")                                                        \
    X(eqImm0, EqualImm, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "cntlzw 3,4\n rlwinm 3,3,27,5,31") \
    X(eqImm5, EqualImm, 2, 2, 3, 4, 0, 0, 5, 0, 0, kReversing, kGenerate,                                   \
      "cmpwi 0,4,5\n mfcr 3\n rlwinm 3,3,3,31,31")                                                            \
    X(eqImm8000, EqualImm, 2, 2, 3, 4, 0, 0, 0x8000, 0, 0, kReversing, kGenerate,                           \
      "lis 0,0\n ori 0,0,0x8000\n cmplw 0,4,0\n mfcr 3\n rlwinm 3,3,3,31,31")                                \
    X(ne, NotEqual, 2, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "subf 0,4,5\n addic 3,0,-1\n subfe 3,3,0") \
    X(neImmMinus32768, NotEqualImm, 2, 2, 3, 4, 0, 0, 0xFFFF8000, 0, 0, kReversing, kGenerate,              \
      "subfic 0,4,-32768\n addic 3,0,-1\n subfe 3,3,0")                                                       \
    X(neImm32768, NotEqualImm, 2, 2, 3, 4, 0, 0, 0x8000, 0, 0, kReversing, kGenerate,                       \
      "lis 0,0\n ori 0,0,0x8000\n subf 0,4,0\n addic 3,0,-1\n subfe 3,3,0")                                  \
    X(ltUnsigned, LessThan, 2, 1, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "subfc 3,5,4\n subfe 3,3,3\n neg 3,3") \
    X(ltSigned, LessThan, 2, 0, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate,                                 \
      "subfc 0,5,4\n eqv 3,5,4\n rlwinm 3,3,1,31,31\n addze 3,3\n rlwinm 3,3,0,31,31")                       \
    X(leUnsigned, LessOrEqual, 2, 1, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "subfc 3,4,5\n li 3,-1\n subfze 3,3") \
    X(leSigned, LessOrEqual, 2, 0, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate,                              \
      "rlwinm 11,4,1,31,31\n srawi 0,5,31\n subfc 3,4,5\n adde 3,0,11")                                       \
    X(ltUnsignedImm7, LessThanImm, 2, 1, 3, 4, 0, 0, 7, 0, 0, kReversing, kGenerate,                        \
      "li 0,7\n subfc 3,0,4\n subfe 3,3,3\n neg 3,3")                                                         \
    X(ltUnsignedImm9000, LessThanImm, 2, 1, 3, 4, 0, 0, 0x9000, 0, 0, kReversing, kGenerate,                \
      "lis 0,0\n ori 0,0,0x9000\n subfc 3,0,4\n subfe 3,3,3\n neg 3,3")                                      \
    X(ltSignedImm, LessThanImm, 2, 0, 3, 4, 0, 0, 0xFFFFFFFD, 0, 0, kReversing, kGenerate,                  \
      "li 0,-3\n subfc 11,0,4\n eqv 3,0,4\n rlwinm 3,3,1,31,31\n addze 3,3\n rlwinm 3,3,0,31,31")             \
    X(leUnsignedImm100, LessOrEqualImm, 2, 1, 3, 4, 0, 0, 100, 0, 0, kReversing, kGenerate,                 \
      "subfic 3,4,100\n li 3,-1\n subfze 3,3")                                                               \
    X(leUnsignedImm8000, LessOrEqualImm, 2, 1, 3, 4, 0, 0, 0x8000, 0, 0, kReversing, kGenerate,             \
      "lis 0,0\n ori 0,0,0x8000\n subfc 3,4,0\n li 3,-1\n subfze 3,3")                                       \
    X(leSignedImm0, LessOrEqualImm, 2, 0, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate,                       \
      "rlwinm 11,4,1,31,31\n subfic 3,4,0\n addze 3,11")                                                      \
    X(leSignedImmMinus1, LessOrEqualImm, 2, 0, 3, 4, 0, 0, 0xFFFFFFFF, 0, 0, kReversing, kGenerate,         \
      "rlwinm 11,4,1,31,31\n subfic 3,4,-1\n addme 3,11")                                                     \
    X(mulHighUnsigned, MultiplyHigh, 2, 1, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "mulhwu 3,4,5")       \
    X(mulHighSigned, MultiplyHigh, 2, 0, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "mulhw 3,4,5")          \
    X(modUnsigned, Remainder, 2, 1, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate,                             \
      "divwu 0,4,5\n mullw 0,0,5\n subf 3,0,4")                                                               \
    X(modSigned, Remainder, 2, 0, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "divw 0,4,5\n mullw 0,0,5\n subf 3,0,4") \
    X(floatLt, FloatLessThan, 2, 2, 3, 33, 34, 0, 0, 0, 0, kReversing, kGenerate,                           \
      "fcmpu 0,1,2\n mfocrf 3,0x80\n rlwinm 3,3,1,31,31")                                                              \
    X(floatLe, FloatLessOrEqual, 2, 2, 3, 33, 34, 0, 0, 0, 0, kReversing, kGenerate,                        \
      "fcmpu 0,1,2\n cror 2,2,0\n mfocrf 3,0x80\n rlwinm 3,3,3,31,31")                                                 \
    X(floatNe, FloatLessOrGreater, 2, 2, 3, 33, 34, 0, 0, 0, 0, kReversing, kGenerate,                      \
      "fcmpu 0,1,2\n cror 2,0,1\n mfocrf 3,0x80\n rlwinm 3,3,3,31,31")                                                 \
    X(sub64, Subtract, 3, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "subf 3,5,4")                      \
    X(mul64, Multiply, 3, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "mulld 3,4,5")                     \
    X(shl64, ShiftLeft, 3, 2, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "sld 3,4,5")                      \
    X(shrUnsigned64, ShiftRight, 3, 1, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "srd 3,4,5")             \
    X(shrSigned64, ShiftRight, 3, 0, 3, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "srad 3,4,5")              \
    X(rotateMask65, AndImm64, 6, 2, 3, 4, 0, 0, 65, 71, 0, kReversing, kGenerate, "rldicl 3,4,1,7")         \
    X(rotateMask0, AndImm64, 6, 2, 3, 4, 0, 0, 0, 32, 0, kReversing, kGenerate, "rldicl 3,4,0,32")          \
    X(insert64All, Combine64, 3, 2, 4, 4, 4, 0, 5, 9, 0, kReversing, kGenerate, "mr 0,4\n rldimi 4,0,5,9")  \
    X(insert64Distinct, Combine64, 3, 2, 3, 4, 5, 0, 32, 0, 0, kReversing, kGenerate, "mr 3,4\n rldimi 3,5,32,0") \
    X(popCount, Parity, 6, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "popcntb 3,4")

// Subject memory: loads (D, address A, base B), stores (address A, value B, base C).
#define MEMORY_WORD_CASES(X)                                                                                \
    X(isyncBarrier, Isync, 0, 0, 0, 3, 4, 5, 0, 0, 0, kReversing, kGenerate, "isync")                        \
    X(lwsyncBarrier, Lwsync, 0, 0, 0, 3, 4, 5, 0, 0, 0, kLittleEndian, kGenerate, "lwsync")                  \
    X(loadByteSigned, Load, 0, 0, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "lbzx 3,0,4\n extsb 3,3")     \
    X(loadByteSignedLe, Load, 0, 0, 3, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "lbzx 3,0,4\n extsb 3,3") \
    X(loadByteUnsigned, Load, 0, 1, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "lbzx 3,0,4")               \
    X(loadHalfSigned, Load, 1, 0, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "lhbrx 3,0,4\n extsh 3,3")    \
    X(loadHalfSignedLe, Load, 1, 0, 3, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "lhax 3,0,4")           \
    X(loadHalfUnsigned, Load, 1, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "lhbrx 3,0,4")              \
    X(loadHalfUnsignedLe, Load, 1, 1, 3, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "lhzx 3,0,4")         \
    X(loadWord, Load, 2, 0, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "lwbrx 3,0,4")                      \
    X(loadWordLe, Load, 2, 2, 3, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "lwzx 3,0,4")                 \
    X(loadWordBase, Load, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversingBase, kGenerate, "lwbrx 3,23,4")             \
    X(loadWordProbeSet, Load, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversingProbeSet, kGenerate, "lwbrx 3,0,4")      \
    X(loadDoubleWordLe, Load, 3, 2, 3, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "ldx 3,0,4")            \
    X(loadDoubleWord, Load, 3, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate,                               \
      "ld 3,0(4)\n std 3,-8(1)\n li 0,-8\n lwbrx 3,1,0\n li 0,-4\n lwbrx 11,1,0\n rldimi 3,11,32,0")          \
    X(loadDoubleWordBase, Load, 3, 2, 4, 4, 0, 0, 0, 0, 0, kReversingBase, kGenerate,                       \
      "add 4,4,23\n ld 4,0(4)\n std 4,-8(1)\n li 0,-8\n lwbrx 4,1,0\n li 0,-4\n lwbrx 11,1,0\n rldimi 4,11,32,0") \
    X(loadIndexed, LoadAid, 2, 2, 3, 4, 6, 0, 0, 0, 0, kReversingBase, kGenerate, "lwbrx 3,6,4")            \
    X(loadRegister, SharedLoad, 2, 2, 3, 4, 0, 0, 0, 0, 0, kReversingBase, kGenerate, "lwbrx 3,0,4")        \
    X(storeByte, Store, 0, 2, 0, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "stbx 5,0,4")                     \
    X(storeHalf, Store, 1, 2, 0, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "sthbrx 5,0,4")                   \
    X(storeHalfLe, Store, 1, 2, 0, 4, 5, 0, 0, 0, 0, kLittleEndian, kGenerate, "sthx 5,0,4")               \
    X(storeWord, Store, 2, 2, 0, 4, 5, 0, 0, 0, 0, kReversing, kGenerate, "stwbrx 5,0,4")                   \
    X(storeWordLe, Store, 2, 2, 0, 4, 5, 0, 0, 0, 0, kLittleEndian, kGenerate, "stwx 5,0,4")               \
    X(storeWordBase, Store, 2, 2, 0, 4, 5, 0, 0, 0, 0, kReversingBase, kGenerate, "stwbrx 5,23,4")          \
    X(storeDoubleWordLe, Store, 3, 2, 0, 4, 5, 0, 0, 0, 0, kLittleEndian, kGenerate, "stdx 5,0,4")         \
    X(storeDoubleWord, Store, 3, 2, 0, 4, 5, 0, 0, 0, 0, kReversing, kGenerate,                             \
      "li 0,-4\n sradi 11,5,32\n stwbrx 11,1,0\n li 0,-8\n stwbrx 5,1,0\n ld 0,-8(1)\n std 0,0(4)")           \
    X(storeDoubleWordBase, Store, 3, 2, 0, 4, 5, 0, 0, 0, 0, kReversingBase, kGenerate,                     \
      "li 0,-4\n sradi 11,5,32\n stwbrx 11,1,0\n li 0,-8\n stwbrx 5,1,0\n ld 0,-8(1)\n add 11,4,23\n std 0,0(11)") \
    X(storeIndexed, StoreAid, 2, 2, 0, 4, 5, 6, 0, 0, 0, kReversingBase, kGenerate, "stwbrx 5,6,4")         \
    X(storeRegister, SharedStore, 2, 2, 0, 4, 5, 0, 0, 0, 0, kReversingBase, kGenerate, "stwbrx 5,0,4")     \
    X(loadSingleLe, FloatLoad, 2, 3, 33, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "lfsx 1,0,4")         \
    X(loadDoubleLe, FloatLoad, 3, 4, 33, 4, 0, 0, 0, 0, 0, kLittleEndian, kGenerate, "lfdx 1,0,4")         \
    X(loadSingle, FloatLoad, 2, 3, 33, 4, 0, 0, 0, 0, 0, kReversing, kGenerate,                             \
      "lwbrx 0,0,4\n stw 0,-4(1)\n b .+4\n lfs 1,-4(1)")                                                      \
    X(loadDouble, FloatLoad, 3, 4, 33, 4, 0, 0, 0, 0, 0, kReversing, kGenerate,                             \
      "lwbrx 0,0,4\n stw 0,-4(1)\n addi 11,4,4\n lwbrx 0,0,11\n stw 0,-8(1)\n b .+4\n lfd 1,-8(1)")           \
    X(loadDoubleIndexed, FloatLoadAid, 3, 4, 33, 4, 6, 0, 0, 0, 0, kReversing, kGenerate,                   \
      "lwbrx 0,6,4\n stw 0,-4(1)\n addi 11,4,4\n lwbrx 0,6,11\n stw 0,-8(1)\n b .+4\n lfd 1,-8(1)")           \
    X(storeSingleLe, FloatStore, 2, 3, 0, 4, 33, 0, 0, 0, 0, kLittleEndian, kGenerate, "stfsx 1,0,4")      \
    X(storeDoubleLe, FloatStore, 3, 4, 0, 4, 33, 0, 0, 0, 0, kLittleEndian, kGenerate, "stfdx 1,0,4")      \
    X(storeSingle, FloatStore, 2, 3, 0, 4, 33, 0, 0, 0, 0, kReversing, kGenerate,                           \
      "stfs 1,-4(1)\n b .+4\n lwz 0,-4(1)\n stwbrx 0,0,4")                                                    \
    X(storeDouble, FloatStore, 3, 4, 0, 4, 33, 0, 0, 0, 0, kReversingBase, kGenerate,                       \
      "stfd 1,-8(1)\n addi 11,4,4\n b .+4\n ld 0,-8(1)\n stwbrx 0,23,4\n rldicl 0,0,32,0\n stwbrx 0,23,11")  \
    X(storeDoubleIndexed, FloatStoreAid, 3, 4, 0, 4, 33, 6, 0, 0, 0, kLittleEndian, kGenerate, "stfdx 1,6,4") \
    X(companionLoad, FloatLoadCompanion, 3, 4, 33, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "lfdx 1,0,4")  \
    X(companionLoadBase, FloatLoadCompanion, 3, 4, 33, 4, 0, 0, 0, 0, 0, kReversingBase, kGenerate,         \
      "lfdx 1,23,4")                                                                                          \
    X(companionLoadSingle, FloatLoadCompanion, 2, 3, 33, 4, 0, 0, 0, 0, 0, kReversing, kGenerate,          \
      "lfsx 1,0,4")                                                                                           \
    X(companionStore, CompanionStore, 3, 4, 0, 4, 33, 0, 0, 0, 0, kReversing, kGenerate, "stfdx 1,0,4")     \
    X(companionStoreBase, CompanionStore, 3, 4, 0, 4, 33, 0, 0, 0, 0, kReversingBase, kGenerate,            \
      "stfdx 1,23,4")                                                                                         \
    X(splitLoadDouble, LoadBits, 3, 4, 33, 4, 0, 0, 32, 0, 0, kReversing, kGenerate,                         \
      "lwbrx 0,0,4\n stw 0,-4(1)\n addi 11,4,4\n lwbrx 0,0,11\n stw 0,-8(1)\n b .+4\n lfd 1,-8(1)")           \
    X(splitLoadSingleBase, LoadBits, 2, 3, 33, 4, 0, 0, 32, 0, 0, kReversingBase, kGenerate,                \
      "lwbrx 0,23,4\n stw 0,-4(1)\n b .+4\n lfs 1,-4(1)")                                                     \
    X(slotLoadDouble, LoadBits, 3, 4, 33, 4, 0, 0, 5, 0, 0, kReversing, kGenerate,                           \
      "lwbrx 0,0,4\n addi 11,4,4\n lwbrx 11,0,11\n rldimi 0,11,32,0\n std 0,-216(12)")                       \
    X(slotLoadSingle, LoadBits, 2, 3, 33, 4, 0, 0, 31, 0, 0, kReversing, kGenerate,                          \
      "lwbrx 0,0,4\n stw 0,-8(12)")                                                                           \
    X(windowAddress, HostAddress, 3, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate, "or 3,4,23")            \
    X(pageBase, AccessIdentifier, 3, 2, 3, 4, 0, 0, 0, 0, 0, kReversing, kGenerate,                         \
      "rlwinm 3,4,20,12,31\n lbzx 3,22,3\n rlwinm 3,3,25,7,31\n addi 3,3,-1\n and 3,23,3")

// Group-block branches (operands A, B; I0): the compare, the placeholder to a label bound
// after a nop, so the linked branch reads ".+8".
#define BRANCH_WORD_CASES(X)                                                                                \
    X(andImmF, BranchAndImm, 6, 0, 0, 4, 0, 0, 0xFF, 0, 0, kReversing, kBranchFalse, "andi. 0,4,0xff\n bne .+8\n nop") \
    X(andImmT, BranchAndImm, 6, 0, 0, 4, 0, 0, 0xFF, 0, 0, kReversing, kBranchTrue, "andi. 0,4,0xff\n beq .+8\n nop") \
    X(andImmHighF, BranchAndImm, 6, 0, 0, 4, 0, 0, 0x80000000, 0, 0, kReversing, kBranchFalse,              \
      "lis 0,-32768\n ori 0,0,0\n and 0,4,0\n cmpwi 0,0,0\n bne .+8\n nop")                                   \
    X(andNonZeroF, BranchAndNonZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse,                   \
      "and 0,4,5\n cmpwi 0,0,0\n bne .+8\n nop")                                                              \
    X(andNonZeroT, BranchAndNonZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue,                    \
      "and 0,4,5\n cmpwi 0,0,0\n beq .+8\n nop")                                                              \
    X(zeroF, BranchZero, 6, 0, 0, 4, 0, 0, 0, 0, 0, kReversing, kBranchFalse, "cmpwi 0,4,0\n beq .+8\n nop") \
    X(zeroT, BranchZero, 6, 0, 0, 4, 0, 0, 0, 0, 0, kReversing, kBranchTrue, "cmpwi 0,4,0\n bne .+8\n nop")  \
    X(equalF, BranchEqual, 6, 1, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse, "cmpw 0,4,5\n beq .+8\n nop") \
    X(equalT, BranchEqual, 6, 1, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue, "cmpw 0,4,5\n bne .+8\n nop")  \
    X(floatEqualF, FloatBranchEqual, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchFalse,                 \
      "fcmpu 0,1,2\n beq .+8\n nop")                                                                          \
    X(floatEqualT, FloatBranchEqual, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchTrue,                  \
      "fcmpu 0,1,2\n bne .+8\n nop")                                                                          \
    X(equalImmF, BranchEqualImm, 6, 1, 0, 4, 0, 0, 0xFFFF, 0, 0, kReversing, kBranchFalse,                  \
      "lis 0,0\n ori 0,0,0xffff\n cmpw 0,4,0\n beq .+8\n nop")                                                \
    X(equalImmT, BranchEqualImm, 6, 1, 0, 4, 0, 0, 0xFFFFFFFB, 0, 0, kReversing, kBranchTrue,               \
      "cmpwi 0,4,-5\n bne .+8\n nop")                                                                         \
    X(geImmUnsignedF, BranchGreaterOrEqualImm, 6, 1, 0, 4, 0, 0, 0xFFFF, 0, 0, kReversing, kBranchFalse,    \
      "cmplwi 0,4,0xffff\n bge .+8\n nop")                                                                    \
    X(geImmSignedT, BranchGreaterOrEqualImm, 6, 0, 0, 4, 0, 0, 0xFFFF, 0, 0, kReversing, kBranchTrue,       \
      "lis 0,0\n ori 0,0,0xffff\n cmpw 0,4,0\n blt .+8\n nop")                                                \
    X(gtImmF, BranchGreaterThanImm, 6, 0, 0, 4, 0, 0, 7, 0, 0, kReversing, kBranchFalse, "cmpwi 0,4,7\n bgt .+8\n nop") \
    X(gtImmT, BranchGreaterThanImm, 6, 0, 0, 4, 0, 0, 7, 0, 0, kReversing, kBranchTrue, "cmpwi 0,4,7\n ble .+8\n nop") \
    X(leUnsignedF, BranchLessOrEqual, 6, 1, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse, "cmplw 0,4,5\n ble .+8\n nop") \
    X(leSignedT, BranchLessOrEqual, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue, "cmpw 0,4,5\n bgt .+8\n nop") \
    X(floatLeF, FloatBranchLessOrEqual, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchFalse,              \
      "fcmpu 0,1,2\n cror 2,2,0\n beq .+8\n nop")                                                             \
    X(floatLeT, FloatBranchLessOrEqual, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchTrue,               \
      "fcmpu 0,1,2\n cror 2,2,0\n bne .+8\n nop")                                                             \
    X(leImmUnsignedF, BranchLessOrEqualImm, 6, 1, 0, 4, 0, 0, 0x10000, 0, 0, kReversing, kBranchFalse,      \
      "lis 0,1\n ori 0,0,0\n cmplw 0,4,0\n ble .+8\n nop")                                                    \
    X(leImmSignedT, BranchLessOrEqualImm, 6, 0, 0, 4, 0, 0, 0xFFFF8000, 0, 0, kReversing, kBranchTrue,      \
      "cmpwi 0,4,-32768\n bgt .+8\n nop")                                                                     \
    X(ltSignedF, BranchLessThan, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse, "cmpw 0,4,5\n blt .+8\n nop") \
    X(ltUnsignedT, BranchLessThan, 6, 1, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue, "cmplw 0,4,5\n bge .+8\n nop") \
    X(wideLeSignedF, BranchLessOrEqual, 6, 0, 0, 31, 14, 0, 0, 0, 0, kReversing, kWideFalse,                \
      "cmpd 0,31,14\n ble .+8\n nop")                                                                       \
    X(wideLeUnsignedT, BranchLessOrEqual, 6, 1, 0, 4, 5, 0, 0, 0, 0, kReversing, kWideTrue,                 \
      "cmpld 0,4,5\n bgt .+8\n nop")                                                                        \
    X(wideLtSignedT, BranchLessThan, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kWideTrue,                      \
      "cmpd 0,4,5\n bge .+8\n nop")                                                                         \
    X(wideLtUnsignedF, BranchLessThan, 6, 1, 0, 14, 31, 0, 0, 0, 0, kReversing, kWideFalse,                 \
      "cmpld 0,14,31\n blt .+8\n nop")                                                                      \
    X(wideLeImmSignedMinF, BranchLessOrEqualImm, 6, 0, 0, 4, 0, 0, 0xFFFF8000, 0, 0, kReversing,            \
      kWideFalse, "cmpdi 0,4,-32768\n ble .+8\n nop")                                                       \
    X(wideLtImmSignedMaxT, BranchLessThanImm, 6, 0, 0, 31, 0, 0, 0x7FFF, 0, 0, kReversing, kWideTrue,       \
      "cmpdi 0,31,32767\n bge .+8\n nop")                                                                   \
    X(wideLtImmUnsignedMaxF, BranchLessThanImm, 6, 1, 0, 4, 0, 0, 0xFFFF, 0, 0, kReversing, kWideFalse,     \
      "cmpldi 0,4,0xffff\n blt .+8\n nop")                                                                  \
    X(wideGeImmSignedMinusOneF, BranchGreaterOrEqualImm, 6, 0, 0, 4, 0, 0, 0xFFFFFFFF, 0, 0, kReversing,    \
      kWideFalse, "cmpdi 0,4,-1\n bge .+8\n nop")                                                           \
    X(wideGtImmUnsignedZeroT, BranchGreaterThanImm, 6, 1, 0, 4, 0, 0, 0, 0, 0, kReversing, kWideTrue,       \
      "cmpldi 0,4,0\n ble .+8\n nop")                                                                       \
    X(floatLtF, FloatBranchLessThan, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchFalse,                 \
      "fcmpu 0,1,2\n blt .+8\n nop")                                                                          \
    X(floatLtT, FloatBranchLessThan, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchTrue,                  \
      "fcmpu 0,1,2\n bge .+8\n nop")                                                                          \
    X(floatNeF, FloatBranchLessOrGreater, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchFalse,            \
      "fcmpu 0,1,2\n cror 2,0,1\n beq .+8\n nop")                                                             \
    X(floatNeT, FloatBranchLessOrGreater, 6, 4, 0, 33, 34, 0, 0, 0, 0, kReversing, kBranchTrue,             \
      "fcmpu 0,1,2\n cror 2,0,1\n bne .+8\n nop")                                                             \
    X(ltImmUnsignedF, BranchLessThanImm, 6, 1, 0, 4, 0, 0, 5, 0, 0, kReversing, kBranchFalse,               \
      "cmplwi 0,4,5\n blt .+8\n nop")                                                                         \
    X(ltImmUnsignedT, BranchLessThanImm, 6, 1, 0, 4, 0, 0, 5, 0, 0, kReversing, kBranchTrue,                \
      "cmplwi 0,4,5\n bge .+8\n nop")                                                                         \
    X(andZeroF, BranchAndZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse,                         \
      "and 0,4,5\n cmpwi 0,0,0\n beq .+8\n nop")                                                              \
    X(andZeroT, BranchAndZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue,                          \
      "and 0,4,5\n cmpwi 0,0,0\n bne .+8\n nop")                                                              \
    X(notEqualUnsignedF, BranchNotEqual, 6, 1, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse,               \
      "cmpw 0,4,5\n bne .+8\n nop")                                                                           \
    X(notEqualT, BranchNotEqual, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue, "cmpw 0,4,5\n beq .+8\n nop") \
    X(notEqualImmF, BranchNotEqualImm, 6, 0, 0, 4, 0, 0, 3, 0, 0, kReversing, kBranchFalse,                 \
      "cmpwi 0,4,3\n bne .+8\n nop")                                                                          \
    X(notEqualImmT, BranchNotEqualImm, 6, 1, 0, 4, 0, 0, 0x12345678, 0, 0, kReversing, kBranchTrue,         \
      "lis 0,0x1234\n ori 0,0,0x5678\n cmpw 0,4,0\n beq .+8\n nop")                                           \
    X(orZeroF, BranchOrZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse,                           \
      "or 0,4,5\n cmpwi 0,0,0\n beq .+8\n nop")                                                               \
    X(orZeroT, BranchOrZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue,                            \
      "or 0,4,5\n cmpwi 0,0,0\n bne .+8\n nop")                                                               \
    X(onValueF, BranchOnValue, 6, 0, 0, 4, 0, 0, 0, 0, 0, kReversing, kBranchFalse, "cmpwi 0,4,0\n bne .+8\n nop") \
    X(onValueT, BranchOnValue, 6, 0, 0, 4, 0, 0, 0, 0, 0, kReversing, kBranchTrue, "cmpwi 0,4,0\n beq .+8\n nop") \
    X(orNonZeroF, BranchOrNonZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchFalse,                     \
      "or 0,4,5\n cmpwi 0,0,0\n bne .+8\n nop")                                                               \
    X(orNonZeroT, BranchOrNonZero, 6, 0, 0, 4, 5, 0, 0, 0, 0, kReversing, kBranchTrue,                      \
      "or 0,4,5\n cmpwi 0,0,0\n beq .+8\n nop")                                                               \
    X(bitTestSignedF, BranchBitTest, 6, 0, 0, 4, 0, 0, 0, 0, 0, kReversing, kBranchFalse,                   \
      "srawi. 0,4,0\n bne .+8\n nop")                                                                         \
    X(bitTestUnsigned0T, BranchBitTest, 6, 1, 0, 4, 0, 0, 0, 0, 0, kReversing, kBranchTrue,                 \
      "rlwinm. 0,4,0,0,31\n beq .+8\n nop")                                                                   \
    X(bitTestUnsigned37F, BranchBitTest, 6, 1, 0, 4, 0, 0, 37, 0, 0, kReversing, kBranchFalse,              \
      "rlwinm. 0,4,27,5,31\n bne .+8\n nop")

// The row lists are expanded twice. This expansion hands the assembly text to the assembler under
// nodeWords_ plus the row's name; CASE_ROW later turns the same row into a table entry that points
// at those words. A row name must therefore be unique across the three lists and usable inside an
// identifier. The other parameters are ignored here, but must be present because both expansions
// take the same fourteen arguments plus the text.
#define DECLARE_ORACLE(name, type, size, dt, d, a, b, c, i0, i1, i2, mode, call, text) \
    ASSEMBLER_ORACLE(nodeWords_##name, text);
// The oracles have to be declared before kCases, which refers to them by name. Many rows sit at
// the edge of an encoding. Adding 0x8000, for example, cannot be one addi, whose immediate is
// signed: the low half adds -0x8000 and addis 1 adds 0x10000, which together give 0x8000. Adding
// 0xFFFF8000 is the single addi of -0x8000, and 0x10000 onto the same register needs the addis
// alone.
NODE_WORD_CASES(DECLARE_ORACLE)
MEMORY_WORD_CASES(DECLARE_ORACLE)
BRANCH_WORD_CASES(DECLARE_ORACLE)

struct NodeWordCase {
    // The row's name as text, printed when its words differ.
    const char* name;
    ExpressionType type;
    // The size code is 0 to 3 for 8 to 64 bits, with 6 in rows such as the branches. Value type 0
    // is signed and 1 unsigned, as in sraw against srw; 3 is single and 4 double, as in lfsx
    // against lfdx.
    uint32_t size, valueType;
    // Target register numbers: general registers stand for themselves and floating ones start at
    // 32, so 33 is f1 and 34 is f2. The result goes to d, which is left unused for stores and
    // branches. For a store, a is the address, b the value and c the base of the indexed forms.
    TRegID d, a, b, c;
    // Their meaning depends on the type. A BitFieldInsert takes rotate count, first and last mask
    // bit: 40, 0, 23 plants "rlwimi 3,5,8,0,23", the count being reduced modulo 32.
    uint32_t i0, i1, i2;
    // The same word load shows what this changes: lwbrx 3,0,4 when reversing, lwzx 3,0,4 when
    // little-endian, lwbrx 3,23,4 with the base register, and lwbrx 3,0,4 again when the probe
    // setting takes the base away.
    Mode mode;
    Call call;
    // The expected words run from oracle up to, but not including, oracleEnd.
    const uint32_t* oracle;
    const uint32_t* oracleEnd;
};

// Fills NodeWordCase by position, so the order here must stay that of the struct's fields. Two
// swapped uint32_t fields would still compile and only show up as wrong words. The name serves
// three times: as text for messages, and pasted into the start and end symbols of its oracle.
#define CASE_ROW(name, type, size, dt, d, a, b, c, i0, i1, i2, mode, call, text)                   \
    {#name, E::type, size, dt, d, a, b, c, i0, i1, i2, mode, call, nodeWords_##name, nodeWords_##name##End},
// One flat table for the three lists. Two tests walk it: one compares the planted words with the
// oracle in each mode, the other picks the little-endian rows and checks their byte-reversed
// image.
const NodeWordCase kCases[] = {NODE_WORD_CASES(CASE_ROW) MEMORY_WORD_CASES(CASE_ROW) BRANCH_WORD_CASES(CASE_ROW)};

// A store yields no value, so the tests use this to leave out the write of ownTarget, which goes
// through an unchecked cast to ShapedExpression. A new store type has to be added here, or its
// rows would be given a result register as if they were expressions.
bool isStore(ExpressionType type)
{
    return type == E::Store || type == E::StoreAid || type == E::SharedStore || type == E::FloatStore ||
           type == E::FloatStoreAid || type == E::SharedFloatStore || type == E::CompanionStore;
}

// Plants one node at a time, with its registers assigned by hand instead of by the register
// manager, and hands back the words. A row passes through wordsOf: setMode sets the globals the
// generators read, nodeFor makes and fills the node, the generate or branch call plants it, and
// the link finishes its branches. Since the mode and the group block's held values are globals,
// they outlast a row and a test unless they are reset.
class NodeWordsTest : public IRGenerationFixture {
protected:
    // Puts the globals these tests change back to zero, so that neither the last row's mode nor a
    // group's held registers reach a later test. The held values need both lines: the count rules
    // which displacements are recognised, the mask which registers are kept from the register
    // manager.
    void TearDown() override
    {
        codeGenerationLittleEndian = 0;
        memoryConsistencyMode = 0;
        backEndEndianControl = 0;
        groupBlockCodeState.heldValueCount = 0;
        groupHeldTargets = 0;
        IRGenerationFixture::TearDown();
    }

    // Writes the three globals on every call, so a row does not depend on the one before it. As
    // (little-endian, consistency mode, endian control) the modes are kReversing (0, 0, 0),
    // kLittleEndian (1, 0, 0), kReversingBase (0, 3, 0) and kReversingProbeSet (0, 3, 1).
    static void setMode(Mode mode)
    {
        codeGenerationLittleEndian = mode == kLittleEndian ? 1 : 0;
        memoryConsistencyMode = mode == kReversingBase || mode == kReversingProbeSet ? 3 : 0;
        // With consistency mode 3 on, this setting alone decides whether r23 is the base:
        // loadWordBase expects lwbrx 3,23,4 and loadWordProbeSet lwbrx 3,0,4.
        backEndEndianControl = mode == kReversingProbeSet ? 1 : 0;
    }

    // The node made by the IR for the row's type, with the row's fields filled in as the
    // expression shapes would before its generate.
    AbstractOperation* nodeFor(const NodeWordCase& c)
    {
        // No operands are attached, only register numbers. A generator that looks at its operands
        // therefore gets no facts from them: the row ltUnsigned expects the carry form subfc,
        // subfe, neg, while the same compare with clean operands attached expects subf and rldicl
        // in the test of unsigned compares further down.
        AbstractOperation* node = context_->createNode(c.type);
        node->sizeType = c.size;
        node->destinationType = c.valueType;
        // The three immediates are filled whatever the type uses; rows put 0 where there is
        // nothing to say.
        node->immediates[0] = c.i0;
        node->immediates[1] = c.i1;
        node->immediates[2] = c.i2;
        // The index is the operand's position, so for a Store 0 is the address and 1 the value,
        // while for an Add they are the two terms.
        node->targetRegisters[0] = c.a;
        node->targetRegisters[1] = c.b;
        node->targetRegisters[2] = c.c;
        // A LoadBits row gives its slot in the first immediate. With 32 the value is loaded into
        // the floating register itself; with a lower number it is written to that slot in memory,
        // such as -216(12) for slot 5.
        if (c.type == E::LoadBits)
            node->targetSelector = c.i0; // the state slot of a split load
        return node;
    }

    // Returns the words of one row alone. The mode has to be set before the node plants anything,
    // and the words may be read only after the link. The row's mode stays in force afterwards,
    // until the next setMode or TearDown.
    std::vector<uint32_t> wordsOf(const NodeWordCase& c)
    {
        setMode(c.mode);
        AbstractOperation* node = nodeFor(c);
        // Called for its side effect: words planted earlier are taken out, so that the call at the
        // end returns those of this row.
        planted();
        if (c.call == kGenerate) {
            // Stores and branches have no result, so ownTarget is written for the rest only. The
            // static_cast checks nothing at run time and relies on the IR having made a
            // ShapedExpression for the type.
            if (!isStore(c.type) && !node->isBranch())
                static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = c.d;
            node->generate();
        } else {
            // The label is made first, so that the branch can name it, and is bound only after the
            // nop. The branch is one word and the nop another, so the linked displacement is 8,
            // the ".+8" of the assembly texts.
            const Tlabel label = backEnd_.newLabel();
            // The wide calls plant the same condition with a 64-bit compare: BranchLessOrEqual,
            // signed, has cmpw for the plain call and cmpd for the wide one. The rule looked up by
            // type is dereferenced without a check, so a wide row may only use a type that has a
            // rule. In both forms, false branches when the node's condition holds and true when it
            // does not: blt against bge for a less-than.
            if (c.call == kWideFalse || c.call == kWideTrue)
                plantWideGroupBlockBranch(*node, *groupBranchRule(c.type), c.call == kWideTrue, label);
            else
                static_cast<AbstractBranch*>(node)->generateGroupBlockBranch(c.call == kBranchTrue, label);
            // Gives the branch something to jump over. It is part of the expected words, which is
            // why the branch texts end in nop.
            backEnd_.plantNop();
            backEnd_.defineLabel(label, 0);
        }
        // Resolves the branch to the label, so it has to come after defineLabel and before the
        // words are read.
        backEnd_.S_link();
        return planted();
    }
};

// Each row is compared as a whole vector, so a missing or an extra word fails as well as a wrong
// one. EXPECT lets the loop go on, and one run reports the names of all rows that differ.
TEST_F(NodeWordsTest, EveryClassPlantsTheAssemblersWords)
{
    for (const NodeWordCase& c : kCases) {
        std::vector<uint32_t> got = wordsOf(c);
        EXPECT_EQ(std::vector<uint32_t>(c.oracle, c.oracleEnd), got) << c.name;
    }
}

// The second half of a split load reads its operand's slot; slot 32 is a floating register.
ASSEMBLER_ORACLE(slotFloatMove, "fmr 1,2");
// Slot s lies at -256 + 8 * s from r12: slot 5 is at -256 + 40 = -216, and slot 0 at -256. A slot
// is eight bytes wide also when it holds a single, which is read from its first four bytes.
ASSEMBLER_ORACLE(slotFloatSingle, "b .+4\n lfs 1,-216(12)");
ASSEMBLER_ORACLE(slotFloatDouble, "b .+4\n lfd 1,-256(12)");

// A split load is a LoadBits that leaves the value somewhere and a MoveBitsToFloat that fetches
// it. This test plants the second alone and checks that it learns the place from its operand's
// targetSelector, not from a field of its own.
TEST_F(NodeWordsTest, TheSplitLoadsSecondHalfReadsItsOperandsSlot)
{
    struct Row { uint32_t slot, valueType; TRegID d, a; std::vector<uint32_t> words; };
    // With slot 32 the value is already in register A, so there is only a move: none at all when D
    // is A (33 and 33), and fmr 1,2 from f2 to f1. With the lower slots A plays no part, and the
    // value is loaded from memory as lfs or lfd.
    const Row rows[] = {
        {32, kDoubleFloat, 33, 33, {}},
        {32, kDoubleFloat, 33, 34, {slotFloatMove, slotFloatMoveEnd}},
        {5, kSingleFloat, 33, 34, {slotFloatSingle, slotFloatSingleEnd}},
        {0, kDoubleFloat, 33, 34, {slotFloatDouble, slotFloatDoubleEnd}},
    };
    for (const Row& r : rows) {
        // This node is never generated. It exists so that the move below has an operand from which
        // to read the slot.
        AbstractOperation* bits = context_->createNode(E::LoadBits);
        bits->targetSelector = r.slot;
        AbstractOperation* node = context_->createNode(E::MoveBitsToFloat);
        node->operands[0] = static_cast<Expression*>(bits);
        node->operandCount = 1;
        // Chooses between the reloads: a single takes lfs, a double lfd.
        node->destinationType = r.valueType;
        node->targetRegisters[0] = r.a;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = r.d;
        // The register to write must be known by now; it is compared with A to tell whether a move
        // is needed.
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(r.words, planted()) << "slot " << r.slot << " D " << r.d << " A " << r.a;
    }
}

// An access at its operand plus the held displacement takes the held register as the other
// term of its indexed form, also where an add or addi of its operand was emitted just before
// (that sum is not the access's address).
ASSEMBLER_ORACLE(heldLoadWord, "lwbrx 3,21,4");
// lhbrx clears the bits above the halfword, so a signed value still needs the extsh. The held
// register changes the address only, not this second step.
ASSEMBLER_ORACLE(heldLoadHalfSigned, "lhbrx 3,21,4\n extsh 3,3");
ASSEMBLER_ORACLE(heldLoadByte, "lbzx 3,21,4");
ASSEMBLER_ORACLE(heldLoadWordLe, "lwzx 3,21,4");
// The doubleword is not read with an indexed form, so the sum has to be formed after all; it goes
// into r3, which the load overwrites anyway. The eight bytes are then copied to the stack and read
// back as two reversed words: the one at -8 is the low half, the one at -4 the high half, which
// rldimi puts into the upper 32 bits of r3.
ASSEMBLER_ORACLE(heldLoadDoubleWord,
                 "add 3,4,21\n ld 3,0(3)\n std 3,-8(1)\n li 0,-8\n lwbrx 3,1,0\n li 0,-4\n lwbrx 11,1,0\n rldimi 3,11,32,0");
ASSEMBLER_ORACLE(heldStoreWord, "stwbrx 5,21,4");
ASSEMBLER_ORACLE(heldStoreHalf, "sthbrx 5,21,4");
// The halves are reversed into the stack first, the high one through r11. Only then is r11 free to
// hold the address sum, so r4 and r5 keep their values throughout.
ASSEMBLER_ORACLE(heldStoreDoubleWord,
                 "li 0,-4\n sradi 11,5,32\n stwbrx 11,1,0\n li 0,-8\n stwbrx 5,1,0\n ld 0,-8(1)\n add 11,4,21\n std 0,0(11)");
// The sum in r4 is one term of the address, not the address itself. Folding the add into the load
// as lwbrx 3,6,7 would lose the held 8, so the add stays and the load uses r21 and r4.
ASSEMBLER_ORACLE(heldAfterAdd, "add 4,6,7\n lwbrx 3,21,4");
// Here too the emitted addi stays: the address is r6 + 8 + 8, and r4 carries only the first 8.
ASSEMBLER_ORACLE(heldAfterAddImm, "addi 4,6,8\n lwbrx 3,21,4");
ASSEMBLER_ORACLE(heldLoadSingle, "lwbrx 0,21,4\n stw 0,-4(1)\n b .+4\n lfs 1,-4(1)");
ASSEMBLER_ORACLE(heldLoadDoubleLe, "lfdx 1,21,4");
// The second word lies 4 further on, so the code adds 4 to the operand and uses r21 with both
// addresses: r4 + 8 and r4 + 4 + 8. The low word of the double is stored first; rldicl by 32 then
// brings the high word down for the second stwbrx.
ASSEMBLER_ORACLE(heldStoreDouble,
                 "stfd 1,-8(1)\n addi 11,4,4\n b .+4\n ld 0,-8(1)\n stwbrx 0,21,4\n rldicl 0,0,32,0\n stwbrx 0,21,11");
// The words are loaded reversed into r0 and r11, joined with the second as the upper half, and
// written as one doubleword to slot 5 at -216(12), with no floating register involved.
ASSEMBLER_ORACLE(heldSlotLoadDouble, "lwbrx 0,21,4\n addi 11,4,4\n lwbrx 11,21,11\n rldimi 0,11,32,0\n std 0,-216(12)");
ASSEMBLER_ORACLE(heldSplitLoadSingle, "lwbrx 0,21,4\n stw 0,-4(1)\n b .+4\n lfs 1,-4(1)");
// The companion forms do not reverse, even in the reversing mode, so one indexed instruction does
// the access.
ASSEMBLER_ORACLE(heldCompanionLoad, "lfdx 1,21,4");
ASSEMBLER_ORACLE(heldCompanionStore, "stfdx 1,21,4");

// Checks the planting only: the flag is set by hand, and whether an access deserves it is the
// subject of the next test. The rows cover integer, floating, shared, split and companion
// accesses, since each kind of generator has to honour the flag on its own.
TEST_F(NodeWordsTest, AHeldDisplacementAccessTakesTheHeldRegister)
{
    // before: 0 nothing, 1 add 4,6,7 just before, 2 addi 4,6,8 just before. Operand A is r4,
    // B r5 (f1 for floating values); D r3 (f1); S the state slot of a split load.
    struct Row {
        const char* what;
        ExpressionType type;
        uint32_t size, valueType;
        TRegID d, b;
        // Read for the LoadBits rows only: 5 sends the double to memory, 32 leaves the single in
        // its register.
        uint32_t slot;
        Mode mode;
        int before;
        std::vector<uint32_t> words;
    };
    const Row rows[] = {
        {"word", E::Load, 2, 2, 3, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadWord)},
        {"signed half", E::Load, 1, 0, 3, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadHalfSigned)},
        {"byte", E::Load, 0, 2, 3, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadByte)},
        {"word, little-endian", E::Load, 2, 2, 3, 5, 0, kLittleEndian, 0, ORACLE_WORDS(heldLoadWordLe)},
        {"double word", E::Load, 3, 2, 3, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadDoubleWord)},
        {"shared word", E::SharedLoad, 2, 2, 3, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadWord)},
        {"stored word", E::Store, 2, 2, 0, 5, 0, kReversing, 0, ORACLE_WORDS(heldStoreWord)},
        {"stored half", E::Store, 1, 2, 0, 5, 0, kReversing, 0, ORACLE_WORDS(heldStoreHalf)},
        {"stored double word", E::Store, 3, 2, 0, 5, 0, kReversing, 0, ORACLE_WORDS(heldStoreDoubleWord)},
        {"shared stored word", E::SharedStore, 2, 2, 0, 5, 0, kReversing, 0, ORACLE_WORDS(heldStoreWord)},
        {"after an add", E::Load, 2, 2, 3, 5, 0, kReversing, 1, ORACLE_WORDS(heldAfterAdd)},
        {"after an addi", E::Load, 2, 2, 3, 5, 0, kReversing, 2, ORACLE_WORDS(heldAfterAddImm)},
        {"single", E::FloatLoad, 2, 3, 33, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadSingle)},
        {"double, little-endian", E::FloatLoad, 3, 4, 33, 5, 0, kLittleEndian, 0, ORACLE_WORDS(heldLoadDoubleLe)},
        {"shared single", E::SharedFloatLoad, 2, 3, 33, 5, 0, kReversing, 0, ORACLE_WORDS(heldLoadSingle)},
        {"stored double", E::FloatStore, 3, 4, 0, 33, 0, kReversing, 0, ORACLE_WORDS(heldStoreDouble)},
        {"double into a slot", E::LoadBits, 3, 4, 33, 5, 5, kReversing, 0, ORACLE_WORDS(heldSlotLoadDouble)},
        {"single into the register", E::LoadBits, 2, 3, 33, 5, 32, kReversing, 0, ORACLE_WORDS(heldSplitLoadSingle)},
        {"companion load", E::FloatLoadCompanion, 3, 4, 33, 5, 0, kReversing, 0, ORACLE_WORDS(heldCompanionLoad)},
        {"companion store", E::CompanionStore, 3, 4, 0, 33, 0, kReversing, 0, ORACLE_WORDS(heldCompanionStore)},
    };
    for (const Row& r : rows) {
        setMode(r.mode);
        AbstractOperation* node = context_->createNode(r.type);
        node->sizeType = r.size;
        node->destinationType = r.valueType;
        node->targetRegisters[0] = 4;
        node->targetRegisters[1] = r.b;
        if (r.type == E::LoadBits)
            node->targetSelector = r.slot;
        // Tells the generator that the address is register A plus the held register. Without it
        // the same node would plant the forms with 0 as the base, such as lwbrx 3,0,4.
        node->setFlag(NodeFlag::HeldDisplacement);
        // The operand dies at the access: the folds of a sum just emitted would apply.
        TraversalRecord record{};
        record.resultReg = kFirstTemporary;
        // One use left, together with a useCount of 1, says that nobody needs r4 after this
        // access, which is what would make it tempting to drop the add just before it.
        record.remainingUses = 1;
        // Stands for the value in r4. It is not generated; only its use count and traversal record
        // matter here.
        Expression* operand = static_cast<Expression*>(context_->createNode(E::AddImm));
        operand->useCount = 1;
        operand->traversalRecord = &record;
        node->operands[0] = operand;
        node->operandCount = 1;
        planted();
        // Emitting the instruction is not enough: the back end is also told of the sum, as it must
        // be for a following access to fold it. Without the note the rows "after an add" and
        // "after an addi" would pass without testing anything.
        if (r.before == 1) {
            backEnd_.emit(PpcInstructions::add(Gpr(4), Gpr(6), Gpr(7)));
            backEnd_.noteAddressableAdd(4, 6, 7);
        } else if (r.before == 2) {
            backEnd_.emit(PpcInstructions::addi(Gpr(4), Gpr(6), 8));
            backEnd_.noteAddressableAddImmediate(4, 6, 8);
        }
        // D is written for the loads only; the stores of this table carry 0 there.
        if (!isStore(r.type))
            static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = r.d;
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(r.words, planted()) << r.what;
    }
}

// Which accesses take the held displacement: loads and stores 8 past a value, with no base
// register of their own; never in memory-consistency mode 3, whose interpreted steps read a
// nonzero base register as a window's base.
TEST_F(NodeWordsTest, OnlyAccessesEightPastAValueWithoutABaseTakeTheHeldDisplacement)
{
    struct Row {
        ExpressionType type;
        // Compared over its full 32 bits. 0xFFFFFFF8 is -8, and 0x10008 has 8 in its low half
        // only; neither may count as 8.
        uint32_t displacement;
        // Both modes with consistency mode 3 are listed as refusals, including kReversingProbeSet,
        // in which an access has no base register: the consistency mode alone is enough to rule
        // the held register out.
        Mode mode;
        // The Aid types are false because their base already takes up the other term of the
        // indexed form. HostAddress is false because it computes an address and accesses nothing.
        bool takes;
    } rows[] = {
        {E::Load, 8, kReversing, true},          {E::Store, 8, kReversing, true},
        {E::SharedLoad, 8, kReversing, true},    {E::SharedStore, 8, kReversing, true},
        {E::Load, 8, kLittleEndian, true},       {E::Load, 4, kReversing, false},
        {E::Load, 0xFFFFFFF8u, kReversing, false}, {E::Load, 0x10008u, kReversing, false},
        {E::FloatLoad, 8, kReversing, true},     {E::FloatStore, 8, kReversing, true},
        {E::SharedFloatLoad, 8, kReversing, true}, {E::SharedFloatStore, 8, kReversing, true},
        {E::LoadBits, 8, kReversing, true},      {E::FloatLoadCompanion, 8, kReversing, true},
        {E::CompanionStore, 8, kReversing, true},
        {E::LoadAid, 8, kReversing, false},      {E::StoreAid, 8, kReversing, false},
        {E::FloatLoadAid, 8, kReversing, false}, {E::FloatStoreAid, 8, kReversing, false},
        {E::HostAddress, 8, kReversing, false},  {E::Load, 8, kReversingBase, false},
        {E::LoadBits, 8, kReversingBase, false},
        {E::SharedLoad, 8, kReversingBase, false}, {E::Load, 8, kReversingProbeSet, false},
        {E::SharedStore, 8, kReversingProbeSet, false},
    };
    for (const Row& r : rows) {
        // The decision reads the mode globals, so they must be set before it is asked for.
        setMode(r.mode);
        // Builds access(value + displacement), the shape the decision looks for: an access whose
        // first operand is an AddImm. Nothing is planted, so registers and sizes are left unset.
        AbstractOperation* value = context_->createNode(E::RegisterRead);
        AbstractOperation* address = context_->createNode(E::AddImm);
        address->operands[0] = static_cast<Expression*>(value);
        address->operandCount = 1;
        address->immediates[0] = r.displacement;
        address->immediateCount = 1;
        AbstractOperation* access = context_->createNode(r.type);
        access->operands[0] = static_cast<Expression*>(address);
        access->operandCount = 1;
        EXPECT_EQ(r.takes, BackEnd::takesHeldDisplacement(access))
            << int(r.type) << " at +0x" << std::hex << r.displacement << " mode " << int(r.mode);
    }
}

// A group block's held values: an access at a value plus one of them takes that value's
// register, as an access 8 past a value takes r21; other displacements, and mode 3, keep
// their add. The register manager hands out neither register meanwhile.
ASSEMBLER_ORACLE(groupHeldLoad, "lwbrx 3,19,4");
// Held value 1 of the test below, 0x10008, lives in r18. The other group value, -12, lives in r19,
// while r21 goes on holding 8.
ASSEMBLER_ORACLE(groupHeldStore, "stwbrx 5,18,4");
ASSEMBLER_ORACLE(groupHeldEight, "lwbrx 3,21,4");
ASSEMBLER_ORACLE(groupHeldDouble, "lfdx 1,19,4");

// Takes each access through both halves of the mechanism: heldDisplacementSlot picks the
// register's slot from the displacement, and the generate plants the form that the flags name. The
// end of the test checks that the register manager leaves the group's registers alone for as long
// as they are held.
TEST_F(NodeWordsTest, GroupHeldValuesTakeTheirOwnRegisters)
{
    GroupBlockCodeState& group = groupBlockCodeState;
    // The count and the mask below belong together. Entries beyond the count are not in use, and
    // the mask needs one bit for the target of each entry within it, here r19 and r18.
    group.heldValueCount = 2;
    group.heldValue[0] = -12;
    group.heldValueTarget[0] = 19;
    // A displacement that is refused when no group holds it, as the test before this one shows,
    // and that is taken here because the group does.
    group.heldValue[1] = 0x10008;
    group.heldValueTarget[1] = 18;
    groupHeldTargets = (uint64_t(1) << 19) | (uint64_t(1) << 18);
    struct Row {
        ExpressionType type;
        uint32_t size, valueType;
        uint32_t displacement;
        Mode mode;
        // 0 stands for the constant 8 in r21, i + 1 for the group's held value i, and -1 for an
        // access that keeps its add. So -12, which is value 0, gives slot 1, and 0x10008 gives
        // slot 2.
        int32_t slot;
        std::vector<uint32_t> words; // when taken
    } rows[] = {
        {E::Load, 2, 2, 0xFFFFFFF4u, kReversing, 1, ORACLE_WORDS(groupHeldLoad)},
        {E::Store, 2, 2, 0x10008u, kReversing, 2, ORACLE_WORDS(groupHeldStore)},
        {E::Load, 2, 2, 8, kReversing, 0, ORACLE_WORDS(groupHeldEight)},
        {E::FloatLoad, 3, 4, 0xFFFFFFF4u, kLittleEndian, 1, ORACLE_WORDS(groupHeldDouble)},
        {E::SharedLoad, 2, 2, 0xFFFFFFF4u, kReversing, 1, ORACLE_WORDS(groupHeldLoad)},
        {E::Load, 2, 2, 0xFFFFFFF0u, kReversing, -1, {}},
        {E::Load, 2, 2, 12, kReversing, -1, {}},
        {E::LoadAid, 2, 2, 0xFFFFFFF4u, kReversing, -1, {}},
        {E::Load, 2, 2, 0xFFFFFFF4u, kReversingBase, -1, {}},
    };
    for (const Row& r : rows) {
        setMode(r.mode);
        AbstractOperation* value = context_->createNode(E::RegisterRead);
        AbstractOperation* address = context_->createNode(E::AddImm);
        address->operands[0] = static_cast<Expression*>(value);
        address->operandCount = 1;
        address->immediates[0] = r.displacement;
        address->immediateCount = 1;
        AbstractOperation* access = context_->createNode(r.type);
        access->operands[0] = static_cast<Expression*>(address);
        access->operandCount = 1;
        // Has to be asked while the AddImm is still the operand, because the displacement is read
        // from it. The operand is replaced further down.
        const int32_t slot = BackEnd::heldDisplacementSlot(access);
        EXPECT_EQ(r.slot, slot) << int(r.type) << " at +0x" << std::hex << r.displacement;
        // With no slot there is no held form to plant; those rows have no expected words.
        if (slot < 0)
            continue;
        // As the traversal leaves it: the value is the operand, the flags name the register.
        access->sizeType = r.size;
        access->destinationType = r.valueType;
        access->targetRegisters[0] = 4;
        access->targetRegisters[1] = 5;
        // The access now hangs on the value itself, because the indexed form does the addition.
        // The displacement is gone from the tree, and from here on only the flags tell which
        // register supplies it.
        access->operands[0] = static_cast<Expression*>(value);
        access->setFlag(NodeFlag::HeldDisplacement);
        // The slot number travels in two flags, its low and its high bit. Slot 1 sets the low
        // flag, slot 2 the high one, and slot 0 neither, which leaves HeldDisplacement alone to
        // mean r21.
        if (slot & 1)
            access->setFlag(NodeFlag::HeldSlotLow);
        if (slot & 2)
            access->setFlag(NodeFlag::HeldSlotHigh);
        planted();
        // The floating load gets f1, numbered 33, and the integer loads r3, to match their
        // oracles.
        if (!isStore(r.type))
            static_cast<ShapedExpression*>(static_cast<Expression*>(access))->ownTarget =
                r.type == E::FloatLoad ? 33 : 3;
        access->generate();
        backEnd_.S_link();
        EXPECT_EQ(r.words, planted()) << int(r.type) << " at +0x" << std::hex << r.displacement;
    }
    // Made while the mask is set, so its count of free registers is already short of the two. r17,
    // next to them but not held, shows that only the registers in the mask are withheld.
    GenericRegisterManagement registers(&backEnd_);
    EXPECT_FALSE(GenericRegisterManagement::isAllocatable(19));
    EXPECT_FALSE(GenericRegisterManagement::isAllocatable(18));
    EXPECT_TRUE(GenericRegisterManagement::isAllocatable(17));
    EXPECT_EQ(kIntegerScratchCount - 2, registers.freeIntegerCount());
    // Letting go takes three steps: the count, the mask, and then reset(), which makes the manager
    // count its free registers anew. After that r19 can be handed out again and the count is back
    // to kIntegerScratchCount.
    group.heldValueCount = 0;
    groupHeldTargets = 0;
    registers.reset();
    EXPECT_TRUE(GenericRegisterManagement::isAllocatable(19));
    EXPECT_EQ(kIntegerScratchCount, registers.freeIntegerCount());
}

// Unsigned compares whose operands the builder left unextended (their upper words clear) take
// the sign of the 64-bit difference; with an operand behind a sign extension, with an
// immediate past the addi range, or signed, they keep the carry forms.
ASSEMBLER_ORACLE(cleanLt, "subf 3,5,4\n rldicl 3,3,1,63");
// With the upper word clear, a - 7 is negative in 64 bits exactly when a < 7. rldicl 3,3,1,63
// rotates the sign bit to the bottom and clears the rest: for a = 5 the difference is -2 and the
// result 1; for a = 7 it is 0 and the result 0.
ASSEMBLER_ORACLE(cleanLtImm7, "addi 3,4,-7\n rldicl 3,3,1,63");
// -0x8000 is the lowest immediate addi can hold, so 0x8000 is the last limit that takes this form.
ASSEMBLER_ORACLE(cleanLtImm8000, "addi 3,4,-0x8000\n rldicl 3,3,1,63");
// This would need an addi of -0x8001, which does not fit, so the limit goes into r0 and the carry
// form is used.
ASSEMBLER_ORACLE(cleanLtImm8001, "lis 0,0\n ori 0,0,0x8001\n subfc 3,0,4\n subfe 3,3,3\n neg 3,3");
// a <= 100 is planted as a < 101, hence -101: a = 100 gives -1 and the result 1, a = 101 gives 0
// and the result 0.
ASSEMBLER_ORACLE(cleanLeImm100, "addi 3,4,-101\n rldicl 3,3,1,63");
// The step from <= to < moves the edge down by one: 0x7FFF becomes -0x8000, which still fits,
// while 0x8000 in the next oracle would need -0x8001.
ASSEMBLER_ORACLE(cleanLeImm7FFF, "addi 3,4,-0x8000\n rldicl 3,3,1,63");
ASSEMBLER_ORACLE(cleanLeImm8000, "lis 0,0\n ori 0,0,0x8000\n subfc 3,4,0\n li 3,-1\n subfze 3,3");
// Between two registers, <= keeps the carry form even when both are clean. subfc computes b - a
// and sets the carry when a <= b; subfze of -1 then yields just that carry, 1 or 0.
ASSEMBLER_ORACLE(cleanLe, "subfc 3,4,5\n li 3,-1\n subfze 3,3");
// subfc computes a - b and leaves the carry set when a >= b. subfe of a register with itself gives
// carry - 1, and neg turns that into 1 when a < b and 0 otherwise.
ASSEMBLER_ORACLE(extendedLt, "subfc 3,5,4\n subfe 3,3,3\n neg 3,3");
// The carry answers the unsigned question; eqv supplies a 1 when the signs agree, and the low bit
// of their sum is the signed answer. For a = -1 and b = 1 the signs differ, giving 0, and the
// carry is 1 because a is the larger unsigned number, so the result is 1.
ASSEMBLER_ORACLE(cleanLtSigned, "subfc 0,5,4\n eqv 3,5,4\n rlwinm 3,3,1,31,31\n addze 3,3\n rlwinm 3,3,0,31,31");

// Unlike the rows of kCases, these nodes have real operands, because the choice of form depends on
// what the operands are. The registers r4 and r5 are still assigned by hand, so the operands
// themselves are not planted.
TEST_F(NodeWordsTest, UnsignedComparesOfCleanOperandsTakeTheDifferencesSign)
{
    Expression* clean = b().readRegister32(1, kPlainBits);
    // A sum of two 32-bit values can carry into the upper word, which is why this one is put
    // behind a sign extension. The ASSERT makes sure the builder kept the extension; if it had
    // been folded away, the row with the extended operand would test nothing new.
    Expression* extended = b().makeSignExtendTo64(2, b().makeAdd(2, clean, b().readRegister32(2, kPlainBits)));
    ASSERT_EQ(E::SignExtendTo64, extended->expressionType);
    struct Row {
        const char* name;
        E type;
        uint32_t valueType, k;
        // Null for the immediate forms, which then get an operand count of 1 and take their limit
        // from k.
        Expression* second;
        std::vector<uint32_t> words;
    };
    const Row rows[] = {
        {"a < b", E::LessThan, kUnsigned, 0, clean, ORACLE_WORDS(cleanLt)},
        {"a < 7", E::LessThanImm, kUnsigned, 7, nullptr, ORACLE_WORDS(cleanLtImm7)},
        {"a < 0x8000", E::LessThanImm, kUnsigned, 0x8000, nullptr, ORACLE_WORDS(cleanLtImm8000)},
        {"a < 0x8001", E::LessThanImm, kUnsigned, 0x8001, nullptr, ORACLE_WORDS(cleanLtImm8001)},
        {"a <= 100", E::LessOrEqualImm, kUnsigned, 100, nullptr, ORACLE_WORDS(cleanLeImm100)},
        {"a <= 0x7fff", E::LessOrEqualImm, kUnsigned, 0x7FFF, nullptr, ORACLE_WORDS(cleanLeImm7FFF)},
        {"a <= 0x8000", E::LessOrEqualImm, kUnsigned, 0x8000, nullptr, ORACLE_WORDS(cleanLeImm8000)},
        {"a <= b", E::LessOrEqual, kUnsigned, 0, clean, ORACLE_WORDS(cleanLe)},
        {"a < extended b", E::LessThan, kUnsigned, 0, extended, ORACLE_WORDS(extendedLt)},
        {"a < b signed", E::LessThan, kSigned, 0, clean, ORACLE_WORDS(cleanLtSigned)},
    };
    for (const Row& r : rows) {
        AbstractOperation* node = context_->createNode(r.type);
        node->sizeType = 2;
        node->destinationType = r.valueType;
        node->immediates[0] = r.k;
        node->operands[0] = clean;
        node->operands[1] = r.second;
        // Keeps the generator from looking at the null second operand of an immediate compare.
        node->operandCount = r.second ? 2 : 1;
        node->targetRegisters[0] = 4;
        node->targetRegisters[1] = 5;
        planted();
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 3;
        node->generate();
        backEnd_.S_link();
        EXPECT_EQ(r.words, planted()) << r.name;
    }
}

// The bytes of a little-endian run are the same words reversed, whatever the byte order of
// the code that made them.
TEST_F(NodeWordsTest, LittleEndianWordsAreTheReversedBigEndianOnes)
{
    for (const NodeWordCase& c : kCases) {
        if (c.mode != kLittleEndian)
            continue;
        // Taken before wordsOf plants the row, so that start and the current address afterwards
        // enclose just its words.
        const TargetAddress start = backEnd_.getCurrentAddress();
        const std::vector<uint32_t> words = wordsOf(c);
        // Reverses the words in place. The vector was filled before this and keeps the unreversed
        // values; here it serves only for its length.
        backEnd_.reverseTargetCode(start, backEnd_.getCurrentAddress());
        const uint32_t* reversed = reinterpret_cast<const uint32_t*>(start);
        // Swapping the oracle's word gives what the same four bytes read as after the reversal:
        // isync, 0x4C00012C, would read as 0x2C01004C. That the number of words agrees with the
        // oracle is left to EveryClassPlantsTheAssemblersWords.
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(__builtin_bswap32(c.oracle[i]), reversed[i]) << c.name << " word " << i;
    }
}

} // namespace
