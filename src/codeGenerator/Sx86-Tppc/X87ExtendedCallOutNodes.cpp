// 80-bit arithmetic and rounding conversions in generated code: operands to the call-out words,
// the frame, the call of the routine, the frame undone and the result loaded.
#include "codeGenerator/Sx86-Tppc/X87ExtendedNodes.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/X87DoubleNodes.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "codeGenerator/common/TraversalRecord.h"
#include "irConstructor/Sx86/X87ExtendedCallOuts.h"
#include "subjectMachineStateManager/common/SwapMode.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r1(1), r3(3), r4(4), r11(11), r12(12);

BackEnd& be() { return *genericRegisterManagement->backEnd(); }
void emit(uint32_t word) { be().emit(word); }

constexpr int32_t kFrameSize = 256;
constexpr int32_t kSavedLr = kFrameSize + 8;
constexpr int32_t kSwitchArea = 160; // r3, r4, r12, then r5 to r11
constexpr uint32_t kFirstSaved = 3, kLastSaved = 13;
constexpr int32_t kPrctl = 171, kSetEndian = 20, kEndianBig = 0, kEndianLittle = 1;

int32_t savedSlot(uint32_t n) { return 48 + int32_t(8 * (n - kFirstSaved)); }

// r4 (the thread) and r12 (the register block) are needed after the call whatever the
// register manager says: the routine may change them. The other registers the manager never
// hands out (r10, r11 scratch; r13, which the routine keeps) hold nothing of the block.
bool holdsValue(uint32_t n)
{
    if (n == ppcreg::kThreadContext || n == ppcreg::kRegisterBlock)
        return true;
    if (!genericRegisterManagement)
        return false;
    const ARegID a = genericRegisterManagement->occupantOf(n);
    return a != kNoRegister && a != kReservedTargetMark;
}

bool littleEndianCode() { return codeGenerationLittleEndian != 0; }

// The registers of r3-r13 whose values nothing reads after node n: its results (loaded after the
// frame is undone) and the temporaries of operands it reads last. The frame leaves them out.
uint32_t unreadAfter(AbstractOperation& n, uint32_t results)
{
    uint32_t mask = 0;
    for (uint32_t p = 0; p < results; ++p)
        mask |= 1u << (resultTarget(&n, p) & 31);
    for (uint32_t i = 0; i < n.operandCount && i < 4; ++i) {
        const TraversalRecord* r = recordOf(n.operands[i]);
        if (r && r->remainingUses == 1 && GenericRegisterManagement::isTemporary(r->resultReg) &&
            genericRegisterManagement && genericRegisterManagement->occupantOf(n.targetRegisters[i]) == r->resultReg)
            mask |= 1u << (n.targetRegisters[i] & 31);
    }
    return mask & ~((1u << ppcreg::kThreadContext) | (1u << ppcreg::kRegisterBlock));
}

// The registers a byte-order switch keeps, in the order of their slots.
const uint32_t kSwitchKept[10] = {3, 4, 12, 5, 6, 7, 8, 9, 10, 11};

void storeAroundSwitch()
{
    for (uint32_t k = 0; k < 10; ++k)
        emit(P::std_(Gpr(kSwitchKept[k]), kSwitchArea + int32_t(8 * k), r1));
}

// prctl(PR_SET_ENDIAN, order); the system call clobbers r3 and more.
void switchEndian(int32_t order)
{
    emit(P::li(r0, kPrctl));
    emit(P::li(r3, kSetEndian));
    emit(P::li(Gpr(4), order));
    emit(P::sc());
}

// The values were stored in the other byte order: two byte-reversed word loads each.
void reloadAroundSwitch()
{
    for (uint32_t k = 0; k < 10; ++k) {
        const int32_t s = kSwitchArea + int32_t(8 * k);
        const Gpr rn(kSwitchKept[k]);
        emit(P::li(r0, s + 4));
        emit(P::lwbrx(r0, r1, r0));
        emit(P::sldi(rn, r0, 32));
        emit(P::li(r0, s));
        emit(P::lwbrx(r0, r1, r0));
        emit(P::or_(rn, rn, r0));
    }
}

void storeOperands(AbstractOperation& n, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        emit(P::std_(Gpr(n.targetRegisters[i]), kCalloutInputA + int32_t(8 * i), r12));
}

// The routine's entry word is read from its descriptor now (the code runs on the translator's
// one TOC) and built off the TOC pointer, and the call goes through r11, a scratch register no
// value lives in: nothing to save for it and no load of the descriptor at run time.
void callEntry(uint64_t routine)
{
    plantTranslatorAddress(r11.n, *reinterpret_cast<const uint64_t*>(routine));
    emit(P::mtlr(r11));
    emit(P::blrl());
}

void callRoutine(uint64_t routine)
{
    emit(P::mr(r3, r4));
    callEntry(routine);
}

template <typename F>
uint64_t routineAddress(F f)
{
    return reinterpret_cast<uint64_t>(f);
}

