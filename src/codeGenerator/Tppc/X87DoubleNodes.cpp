// x87 double-precision nodes. r1's 8 bytes below the stack pointer stage values between the
// integer and floating registers; a branch to the next word separates the store from the load.
#include "subjectMachineStateManager/common/SwapMode.h"
#include "codeGenerator/Tppc/X87DoubleNodes.h"
#include "codeGenerator/Tppc/SubjectMemoryNodes.h"
#include "errorManager/tamber/ErrorCatalogue.h"

#include "irConstructor/common/ExpressionType.h"
#include "irConstructor/common/X86NodeClasses.h"
#include "platform/HostExceptionFlags.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "softfloat/softfloat.h"

#include <cstring>

using namespace nodeEmission;

namespace {

constexpr uint64_t reversed(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
    return r;
}

constexpr uint64_t kConstants[kX87DoubleConstantCount] = {
    0x3FF0000000000000ull, 0x0000000000000000ull, 0x400A934F0979A371ull, 0x3FF71547652B82FEull,
    0x400921FB54442D18ull, 0x3FE62E42FEFA39EFull, 0x3FD34413509F79FFull, 0xFFF8000000000000ull,
    0x7FF0000000000000ull, 0xFFF0000000000000ull,
};

const Fpr f0(0);
// The doubleword below the stack pointer that staging goes through.
constexpr stagingSeparation::StagedBytes kStagedBelowStack{1, -8, 8};

// Moves integer register value into floating register d as its 64-bit bit pattern.
void stageToFloat(Gpr value, Fpr d)
{
    emit(P::std_(value, -8, r1));
    emitter().plantFixedBranchSite(&kStagedBelowStack);
    emit(P::lfd(d, -8, r1));
}

// Biased exponent from which every double is an integer (2^52), and the NaN/inf exponent.
constexpr int32_t kIntegralExponent = 1023 + 52;

// The translator's TOC pointer, which generated code finds in r2: the second word of any of
// its function descriptors.
uint64_t translatorToc()
{
    return reinterpret_cast<const uint64_t*>(reinterpret_cast<uintptr_t>(&stageToFloat))[1];
}

// Whether `offset` from the TOC pointer is reached by an addis and a 16-bit displacement.
bool withinTocReach(int64_t offset)
{
    return offset >= -0x80000000ll + 0x8000 && offset < 0x80000000ll - 0x8000;
}

// d := the double at `address` of the translator's data: one load off r2 when the address lies
// within 32 KB of the TOC pointer, an addis and a load within 2 GB, else its full address.
void loadTranslatorDouble(Fpr d, uint64_t address)
{
    const int64_t offset = int64_t(address - translatorToc());
    const RaOrZero toc = Gpr(ppcreg::kToc);
    if (offset >= -0x8000 && offset < 0x8000) {
        emit(P::lfd(d, int32_t(offset), toc));
        return;
    }
    if (withinTocReach(offset)) {
        const int32_t low = int32_t(int16_t(offset & 0xFFFF));
        emit(P::addis(r11, toc, int32_t((offset - low) >> 16)));
        emit(P::lfd(d, low, r11));
        return;
    }
    emitter().plantLoadImmediate(r11.n, address);
    emit(P::lfd(d, 0, r11));
}

} // namespace

void plantTranslatorAddress(TRegID reg, uint64_t address)
{
    const int64_t offset = int64_t(address - translatorToc());
    if (!withinTocReach(offset)) {
        emitter().plantLoadImmediate(reg, address);
        return;
    }
    const Gpr d(reg);
    const int32_t low = int32_t(int16_t(offset & 0xFFFF));
    emit(P::addis(d, Gpr(ppcreg::kToc), int32_t((offset - low) >> 16)));
    if (low != 0)
        emit(P::addi(d, d, low));
}

// Both tables sit in the small-data section, which the linker places right after the TOC: the
// constant is then one lfd off r2 instead of an addis and the lfd.
#define HELIART_NEAR_TOC __attribute__((section(".sdata")))

HELIART_NEAR_TOC const uint64_t x87DoubleConstants[kX87DoubleConstantCount] = {
    kConstants[0], kConstants[1], kConstants[2], kConstants[3], kConstants[4],
    kConstants[5], kConstants[6], kConstants[7], kConstants[8], kConstants[9],
};

