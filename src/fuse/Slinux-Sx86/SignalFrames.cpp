// The i386 kernel's signal frames on the subject stack: sigframe for a plain handler and
// rt_sigframe for an SA_SIGINFO one, with the sigcontext and the fsave part of the fpstate.
#include "fuse/Slinux-Sx86/AlternateSignalStack.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SegmentReload.h"
#include "fuse/Slinux-Sx86/SignalReturnPage.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/SubjectFaultEnding.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/Slinux/X87RegisterImage.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "platform/HostRounding.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "translationDataManager/common/SubjectStateWord.h"

#include <errno.h>
#include <initializer_list>

namespace {

constexpr uint32_t kSaOnstack = 0x08000000u;
constexpr uint32_t kSaRestorer = 0x04000000u;
constexpr uint32_t kInitialControlWord = 0x37f;
constexpr uint32_t kClassicStackGap = 32768;

// pop %eax; mov $119 (sigreturn),%eax; int $0x80
constexpr uint8_t kSigreturnCode[8] = {0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80};
// mov $173 (rt_sigreturn),%eax; int $0x80; and the pad byte the kernel writes with it
constexpr uint8_t kRtSigreturnCode[8] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x00};
constexpr uint32_t kSigframeRetcode = 724;
constexpr uint32_t kRtSigframeRetcode = 884;

constexpr uint32_t kCsOffset = 60;
constexpr uint32_t kSsOffset = 72;

struct ContextField {
    uint32_t offset;
    RegisterID reg;
};

constexpr ContextField kSegmentFields[] = {
    {0, REG_GS}, {4, REG_FS}, {8, REG_ES}, {12, REG_DS}, {kCsOffset, REG_CS}, {kSsOffset, REG_SS}};
constexpr ContextField kGeneralFields[] = {{16, REG_EDI}, {20, REG_ESI}, {24, REG_EBP},
                                           {28, REG_ESP}, {32, REG_EBX}, {36, REG_EDX},
                                           {40, REG_ECX}, {44, REG_EAX}};
constexpr uint32_t kEipOffset = 56;
constexpr uint32_t kEflagsOffset = 64;
constexpr uint32_t kEspAtSignalOffset = 68;
constexpr uint32_t kFpstatePointerOffset = 76;
constexpr uint32_t kOldmaskOffset = 80;
constexpr uint32_t kCr2Offset = 84;
constexpr uint32_t kTrapnoOffset = 48;
constexpr uint32_t kErrOffset = 52;

uint32_t stateRegister(ThreadContext* t, SubjectExecutionState& state, RegisterID reg)
{
    return subjectConventions->readStateRegister(t, &state.stateWord, true, reg, 0);
}

void storeBytes(uint32_t address, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        storeSubjectU8(address + i, bytes[i]);
}

void store80(uint32_t address, const X87Value& value)
{
    storeSubjectU32(address, uint32_t(value.significand));
    storeSubjectU32(address + 4, uint32_t(value.significand >> 32));
    storeSubjectU16(address + 8, value.signExponent);
}

// Whether [frame, frame + size) lies in readable and writable areas that follow each other
// without a gap.
bool frameIsMapped(uint32_t frame, uint32_t size)
{
    const uint64_t end = uint64_t(frame) + size;
    VMArea* area = RangeMemoryManager::findArea(frame);
    if (area == nullptr || frame < area->effectiveStart())
        return false;
    while (area != nullptr) {
        if (!area->readable || !area->writable)
            return false;
        const uint64_t areaEnd = area->effectiveEnd();
        if (end <= areaEnd)
            return true;
        VMArea* next = area->next;
        if (next == nullptr || next->effectiveStart() != areaEnd)
            return false;
        area = next;
    }
    return false;
}

