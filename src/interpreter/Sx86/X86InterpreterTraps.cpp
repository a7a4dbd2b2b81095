// Execution handlers of INT n (the system-call gate INT 0x80), INTO, INT3 and INT1, and the
// raising of subject signals at a chosen subject address.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "interpreter/Sx86/X86TrapCodes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <signal.h>
#include <string.h>

namespace {

constexpr uint32_t kSystemCallGate = 0x80;

} // namespace

void X86Interpreter::raiseSignalAt(int signal, int trap, int code, uint32_t faultAddress,
                                   uint32_t stateAddress)
{
    owner->inTranslator = 1;
    checkInitialPrecision();
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = (trap << 24) | signal;
    info.si_errno = 0;
    info.si_code = code;
    info.si_addr = reinterpret_cast<void*>(uintptr_t(faultAddress));
    exceptionMechanism->raiseSubjectSignal(owner, &info, SubjectExecutionState(tag, stateAddress));
}

// Only the system-call gate exists for user code; any other vector is #GP on x86 Linux.
void X86Interpreter::decodeIntN(uint8_t)
{
    uint32_t n = getOperand(0, 0) & 0xFF;
    // INT 3 and INT 4 are gates user mode may use: they trap after the instruction as INT3
    // and INTO do.
    if (n == kTrapBreakpoint) {
        decodeTrap(kTrapBreakpoint);
        return;
    }
    if (n == kTrapOverflow) {
        raiseSignalAt(SIGSEGV, kTrapOverflow, kSiKernel, 0, pc);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    if (n != kSystemCallGate) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "%s\tUnimplemented interrupt number: %d\n",
                                         "void X86Interpreter::decodeIntN(u8int)", int(n));
        raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    gateEntered = 1;
    writeSlot(REG_TEMP1, pc);
    writeSlot(REG_EIP, pc);
    writeSlot(REG_COMPTAG1, uint32_t(tag >> 32));
    writeSlot(REG_COMPTAG2, uint32_t(tag));
    subjectConventions->interruptHandler(owner);
}

void X86Interpreter::decodeIntO(uint8_t)
{
    if ((readRegister(REG_OF) & 1) == 0)
        return;
    raiseSignalAt(SIGSEGV, kTrapOverflow, kSiKernel, 0, pc);
    status = INTERPRETER_CANNOT_INTERPRET;
}

// BOUND: a signed index below the lower or above the upper bound in memory is #BR, which x86
// Linux reports as SIGSEGV (SI_KERNEL) at the instruction; there is no register form (#UD).
void X86Interpreter::decodeBound(uint8_t)
{
    if (operands[1].kind != OPERAND_ADDRESS)
        illegalInstruction();
    const uint8_t size = operands[0].size;
    const int32_t index = int32_t(getOperand(0, 1));
    const int32_t lower = int32_t(readFromAddress(1, size, operands[1].value, segment));
    const int32_t upper = int32_t(readFromAddress(1, size, operands[1].value + size / 8, segment));
    if (status != INTERPRETER_CONTINUE || (index >= lower && index <= upper))
        return;
    raiseFault(SIGSEGV, kTrapBoundRange, kSiKernel, 0);
    status = INTERPRETER_CANNOT_INTERPRET;
}

// #UD: SIGILL with ILL_ILLOPN at the instruction, which has not run.
void X86Interpreter::decodeInvalidOpcode(uint8_t)
{
    if (status != INTERPRETER_CONTINUE)
        return;
    raiseFault(SIGILL, kTrapInvalidOpcode, ILL_ILLOPN, origPC);
    status = INTERPRETER_CANNOT_INTERPRET;
}

// INT3 reports as the kernel's breakpoint trap (SI_KERNEL, no address); INT1 as a hardware
// breakpoint at the next instruction.
void X86Interpreter::decodeTrap(uint8_t sub)
{
    if (sub == kTrapBreakpoint)
        raiseSignalAt(SIGTRAP, kTrapBreakpoint, kSiKernel, 0, pc);
    else
        raiseSignalAt(SIGTRAP, kTrapDebug, TRAP_BRKPT, pc, pc);
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                     "%s: returned from raiseSubjectSignal.\n",
                                     "void X86Interpreter::decodeTrap(u8int)");
}
