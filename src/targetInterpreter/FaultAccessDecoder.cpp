// Judging a data-access fault by the instruction that raised it and the subject page tables.
#include "targetInterpreter/FaultAccessDecoder.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <unistd.h>

namespace {

// Slots of the general-register area of the 64-bit PowerPC signal frame.
constexpr int kSlotNip = 32;
constexpr int kSlotMsr = 33;
constexpr uint64_t kMsrLittleEndian = 1;

constexpr int kSegvMapError = 1;    // SEGV_MAPERR
constexpr int kSegvAccessError = 2; // SEGV_ACCERR

uint64_t gpr(const ExceptionState* context, uint32_t index)
{
    return context->uc_mcontext.gp_regs[index];
}

// 0 when the page may be accessed with `kind`, else the si_code of the fault.
int testPage(uint64_t pageStart, uint32_t kind)
{
    using Mapper = MultiRangePosixMemoryMapper;
    SubjectAddress subjectPage = static_cast<SubjectAddress>(pageStart);
    uint32_t range = Mapper::getPageRange(subjectPage);
    if (range != (pageStart >> 32) || range == Mapper::kUnmappedRange)
        return kSegvMapError;
    if ((Mapper::getPageProtection(subjectPage) & kind) != kind)
        return kSegvAccessError;
    return 0;
}

} // namespace

FaultInspector::FaultInspector(ExceptionState* context)
    : context_(context),
      littleEndian_((gpr(context, kSlotMsr) & kMsrLittleEndian) != 0),
      effectiveAddress_(0),
      accessSize_(0),
      accessKind_(0),
      decoder_(this)
{
}

void FaultInspector::decodeAccess(PPCTargetInterpreterInstruction instruction)
{
    decoder_.decode(instruction);
}

uint64_t FaultInspector::effectiveAddressOf(PPCTargetInterpreterInstruction instruction,
                                            AddressForm form) const
{
    // (RA|0): register 0 reads as zero in the base position; the sums wrap at 64 bits.
    uint32_t ra = instruction.rA();
    uint64_t base = gpr(context_, ra);
    uint64_t baseOrZero = ra == 0 ? 0 : base;
    switch (form) {
    case RA_OR_ZERO_D: return baseOrZero + uint64_t(instruction.d());
    case RA_D: return base + uint64_t(instruction.d());
    case RA_OR_ZERO_DS: return baseOrZero + uint64_t(instruction.ds());
    case RA_DS: return base + uint64_t(instruction.ds());
    case RA_OR_ZERO_RB: return baseOrZero + gpr(context_, instruction.rB());
    case RA_RB: return base + gpr(context_, instruction.rB());
    }
    return 0;
}

void FaultInspector::reportUndecodable(const char* signature,
                                       PPCTargetInterpreterInstruction instruction) const
{
    ErrorReporterTamber::reportError(
        SEVERITY_FATAL, ERROR_TYPE_GENERAL,
        "%s: Failed to decode instruction at %p, instruction 0x%x \n", signature,
        reinterpret_cast<void*>(gpr(context_, kSlotNip)), instruction.word);
    _exit(1); // the fatal report does not return
}

void FaultInspector::decodeUnimplemented(PPCTargetInterpreterInstruction instruction)
{
    reportUndecodable("virtual void FaultInspector::decodeUnimplemented("
                      "PPCTargetInterpreterInstruction)",
                      instruction);
}

void FaultInspector::decodeLmw(PPCTargetInterpreterInstruction instruction)
{
    reportUndecodable("void FaultInspector::decodeLmw(PPCTargetInterpreterInstruction)",
                      instruction);
}

void FaultInspector::decodeStmw(PPCTargetInterpreterInstruction instruction)
{
    reportUndecodable("void FaultInspector::decodeStmw(PPCTargetInterpreterInstruction)",
                      instruction);
}

void FaultInspector::inspect(siginfo_t* info, ExceptionState* context, bool* legitimate)
{
    if (info->si_signo != SIGSEGV)
        return;
    // The frame's TRAP word is not trusted everywhere; the accessor derives it where needed.
    if (readHostFaultInfo(info->si_signo, info, context).trap != HOST_TRAP_DATA_STORAGE)
        return;

    FaultInspector inspector(context);
    uint32_t word = *reinterpret_cast<const volatile uint32_t*>(gpr(context, kSlotNip));
    __asm__ __volatile__("isync" ::: "memory");
    if (inspector.littleEndian_)
        word = __builtin_bswap32(word);
    inspector.decodeAccess(PPCTargetInterpreterInstruction{word});

    const uint64_t pageMask = ~(uint64_t(getpagesize()) - 1);
    const uint64_t address = inspector.effectiveAddress_;
    const uint64_t first = address & pageMask;
    const uint64_t last = (address + inspector.accessSize_ - 1) & pageMask;

    int code = testPage(first, inspector.accessKind_);
    uint64_t faultAddress = address;
    if (code == 0 && last != first) {
        code = testPage(last, inspector.accessKind_);
        faultAddress = last;
    }
    if (code == 0) {
        *legitimate = true;
        return;
    }
    info->si_code = code;
    info->si_addr = reinterpret_cast<void*>(faultAddress);
}

void FaultInspector::install()
{
    faultInspectionHook = &FaultInspector::inspect;
}
