// Calls from generated code into the translator: frames, argument moves, the byte-order switch
// around a call from little-endian code, and the queued call planted at the block's exit.
#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/SpillFillSequences.h"
#include "errorManager/tamber/ErrorCatalogue.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r1(1), r3(3), r4(4), r12(12), r20(20);

constexpr int32_t kSavedThreadContext = 0xB0;
constexpr int32_t kSavedRegisterBlock = 0xB8;
constexpr int32_t kSavedVolatiles = 0xC0; // rn at 0xC0 + 8 * (n - 3)
constexpr uint32_t kFirstSaved = 3, kLastSaved = 13;
constexpr int32_t kPrctl = 171, kSetEndian = 20, kEndianBig = 0, kEndianLittle = 1;

bool littleEndianCode() { return codeGenerationLittleEndian != 0; }

int32_t exchangeArea(bool saving) { return saving ? 280 : 192; }
// Where a saving call keeps r20 (the call target register): a word of the exchange area that
// only the little-endian switch uses, and the one after the word it uses.
int32_t savedTwenty(bool littleEndian) { return exchangeArea(true) + (littleEndian ? 8 : 0); }

// Whether the register manager has a value in target register t that a call would clobber.
bool holdsLiveValue(TRegID t)
{
    if (!genericRegisterManagement)
        return false;
    const ARegID a = genericRegisterManagement->occupantOf(t);
    return a != kNoRegister && a != kReservedTargetMark;
}

bool holdsSomething(TRegID t)
{
    return genericRegisterManagement && genericRegisterManagement->occupantOf(t) != kNoRegister;
}

// A helper may change r0, r3-r13 (the plain form keeps r4 and r12 only), f0-f13, and the call
// target sits in r20 (the saving form keeps it too): no value the block still needs may be
// there, arguments apart.
void checkNothingLiveAcrossCall(const ParameterList& list, bool saving)
{
    bool clobbered = !saving && holdsLiveValue(20) && !list.isArgumentSource(20);
    for (TRegID t = 3; !saving && t <= 11; ++t)
        if (t != 4 && holdsLiveValue(t) && !list.isArgumentSource(t))
            clobbered = true;
    for (TRegID f = 32; f <= 45; ++f)
        if (holdsLiveValue(f))
            clobbered = true;
    if (clobbered)
        reportInvalidCodePath(HELIART_REPORT_STATE());
}

// The x87 registers a group holds in floating registers of their own: the translator's code
// may read or write them at home, so the newer ones go home before a call and all come back
// after it (the registers themselves survive the call).
void storeHeldFields(BackEnd& backEnd)
{
    const GroupBlockCodeState& state = groupBlockCodeState;
    GenericRegisterManagement* registers = genericRegisterManagement;
    if (registers == nullptr || state.inProgress != 0)
        return;
    for (uint32_t i = 0; i < state.heldCount; ++i) {
        const TRegID t = registers->holderOf(state.held[i]);
        if (t < kTargetRegisterCount && registers->isDirty(t))
            SpillFillSequences::K_spillGeneric(backEnd, t, state.held[i], 64);
    }
}

void loadHeldFields(BackEnd& backEnd)
{
    const GroupBlockCodeState& state = groupBlockCodeState;
    GenericRegisterManagement* registers = genericRegisterManagement;
    if (registers == nullptr || state.inProgress != 0)
        return;
    for (uint32_t i = 0; i < state.heldCount; ++i) {
        const TRegID t = registers->holderOf(state.held[i]);
        if (t < kTargetRegisterCount)
            SpillFillSequences::K_fillGeneric(backEnd, t, state.held[i], 64);
    }
}
} // namespace

uint32_t BackEnd::helperCallFrameSize(bool saving, bool littleEndian)
{
    const uint32_t s = (saving ? 104 : 16) + (littleEndian ? 104 : 0);
    return (s + 191) & ~15u;
}

void BackEnd::storeSubjectRegisters()
{
    for (uint32_t k = 0; k < 8; ++k)
        emit(P::stw(Gpr(24 + k), int32_t(4 * k), r12));
}

void BackEnd::loadSubjectRegisters()
{
    for (uint32_t k = 0; k < 8; ++k)
        emit(P::lwz(Gpr(24 + k), int32_t(4 * k), r12));
}

void BackEnd::plantIndirectCall(uint64_t helper, bool throughDescriptor)
{
    plantLoadImmediate(20, helper);
    // Only the entry word of the descriptor: generated code already runs on the translator's TOC.
    if (throughDescriptor)
        emit(P::ld(r20, 0, r20));
    emit(P::mtlr(r20));
    emit(P::blrl());
}

void BackEnd::plantHelperCall(uint64_t helper, ParameterList* list, bool saveLiveRegisters)
{
    checkNothingLiveAcrossCall(*list, saveLiveRegisters);
    plantCallFrame(helper, list, saveLiveRegisters);
}

void BackEnd::plantHelperCallUnchecked(uint64_t helper, ParameterList* list)
{
    plantCallFrame(helper, list, false);
}