// The handler starts with the x87 as FNSAVE leaves it, as the kernel gives it: the initial
// control word (rounding to nearest), no exception flags, no condition codes. The frame keeps
// what the interrupted code had; sigreturn puts it back.
void resetX87ForHandler(ThreadContext* t)
{
    storeRegisterSlot(t->registerBlock, REG_FPCW, kInitialControlWord);
    storeRegisterSlot(t->registerBlock, REG_FPRM, 0);
    for (RegisterID slot : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPDE})
        storeRegisterSlot(t->registerBlock, slot, 0);
    x87flags::clearHostFlags();
    setHostRoundingFromX87(0);
}

// Where the handler returns to: the restorer the program gave with SA_RESTORER, otherwise the
// kernel's sigreturn code in the process's signal-return page, as Linux returns into its vDSO
// (the frame's own copy only where there is no such page).
uint32_t handlerReturnAddress(const SubjectSignalAction* action, uint32_t entry, uint32_t retcode)
{
    if ((action->flags & kSaRestorer) != 0)
        return action->restorer;
    return entry != 0 ? entry : retcode;
}

// The kernel's return loads each selector with RPL 3. A data selector it cannot load is left
// null, as its fault fix-up does (CS and SS were checked before: they end the process).
uint32_t returnedSelector(ThreadContext* t, RegisterID reg, uint32_t selector)
{
    const uint32_t withRpl = selector | 3u;
    if (reg == REG_CS || reg == REG_SS)
        return withRpl;
    if ((withRpl & ~3u) == 0 || segmentLoadFault(t, reg, withRpl) != kSegmentLoadAllowed)
        return 0;
    return withRpl;
}

} // namespace

uint32_t Fuse::allocateFrame(ThreadContext* t, SubjectExecutionState state,
                             const SubjectSignalAction* action, uint32_t size)
{
    uint64_t sp = stateRegister(t, state, REG_ESP);
    const SubjectSignalStack* stack = t->subjectSignalStack;
    if ((action->flags & kSaOnstack) != 0) {
        if (alternateSignalStack::switchesTo(stack, uint32_t(sp)))
            sp = uint64_t(stack->base) + stack->size;
    } else if (!preciseExceptionsEnabled) {
        sp = sp >= kClassicStackGap ? sp - kClassicStackGap : 0;
    }
    if (sp < size)
        return 0;
    const uint32_t frame = uint32_t((sp - size) & ~uint64_t(7));
    const uint32_t lowest = getLowestStackAddress();
    if (sp > lowest && sp < getSubjectStackRoot() && frame < lowest &&
        !tryToAllocateMoreSubjectStack(t, frame)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Fuse::allocateFrame: insufficient subject stack space.\n");
        return 0;
    }
    return frameIsMapped(frame, size) ? frame : 0;
}

namespace {

constexpr uint32_t kEflagsResume = 1u << 16;
constexpr uint32_t kTrapDebug = 1, kTrapBreakpoint = 3, kTrapOverflow = 4;

// x86 saves EFLAGS with RF set for a fault, whose instruction runs again when the handler
// returns; not for a trap (a breakpoint, INTO, a single step) or a signal sent.
void markResumedFault(uint32_t context, const siginfo_t* info, uint32_t trapno)
{
    switch (info->si_signo) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
        break;
    default:
        return;
    }
    if (info->si_code <= 0 || trapno == kTrapDebug || trapno == kTrapBreakpoint || trapno == kTrapOverflow)
        return;
    storeSubjectU32(context + kEflagsOffset, loadSubjectU32(context + kEflagsOffset) | kEflagsResume);
}

} // namespace

void Fuse::saveSigcontextToFrame(ThreadContext* t, SubjectExecutionState state, uint32_t context,
                                 uint32_t fpstate, uint32_t oldmask, const siginfo_t* info)
{
    // Each selector fills its 32-bit field, the upper half zero, as Linux writes it.
    for (const ContextField& field : kSegmentFields)
        storeSubjectU32(context + field.offset, stateRegister(t, state, field.reg) & 0xFFFF);
    for (const ContextField& field : kGeneralFields)
        storeSubjectU32(context + field.offset, stateRegister(t, state, field.reg));
    storeSubjectU32(context + kEipOffset, stateword::codeOffsetOf(t, state.stateWord, state.subjectAddress()));
    storeSubjectU32(context + kEflagsOffset,
                    subjectConventions->getEflagsImage(t, state.stateWord));
    storeSubjectU32(context + kEspAtSignalOffset, stateRegister(t, state, REG_ESP));
    storeSubjectU32(context + kFpstatePointerOffset, fpstate);
    storeSubjectU32(context + kOldmaskOffset, oldmask);
    if (info->si_signo == SIGSEGV || info->si_signo == SIGBUS)
        storeSubjectU32(context + kCr2Offset,
                        uint32_t(reinterpret_cast<uintptr_t>(info->si_addr)));
}