// Operands in (the words of one or two 80-bit values), the call, the two result words out; the
// arithmetic's third result, C1, is the word the routine leaves over its first operand.
void extendedResultCallOut(AbstractOperation& n, uint64_t routine, uint32_t operandWords = 4,
                           uint32_t results = 2)
{
    const uint32_t unread = unreadAfter(n, results);
    storeOperands(n, operandWords);
    plantCalloutSave(unread);
    callRoutine(routine);
    plantCalloutRestore(unread);
    emit(P::ld(Gpr(resultTarget(&n, 0)), kCalloutOutput, r12));
    emit(P::ld(Gpr(resultTarget(&n, 1)), kCalloutOutput + 8, r12));
    if (results > 2)
        emit(P::ld(Gpr(resultTarget(&n, 2)), kCalloutInputA, r12));
}

void oneOperandCallOut(ShapedExpression& n, uint64_t routine)
{
    uint32_t unread = unreadAfter(n, 0) | (1u << (n.ownTarget & 31));
    unread &= ~((1u << ppcreg::kThreadContext) | (1u << ppcreg::kRegisterBlock));
    storeOperands(n, 2);
    plantCalloutSave(unread);
    callRoutine(routine);
    plantCalloutRestore(unread);
    emit(P::ld(Gpr(n.ownTarget), kCalloutOutput, r12));
}

} // namespace

void plantCalloutSave(uint32_t unread)
{
    // No value lives in r0, CTR or XER from one node to the next (r0 is every sequence's
    // scratch; the helper calls of generated code keep neither CTR nor XER either).
    emit(P::stdu(r1, -kFrameSize, r1));
    for (uint32_t n = kFirstSaved; n <= kLastSaved; ++n)
        if (holdsValue(n) && !((unread >> n) & 1))
            emit(P::std_(Gpr(n), savedSlot(n), r1));
    emit(P::mflr(r0));
    emit(P::std_(r0, kSavedLr, r1));
    if (!littleEndianCode())
        return;
    storeAroundSwitch();
    switchEndian(kEndianBig);
    // From here the thread runs big-endian: these words must stay in big-endian order.
    be().beginUnreversedRegion();
    reloadAroundSwitch();
}

void plantCalloutRestore(uint32_t unread)
{
    if (littleEndianCode()) {
        storeAroundSwitch();
        switchEndian(kEndianLittle);
        be().endUnreversedRegion();
        reloadAroundSwitch();
    }
    emit(P::ld(r0, kSavedLr, r1));
    emit(P::mtlr(r0));
    for (uint32_t n = kLastSaved; n >= kFirstSaved; --n)
        if (holdsValue(n) && !((unread >> n) & 1))
            emit(P::ld(Gpr(n), savedSlot(n), r1));
    emit(P::ld(r1, 0, r1));
}

void X86ExtendedAddExpr::generate() { extendedResultCallOut(*this, routineAddress(calloutExtendedAdd), 4, 3); }
void X86ExtendedSubExpr::generate() { extendedResultCallOut(*this, routineAddress(calloutExtendedSub), 4, 3); }
void X86ExtendedMulExpr::generate() { extendedResultCallOut(*this, routineAddress(calloutExtendedMul), 4, 3); }
void X86ExtendedDivExpr::generate() { extendedResultCallOut(*this, routineAddress(calloutExtendedDiv), 4, 3); }
void X86ExtendedSqrtExpr::generate() { extendedResultCallOut(*this, routineAddress(calloutExtendedSqrt), 2, 3); }
void X86ExtendedRoundExpr::generate()
{
    extendedResultCallOut(*this, routineAddress(calloutExtendedRoundToInteger), 2, 3);
}

void X86ExtendedToInt64Expr::generate() { oneOperandCallOut(*this, routineAddress(calloutExtendedToInt64)); }
void X86ExtendedToInt32Expr::generate() { oneOperandCallOut(*this, routineAddress(calloutExtendedToInt32)); }
void X86ExtendedToDoubleExpr::generate() { oneOperandCallOut(*this, routineAddress(calloutExtendedToDouble)); }

void X86ExtendedToFloatExpr::generate()
{
    if (immediates[0] == uint32_t(ExpressionType::X87Op75)) {
        oneOperandCallOut(*this, routineAddress(calloutExtendedToDouble));
        return;
    }
    oneOperandCallOut(*this, routineAddress(calloutExtendedToFloat));
}

void X86ExtendedStoreRoundedUpExpr::generate()
{
    switch (immediates[0]) {
    case kStoreSizeSingle:
        oneOperandCallOut(*this, routineAddress(calloutSingleRoundedUp));
        return;
    case kStoreSizeDouble:
        oneOperandCallOut(*this, routineAddress(calloutDoubleRoundedUp));
        return;
    default:
        oneOperandCallOut(*this, routineAddress(calloutInt32RoundedUp));
        return;
    }
}

// The integer goes in r4 (the call's second argument); r3 gets the thread from r4 first, so an
// operand in r3 waits in r0.
void X86Int64ToExtendedExpr::generate()
{
    const Gpr o0(targetRegisters[0]);
    plantCalloutSave();
    if (o0.n == 3)
        emit(P::mr(r0, r3));
    emit(P::mr(r3, r4));
    if (o0.n == 3)
        emit(P::mr(r4, r0));
    else if (o0.n != 4)
        emit(P::mr(r4, o0));
    callEntry(routineAddress(calloutInt64ToExtended));
    plantCalloutRestore();
    emit(P::ld(Gpr(resultTarget(this, 0)), kCalloutOutput, r12));
    emit(P::ld(Gpr(resultTarget(this, 1)), kCalloutOutput + 8, r12));
}