HELIART_NEAR_TOC const uint64_t x87DoubleConstantsReversed[kX87DoubleConstantCount] = {
    reversed(kConstants[0]), reversed(kConstants[1]), reversed(kConstants[2]), reversed(kConstants[3]),
    reversed(kConstants[4]), reversed(kConstants[5]), reversed(kConstants[6]), reversed(kConstants[7]),
    reversed(kConstants[8]), reversed(kConstants[9]),
};

void X86FldConstExpr::emit(ShapedExpression& n)
{
    const Fpr d(n.ownTarget);
    // The immediates as the IR's constant node lays them out (index and sign-and-exponent,
    // then the significand, high word first).
    const uint32_t k = n.immediates[0] & 0xFFFF;
    BackEnd& e = emitter();
    if (k == X87ConstantExpr::kExplicitValue) {
        floatx80 x;
        x.high = uint16_t(n.immediates[0] >> 16);
        x.low = (uint64_t(n.immediates[1]) << 32) | n.immediates[2];
        const uint64_t bits = floatx80_to_float64(x, float_round_nearest_even);
        const uint32_t first = codeGenerationLittleEndian ? uint32_t(bits) : uint32_t(bits >> 32);
        const uint32_t second = codeGenerationLittleEndian ? uint32_t(bits >> 32) : uint32_t(bits);
        // The constant lives in the instruction stream, found through the link register.
        nodeEmission::emit(P::mflr(r0));
        nodeEmission::emit(P::bl(12));
        e.emit(first);
        e.emit(second);
        nodeEmission::emit(P::mflr(r11));
        nodeEmission::emit(P::lfd(d, 0, r11));
        nodeEmission::emit(P::mtlr(r0));
        return;
    }
    const uint64_t* table = codeGenerationLittleEndian ? x87DoubleConstantsReversed : x87DoubleConstants;
    loadTranslatorDouble(d, reinterpret_cast<uintptr_t>(&table[k < kX87DoubleConstantCount ? k : 7]));
}


// A 32-bit value masked by a constant with bit 31 clear (and not 0, whose mask keeps the upper
// word) is not negative, and every form of that mask clears the upper word: its 64 bits are the
// integer already.
static bool isMaskedNonNegative(const AbstractOperation& n)
{
    const AbstractOperation* x = n.operandCount >= 1 ? n.operands[0] : nullptr;
    if (x == nullptr || x->expressionType != ExpressionType::AndImm || x->immediateCount < 1)
        return false;
    const uint32_t mask = x->immediates[0];
    return mask != 0 && (mask & 0x80000000u) == 0;
}

// The integer's bits already in a floating register: the split conversion's last node.
static bool convertsStagedBits(const AbstractOperation& n)
{
    return n.operandCount >= 1 && n.operands[0] != nullptr &&
           n.operands[0]->expressionType == ExpressionType::MoveBitsToFloat;
}

void X86Fild64Expr::emit(ShapedExpression& n)
{
    const Fpr d(n.ownTarget);
    if (convertsStagedBits(n)) {
        nodeEmission::emit(P::fcfid(d, Fpr(n.targetRegisters[0])));
        return;
    }
    stageToFloat(A(n), d);
    nodeEmission::emit(P::fcfid(d, d));
}

void X86Fild32Expr::emit(ShapedExpression& n)
{
    const Fpr d(n.ownTarget);
    if (convertsStagedBits(n)) {
        nodeEmission::emit(P::fcfid(d, Fpr(n.targetRegisters[0])));
        return;
    }
    if (isMaskedNonNegative(n)) {
        stageToFloat(A(n), d);
    } else {
        nodeEmission::emit(P::extsw(r0, A(n)));
        stageToFloat(r0, d);
    }
    nodeEmission::emit(P::fcfid(d, d));
}

// Slot S lies at 8S - 256 from the register block; slot 32 means the node's own register. A
// 64-bit integer is staged as it is.
void StageIntegerBitsExpr::emit(ShapedExpression& n)
{
    Gpr value = A(n);
    if (n.sizeType != kSize64 && !isMaskedNonNegative(n)) {
        nodeEmission::emit(P::extsw(r0, value));
        value = r0;
    }
    const uint32_t slot = n.targetSelector;
    if (slot >= kFloatRegisterSlot) {
        stageToFloat(value, Fpr(n.ownTarget));
        return;
    }
    nodeEmission::emit(P::std_(value, int32_t(8 * slot) - 256, Gpr(ppcreg::kRegisterBlock)));
}

