// The substitutes that end in an x86 exception, and CPUID.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/CpuidAnswers.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SubjectExceptions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/MemoryBarriers.h"

namespace {
constexpr uint32_t kInt1Trap = 1;
} // namespace

// The undefined opcode is never resumed after: a raise that returns ends the process.
void subst_IllegalInst(ThreadContext* t, BasicBlock*)
{
    raiseSubjectException(t, kInvalidOpcode);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_IllegalInst: returned from raiseSubjectSignal.\n");
}

void subst_CPLViolation(ThreadContext* t, BasicBlock*)
{
    raiseSubjectException(t, kGeneralProtection);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_CPLViolation: returned from raiseSubjectSignal.\n");
}

// With OF clear INTO does nothing, not even defer signals.
void subst_INTO(ThreadContext* t, BasicBlock* block)
{
    if (X86DataManagement::getRegister(t, block, REG_TEMP1, 0) != 1)
        return;
    raiseSubjectException(t, kOverflowTrap);
}

// #BR is a fault: the signal reports the BOUND instruction itself (temp2).
void subst_BoundRange(ThreadContext* t, BasicBlock* block)
{
    if (X86DataManagement::getRegister(t, block, REG_TEMP1, 0) == 0)
        return;
    X86DataManagement::setRegister(t, REG_EIP, X86DataManagement::getRegister(t, block, REG_TEMP2, 0));
    raiseSubjectException(t, kBoundRangeExceeded);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_BoundRange: returned from raiseSubjectSignal.\n");
}

void subst_NestedTaskReturn(ThreadContext* t, BasicBlock* block)
{
    if ((X86DataManagement::getRegister(t, block, REG_TEMP1, 0) & 1) == 0)
        return;
    X86DataManagement::setRegister(t, REG_EIP, X86DataManagement::getRegister(t, block, REG_TEMP2, 0));
    raiseSubjectException(t, kGeneralProtection);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_NestedTaskReturn: returned from raiseSubjectSignal.\n");
}

void subst_BreakpointTrap(ThreadContext* t, BasicBlock* block)
{
    t->inTranslator = 1;
    const uint32_t trap = X86DataManagement::getRegister(t, block, REG_TEMP1, 0);
    raiseSubjectException(t, trap == kInt1Trap ? kDebugTrap : kBreakpointTrap);
}

// CPUID is serialising: the full barrier orders the subject's accesses around it.
void subst_CPUID(ThreadContext* t, BasicBlock* block)
{
    const CpuidAnswer answer = cpuidAnswerFor(X86DataManagement::getRegister(t, block, REG_EAX, 0));
    X86DataManagement::setRegister(t, REG_EAX, answer.eax);
    X86DataManagement::setRegister(t, REG_EBX, answer.ebx);
    X86DataManagement::setRegister(t, REG_ECX, answer.ecx);
    X86DataManagement::setRegister(t, REG_EDX, answer.edx);
    hwsync();
}