void Fuse::saveFPStateToFrame(ThreadContext* t, SubjectExecutionState state, uint32_t fpstate)
{
    const uint64_t word = state.stateWord;
    const unsigned top = unsigned(word >> kWordTopShift) & 7;
    for (unsigned i = 0; i < 8; ++i) {
        const int p = int((top + i) & 7);
        if (((word >> (24 + p)) & 1) == 0)
            continue;
        X87Value value;
        subjectConventions->getX87Register(&value, t, word, state.addressWord, p);
        store80(fpstate + 28 + 10 * i, value);
    }
    storeSubjectU32(fpstate + 4, subjectConventions->getX87StatusWord(t, &word));
    // The rounding control in force is kept apart from the control word's slot.
    const uint32_t control = (loadRegisterSlot(t->registerBlock, REG_FPCW) & 0xf3ff) |
                             (loadRegisterSlot(t->registerBlock, REG_FPRM) & 3) << 10;
    storeSubjectU32(fpstate, control);
    storeSubjectU32(fpstate + 8, subjectConventions->getFullX87TagWord(t, word));
    resetX87ForHandler(t);
}

uint32_t Fuse::buildSigframe(ThreadContext* t, SubjectExecutionState state, const siginfo_t* info,
                             const SubjectSignalAction* action, const uint64_t* blocked,
                             uint32_t trapno, uint32_t err)
{
    const uint32_t frame = allocateFrame(t, state, action, kSigframeBytes);
    if (frame == 0)
        return 0;
    storeSubjectU32(frame, handlerReturnAddress(action, signalReturnPage::sigreturnEntry(),
                                                      frame + kSigframeRetcode));
    storeSubjectU32(frame + 4, uint32_t(info->si_signo));
    saveSigcontextToFrame(t, state, frame + 8, frame + 96, uint32_t(*blocked), info);
    markResumedFault(frame + 8, info, trapno);
    saveFPStateToFrame(t, state, frame + 96);
    storeSubjectU32(frame + 8 + kTrapnoOffset, trapno);
    storeSubjectU32(frame + 8 + kErrOffset, err);
    storeSubjectU32(frame + 720, uint32_t(*blocked >> 32));
    storeBytes(frame + kSigframeRetcode, kSigreturnCode, sizeof kSigreturnCode);
    X86DataManagement::setRegister(t, REG_ESP, frame);
    X86DataManagement::setRegister(t, REG_EAX, uint32_t(info->si_signo));
    X86DataManagement::setRegister(t, REG_EDX, 0);
    X86DataManagement::setRegister(t, REG_ECX, 0);
    return frame;
}