void X86Fist32Expr::emit(ShapedExpression& n)
{
    BackEnd& e = emitter();
    const Gpr d = D(n);
    const Tlabel inRangeLow = e.newLabel(), done = e.newLabel();
    e.setFloatingPointUsed();
    nodeEmission::emit(P::fctid(f0, Fpr(n.targetRegisters[0])));
    nodeEmission::emit(P::stfd(f0, -8, r1));
    e.plantFixedBranchSite(&kStagedBelowStack);
    nodeEmission::emit(P::ld(d, -8, r1));
    e.plantLoadImmediate(r11.n, uint64_t(int64_t(-2147483648LL)));
    nodeEmission::emit(P::cmpd(CrField(0), d, r11));
    e.addConditionalBranchFixup(e.getCurrentAddress(), inRangeLow);
    e.plantConditionWord(kBranchGreaterOrEqual, 0);
    nodeEmission::emit(P::lis(d, int32_t(0xFFFF8000)));
    e.plantBranchToLabel(done);
    e.defineLabel(inRangeLow, 0);
    e.plantLoadImmediate(r11.n, 2147483647u);
    nodeEmission::emit(P::cmpd(CrField(0), d, r11));
    e.addConditionalBranchFixup(e.getCurrentAddress(), done);
    e.plantConditionWord(kBranchLessOrEqual, 0);
    nodeEmission::emit(P::lis(d, int32_t(0xFFFF8000)));
    e.defineLabel(done, 0);
}

// Rounds x by the FPSCR's mode: values from 2^52 up (and infinities, NaNs) are integers
// already and stay; the others go through the 64-bit integer conversion and back, which
// loses the sign of a zero result, so the sign is put back from x (-0.3 rounds to -0.0).
void emitRoundToIntegerDouble(TRegID dReg, TRegID xReg)
{
    BackEnd& e = emitter();
    const Fpr d(dReg), x(xReg);
    const Tlabel keep = e.newLabel(), negative = e.newLabel(), done = e.newLabel();
    e.setFloatingPointUsed();
    emit(P::stfd(x, -8, r1));
    e.plantFixedBranchSite(&kStagedBelowStack);
    emit(P::ld(r0, -8, r1));
    emit(P::rldicl(r11, r0, 12, 53));
    emit(P::cmpwi(CrField(0), r11, kIntegralExponent));
    e.addConditionalBranchFixup(e.getCurrentAddress(), keep);
    e.plantConditionWord(kBranchGreaterOrEqual, 0);
    emit(P::fctid(f0, x));
    emit(P::fcfid(f0, f0));
    emit(P::cmpdi(CrField(0), r0, 0));
    e.addConditionalBranchFixup(e.getCurrentAddress(), negative);
    e.plantConditionWord(kBranchLess, 0);
    emit(P::fabs(d, f0));
    e.plantBranchToLabel(done);
    e.defineLabel(negative, 0);
    emit(P::fnabs(d, f0));
    e.plantBranchToLabel(done);
    e.defineLabel(keep, 0);
    if (d.n != x.n)
        emit(P::fmr(d, x));
    e.defineLabel(done, 0);
}

// The x87 rounding control (0 nearest, 1 down, 2 up, 3 toward zero) becomes the FPSCR's RN
// (0 nearest, 1 toward zero, 2 up, 3 down): the odd values swap, so RN = RC xor (RC & 1) << 1.
// Field 7 also holds XE and NI, which stay 0. The node's value is the control word itself.
// The control word and the rounding control also go to their slots at once: the 80-bit
// call-outs read them there, and in a group block a later control word of the group could
// otherwise leave the slots unwritten until its exit.
void emitLoadControlWord(TRegID dReg, TRegID controlWord)
{
    const Gpr d(dReg), cw(controlWord);
    const RaOrZero block = Gpr(ppcreg::kRegisterBlock);
    emit(P::stw(cw, int32_t(4 * REG_FPCW), block));
    emit(P::rlwinm(r0, cw, 22, 30, 31));
    emit(P::stw(r0, int32_t(4 * REG_FPRM), block));
    emit(P::rlwinm(r11, r0, 1, 30, 30));
    emit(P::xor_(r0, r0, r11));
    stageToFloat(r0, f0);
    emit(P::mtfsf(0x01, f0));
    if (d.n != cw.n)
        emit(P::mr(d, cw));
}

void emitRoundToIntegerSingle(TRegID dReg, TRegID xReg)
{
    emitRoundToIntegerDouble(dReg, xReg);
    emit(P::frsp(Fpr(dReg), Fpr(dReg)));
}