void BackEnd::plantCallFrame(uint64_t helper, ParameterList* list, bool saveLiveRegisters)
{
    const bool le = littleEndianCode();
    const int32_t size = int32_t(helperCallFrameSize(saveLiveRegisters, le));
    const int32_t area = exchangeArea(saveLiveRegisters);

    storeHeldFields(*this);
    emit(P::mflr(r0));
    emit(P::std_(r0, 16, r1));
    emit(P::stdu(r1, -size, r1));
    bool saved[kLastSaved + 1] = {};
    // A queued call is planted where the block's values may still be in registers: in a group
    // member, at an exit, a temporary the register manager gave r20 is one of them.
    const bool savedCallTarget = saveLiveRegisters && holdsSomething(20);
    if (saveLiveRegisters) {
        for (uint32_t n = kFirstSaved; n <= kLastSaved; ++n) {
            saved[n] = holdsSomething(n);
            if (saved[n])
                emit(P::std_(Gpr(n), kSavedVolatiles + int32_t(8 * (n - kFirstSaved)), r1));
        }
        if (savedCallTarget)
            emit(P::std_(r20, savedTwenty(le), r1));
    } else {
        emit(P::std_(r4, kSavedThreadContext, r1));
        emit(P::std_(r12, kSavedRegisterBlock, r1));
    }
    list->setParameters();

    if (le) {
        // The translator runs big-endian: switch the thread, then reload the arguments, which
        // the system call may clobber, from where they were stored while still little-endian.
        for (uint32_t k = 0; k < 9; ++k)
            emit(P::std_(Gpr(3 + k), area + 24 + int32_t(8 * k), r1));
        emit(P::std_(r0, area, r1));
        emit(P::li(r0, kPrctl));
        emit(P::li(r3, kSetEndian));
        emit(P::li(r4, kEndianBig));
        emit(P::sc());
        beginUnreversedRegion();
        for (uint32_t k = 0; k < 9; ++k) {
            const int32_t o = area + 24 + int32_t(8 * k);
            const Gpr rn(3 + k);
            emit(P::li(r0, o + 4));
            emit(P::lwbrx(r0, r1, r0));
            emit(P::sldi(rn, r0, 32));
            emit(P::li(r0, o));
            emit(P::lwbrx(r0, r1, r0));
            emit(P::or_(rn, rn, r0));
        }
    }

    plantIndirectCall(helper, true);

    if (le) {
        emit(P::std_(r3, area + 24, r1));
        emit(P::li(r0, kPrctl));
        emit(P::li(r3, kSetEndian));
        emit(P::li(r4, kEndianLittle));
        emit(P::sc());
        endUnreversedRegion();
        emit(P::li(r0, area + 24));
        emit(P::lwbrx(r0, r1, r0));
        emit(P::sldi(r3, r0, 32));
        emit(P::li(r0, area + 28));
        emit(P::lwbrx(r0, r1, r0));
        emit(P::or_(r3, r3, r0));
    }

    if (saveLiveRegisters) {
        for (uint32_t n = kFirstSaved; n <= kLastSaved; ++n)
            if (saved[n])
                emit(P::ld(Gpr(n), kSavedVolatiles + int32_t(8 * (n - kFirstSaved)), r1));
        if (savedCallTarget)
            emit(P::ld(r20, savedTwenty(le), r1));
    } else {
        emit(P::ld(r12, kSavedRegisterBlock, r1));
        emit(P::ld(r4, kSavedThreadContext, r1));
    }
    emit(P::ld(r1, 0, r1));
    emit(P::ld(r0, 16, r1));
    emit(P::mtlr(r0));
    loadHeldFields(*this);
}

void BackEnd::plantHelperCall1(uint64_t helper, uint64_t a, bool storeRegisters)
{
    if (storeRegisters)
        storeSubjectRegisters();
    parameterList_.reset();
    parameterList_.addRegisterArgument(ppcreg::kThreadContext);
    parameterList_.addImmediateArgument(a);
    plantHelperCall(helper, &parameterList_, false);
}

void BackEnd::plantHelperCall2(uint64_t helper, uint64_t a, uint64_t b)
{
    storeSubjectRegisters();
    parameterList_.reset();
    parameterList_.addRegisterArgument(ppcreg::kThreadContext);
    parameterList_.addImmediateArgument(a);
    parameterList_.addImmediateArgument(b);
    plantHelperCall(helper, &parameterList_, false);
}

void BackEnd::plantHelperCallWithRegisters(uint64_t helper, TRegID a, TRegID b)
{
    storeSubjectRegisters();
    parameterList_.reset();
    parameterList_.addRegisterArgument(ppcreg::kThreadContext);
    parameterList_.addRegisterArgument(a);
    parameterList_.addRegisterArgument(b);
    plantHelperCall(helper, &parameterList_, false);
}

void BackEnd::plantHelperCallWithRegister(uint64_t helper, TRegID reg, uint64_t b)
{
    storeSubjectRegisters();
    // Helpers take 32-bit subject values zero-extended.
    emit(P::clrldi(Gpr(reg), Gpr(reg), 32));
    parameterList_.reset();
    parameterList_.addRegisterArgument(ppcreg::kThreadContext);
    parameterList_.addRegisterArgument(reg);
    parameterList_.addImmediateArgument(b);
    plantHelperCall(helper, &parameterList_, false);
}

void BackEnd::queueHelperCall(uint64_t helper, uint64_t argument)
{
    queuedCallHelper_ = helper;
    queuedCallArgument_ = argument;
    queuedCallPending_ = 1;
}

void BackEnd::plantQueuedHelperCall()
{
    storeSubjectRegisters();
    parameterList_.reset();
    parameterList_.addRegisterArgument(ppcreg::kThreadContext);
    parameterList_.addImmediateArgument(queuedCallArgument_);
    plantHelperCall(queuedCallHelper_, &parameterList_, true);
    loadSubjectRegisters();
    queuedCallPending_ = 0;
}

void BackEnd::flushPendingHelperCall()
{
    if (queuedCallPending_) {
        groupBlockExits::beforeQueuedHelperCall();
        plantQueuedHelperCall();
    }
}

void BackEnd::emitTimeBaseRead(TRegID high, TRegID low)
{
    emit(P::mftb(Gpr(low)));
    emit(P::rldicl(Gpr(high), Gpr(low), 32, 32));
    emit(P::clrldi(Gpr(low), Gpr(low), 32));
}