uint32_t Fuse::buildRtSigframe(ThreadContext* t, SubjectExecutionState state,
                               const siginfo_t* info, const SubjectSignalAction* action,
                               const uint64_t* blocked, uint32_t trapno, uint32_t err)
{
    const uint32_t frame = allocateFrame(t, state, action, kRtSigframeBytes);
    if (frame == 0)
        return 0;
    const SubjectSignalStack* stack = t->subjectSignalStack;
    storeSubjectU32(frame, handlerReturnAddress(action, signalReturnPage::rtSigreturnEntry(),
                                                      frame + kRtSigframeRetcode));
    storeSubjectU32(frame + 4, uint32_t(info->si_signo));
    storeSubjectU32(frame + 8, frame + 16);
    storeSubjectU32(frame + 12, frame + 144);
    putSiginfo(frame + 16, info);
    storeSubjectU32(frame + 144, 0);
    storeSubjectU32(frame + 148, 0);
    storeSubjectU32(frame + 252, uint32_t(*blocked));
    storeSubjectU32(frame + 256, uint32_t(*blocked >> 32));
    storeSubjectU32(frame + 152, stack != nullptr ? stack->base : 0);
    storeSubjectU32(frame + 156, stack != nullptr ? stack->flags : SubjectSignalStack::kDisabled);
    storeSubjectU32(frame + 160, stack != nullptr ? stack->size : 0);
    storeSubjectU32(frame + 164 + kTrapnoOffset, trapno);
    storeSubjectU32(frame + 164 + kErrOffset, err);
    saveSigcontextToFrame(t, state, frame + 164, frame + 260, uint32_t(*blocked), info);
    markResumedFault(frame + 164, info, trapno);
    saveFPStateToFrame(t, state, frame + 260);
    storeBytes(frame + kRtSigframeRetcode, kRtSigreturnCode, sizeof kRtSigreturnCode);
    X86DataManagement::setRegister(t, REG_ESP, frame);
    X86DataManagement::setRegister(t, REG_EAX, uint32_t(info->si_signo));
    X86DataManagement::setRegister(t, REG_EDX, frame + 16);
    X86DataManagement::setRegister(t, REG_ECX, frame + 144);
    return frame;
}

void Fuse::restoreSigcontextFromFrame(ThreadContext* t, SubjectExecutionState* out,
                                      uint32_t context)
{
    // The kernel returns to user mode with CS and SS at privilege level 3, and that return
    // faults when either cannot be loaded: the process ends by SIGSEGV.
    for (RegisterID reg : {REG_CS, REG_SS}) {
        const uint32_t offset = reg == REG_CS ? kCsOffset : kSsOffset;
        if (segmentLoadFault(t, reg, loadSubjectU16(context + offset) | 3u) !=
            kSegmentLoadAllowed) {
            SubjectFaultEnding::endBySignal(SIGSEGV);
        }
    }
    for (const ContextField& field : kSegmentFields)
        reloadSegmentRegister(t, &out->stateWord, field.reg,
                              returnedSelector(t, field.reg, loadSubjectU16(context + field.offset)));
    for (const ContextField& field : kGeneralFields)
        X86DataManagement::setRegister(t, field.reg, loadSubjectU32(context + field.offset));
    subjectConventions->putEflagsImage(t, &out->stateWord, loadSubjectU32(context + kEflagsOffset),
                                       SubjectConventions::EflagsWriter::sigreturn);
    out->setSubjectAddress(stateword::linearOfCodeOffset(t, out->stateWord, loadSubjectU32(context + kEipOffset)));
}

void Fuse::restoreFPStateFromFrame(ThreadContext* t, SubjectExecutionState* out, uint32_t fpstate)
{
    const uint32_t control = loadSubjectU32(fpstate) & 0xffff;
    storeRegisterSlot(t->registerBlock, REG_FPCW, control);
    // The host rounds as the restored control word asks.
    const unsigned roundingControl = (control >> 10) & 3;
    storeRegisterSlot(t->registerBlock, REG_FPRM, roundingControl);
    setHostRoundingFromX87(roundingControl);
    const uint16_t sw = uint16_t(loadSubjectU32(fpstate + 4));
    subjectConventions->setX87StatusWord(t, out, sw);
    const uint16_t tag = uint16_t(loadSubjectU32(fpstate + 8));
    SubjectConventions::applyPrecisionBit(&out->stateWord, tag);
    X87Value image[8];
    for (unsigned i = 0; i < 8; ++i) {
        const uint32_t at = fpstate + 28 + 10 * i;
        image[i].significand =
            uint64_t(loadSubjectU32(at)) | uint64_t(loadSubjectU32(at + 4)) << 32;
        image[i].signExponent = loadSubjectU16(at + 8);
    }
    subjectConventions->putX87Registers(t, out, tag, (sw >> 11) & 7, image);
}