// Value type 4 is a double; the other floating types are singles.
void X86FrndintExpr::emit(ShapedExpression& n)
{
    if (n.destinationType == kDoubleFloat)
        emitRoundToIntegerDouble(n.ownTarget, n.targetRegisters[0]);
    else
        emitRoundToIntegerSingle(n.ownTarget, n.targetRegisters[0]);
}
void X86FldcwExpr::emit(ShapedExpression& n) { emitLoadControlWord(n.ownTarget, n.targetRegisters[0]); }

void emitCompareCode(TRegID dReg, TRegID a, TRegID b)
{
    const Gpr d(dReg);
    emit(P::fcmpu(CrField(0), Fpr(a), Fpr(b)));
    emit(P::cror(P::kLt, P::kLt, P::kSo));
    emit(P::cror(P::kEq, P::kEq, P::kSo));
    emit(P::mfcr(r0));
    emit(P::rlwinm(d, r0, 1, 31, 31));
    // EQ (CR bit 2) and unordered (bit 3) land in bits 2 and 1 of the result together.
    emit(P::rlwimi(d, r0, 5, 29, 30));
}

void X86FcomExpr::emit(ShapedExpression& n) { emitCompareCode(n.ownTarget, n.targetRegisters[0], n.targetRegisters[1]); }

void X86FcomFlagExpr::generate()
{
    emitter().setFloatingPointUsed();
    emit(P::fcmpo(CrField(0), Fpr(targetRegisters[0]), Fpr(targetRegisters[1])));
    emitter().noteOrderedCompare(targetRegisters[0], targetRegisters[1]);
}

// mcrfs copies FPSCR bits 0-7 (FX, FEX, VX, OX; UX, ZX, XX, VXSNAN) into cr0 and cr1 and clears
// the exception bits it copied; mtfsf then puts the whole FPSCR back from f0. With d equal to p,
// p is copied to r0 first, since d is cleared before the inserts.
void emitStatusWordFromHost(TRegID dReg, TRegID pReg)
{
    const Gpr d(dReg), flags(r11);
    Gpr p(pReg);
    if (dReg == pReg) {
        emit(P::mr(r0, p));
        p = r0;
    }
    emitter().setFloatingPointUsed();
    emit(P::mffs(f0));
    emit(P::mcrfs(CrField(0), 0));
    emit(P::mcrfs(CrField(1), 1));
    emit(P::mtfsf(0xFF, f0));
    emit(P::mfcr(flags));
    emit(P::li(d, 0));
    emit(P::rlwimi(d, flags, 3, 31, 31));  // VX: IE
    emit(P::rlwimi(d, flags, 7, 28, 28));  // OX: OE
    emit(P::rlwimi(d, flags, 9, 27, 27));  // UX: UE
    emit(P::rlwimi(d, flags, 8, 29, 29));  // ZX: ZE
    emit(P::rlwimi(d, flags, 12, 26, 26)); // XX: PE
    // DE from the thread's kept flag, a byte (read alike in either byte order) off r13.
    const intptr_t offset = hostDenormalFlagThreadOffset();
    const int32_t low = int32_t(int16_t(offset & 0xFFFF)), high = int32_t((offset - low) >> 16);
    if (high) {
        emit(P::addis(flags, Gpr(13), high));
        emit(P::lbz(flags, low, flags));
    } else {
        emit(P::lbz(flags, low, Gpr(13)));
    }
    emit(P::rlwimi(d, flags, 1, 30, 30));
    emit(P::or_(d, d, p));
}

void X86FstswExpr::emit(ShapedExpression& n)
{
    // The bit positions were proven only with the process little-endian: say so in the log.
    if (!runLittleEndian)
        reportUntestedCodePath(HELIART_REPORT_STATE());
    emitStatusWordFromHost(n.ownTarget, n.targetRegisters[0]);
}

void emitStoreThroughStack(TRegID dReg, TRegID xReg)
{
    const Gpr d(dReg);
    emit(P::stfd(Fpr(xReg), -8, r1));
    emitter().plantFixedBranchSite(&kStagedBelowStack);
    emit(P::lwz(r0, -8, r1));
    emit(P::lwz(d, -4, r1));
    emit(P::rldimi(d, r0, 32, 0));
}

// The second operand is part of the node's sharing key only.
void X86FstetExpr::emit(ShapedExpression& n) { emitStoreThroughStack(n.ownTarget, n.targetRegisters[0]); }
