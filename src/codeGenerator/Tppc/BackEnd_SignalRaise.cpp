// The signal-raising call: generated code that detects an x86 fault stores a full register
// image and calls into the translator, which rebuilds the subject state and raises the signal.
#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/Tppc/SignalRaiseServices.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

#include <cstdlib>

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r1(1), r6(6), r7(7);

constexpr int32_t kFrame = 816;
constexpr int32_t kImage = 0xB0;
constexpr int32_t kRecord = 0x30;

int32_t imageSlot(uint32_t index) { return kImage + int32_t(8 * index); }

// Code generation without a run loop (tests, tools): the hooks do nothing until start-up fills
// them.
void noRebuild(ThreadContext*, const TargetRegisterImage*, SubjectExecutionState*) {}
void noCopy(ThreadContext*, const TargetRegisterImage*) {}
void noRaise(ThreadContext*, SignalRaiseRecord*, const SubjectExecutionState*) {}
[[noreturn]] void noRunLoop(ThreadContext*, const SubjectExecutionState*) { std::abort(); }

uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }
} // namespace

void noteSignalRaiseInRectificationTable(TargetAddress site, uint32_t errorNumber, uint32_t code)
{
    if (subjectRectificationTable != nullptr)
        subjectRectificationTable->noteSignalRaisingSite(site, int32_t(errorNumber), int32_t(code));
}

SignalRaiseServices signalRaiseServices = {noteSignalRaiseInRectificationTable, noCopy, noRebuild, noRaise,
                                          noRunLoop};

void BackEnd::plantSignalRaise(uint32_t signal, uint32_t errorNumber, uint32_t code)
{
    plantSignalRaiseCall(kNoRegister, signal, errorNumber, code);
}

void BackEnd::plantSignalRaiseOfWord(TRegID signalWord, uint32_t errorNumber, uint32_t code)
{
    plantSignalRaiseCall(signalWord, 0, errorNumber, code);
}

void BackEnd::plantSignalRaiseCall(TRegID signalWord, uint32_t signal, uint32_t errorNumber, uint32_t code)
{
    emit(P::stdu(r1, -kFrame, r1));
    for (uint32_t n = 0; n < 32; ++n)
        emit(P::std_(Gpr(n), imageSlot(n), r1));
    emit(P::mflr(r0));
    emit(P::std_(r0, imageSlot(TargetRegisterImage::kLr), r1));
    emit(P::mfctr(r0));
    emit(P::std_(r0, imageSlot(TargetRegisterImage::kCtr), r1));
    emit(P::mfxer(r0));
    emit(P::std_(r0, imageSlot(TargetRegisterImage::kXer), r1));
    emit(P::mfcr(r0));
    emit(P::std_(r0, imageSlot(TargetRegisterImage::kCr), r1));
    for (uint32_t n = 0; n < 32; ++n)
        emit(P::stfd(Fpr(n), imageSlot(TargetRegisterImage::kFirstFloating + n), r1));
    emit(P::mffs(Fpr(0)));
    emit(P::stfd(Fpr(0), imageSlot(TargetRegisterImage::kFpscr), r1));
    const uint32_t values[3] = {signal, errorNumber, code};
    for (uint32_t i = 0; i < 3; ++i) {
        // The register still holds its value: the image above only copied it.
        if (i == 0 && signalWord != kNoRegister)
            emit(P::mr(r0, Gpr(signalWord)));
        else
            emit(P::li(r0, int32_t(values[i])));
        emit(P::stw(r0, kRecord + int32_t(4 * i), r1));
    }
    emit(P::addi(r6, r1, kRecord));
    emit(P::addi(r7, r1, kImage));
    emit(P::bl(4));
    signalRaiseServices.recordFaultSite(getCurrentAddress(), errorNumber, code);
    emit(P::mflr(r0));
    emit(P::std_(r0, imageSlot(TargetRegisterImage::kCallSite), r1));
    // The helper never comes back, so the values still held in registers do not matter here.
    const uint64_t helper = reinterpret_cast<uint64_t>(&BackEnd::raiseSignalFromTargetCode);
    storeSubjectRegisters();
    parameterList_.reset();
    parameterList_.addRegisterArgument(ppcreg::kThreadContext);
    parameterList_.addRegisterArgument(6);
    parameterList_.addRegisterArgument(7);
    plantHelperCallUnchecked(helper, &parameterList_);
}

void BackEnd::raiseSignalFromTargetCode(ThreadContext* thread, SignalRaiseRecord* record,
                                        TargetRegisterImage* image)
{
    if (codeGenerationLittleEndian != 0) {
        // Stored while the thread ran little-endian.
        for (uint32_t n = 0; n <= TargetRegisterImage::kCallSite; ++n)
            image->words[n] = swap64(image->words[n]);
        for (uint32_t n = TargetRegisterImage::kFirstFloating; n < TargetRegisterImage::kFpscr; ++n)
            image->words[n] = swap64(image->words[n]);
        record->signal = __builtin_bswap32(record->signal);
        record->errorNumber = __builtin_bswap32(record->errorNumber);
        record->code = __builtin_bswap32(record->code);
    }
    TargetRegisterImage copy = *image;
    SubjectExecutionState state;
    // Registers first: the rebuilt state then overwrites the subject registers that the block
    // kept lazily (only their definitions are in target registers).
    signalRaiseServices.copyTargetRegistersToSubjectState(thread, &copy);
    signalRaiseServices.rebuildSubjectState(thread, &copy, &state);
    if (record->signal == 4 || record->signal == 8)
        record->faultAddress = state.subjectAddress();
    signalRaiseServices.raiseSubjectSignal(thread, record, &state);
    // The frame of the raising call is still on the stack and its registers are gone: never
    // return into generated code, go on from the rectified state instead.
    signalRaiseServices.resumeRunLoop(thread, &state);
}
