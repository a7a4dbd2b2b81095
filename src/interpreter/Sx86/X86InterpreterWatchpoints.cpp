// The breakpoints a tracer arms in a thread's debug registers, as x86 takes them: an execute
// breakpoint traps before its instruction runs (RF lets the restart run it), a data breakpoint
// after the instruction whose access touched its bytes, or after the element of a repeated
// string instruction, which then stands at the instruction again with RF set. DR6 names the
// breakpoints hit; the trap is SIGTRAP with TRAP_HWBKPT at the EIP of the stop.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X86TrapCodes.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"

#include <signal.h>

void X86Interpreter::refreshWatching()
{
    const PtraceStatus* status = owner->ptraceStatus;
    watching = status != nullptr && status->debugRegisters.armed() ? 1 : 0;
}

void X86Interpreter::checkAccessWatched(uint32_t address, uint32_t size, bool write)
{
    watchHits |= owner->ptraceStatus->debugRegisters.dataHits(address, size, write);
}

void X86Interpreter::checkExecuteBreakpoints()
{
    DebugRegisters& registers = owner->ptraceStatus->debugRegisters;
    // x86 clears RF once the instruction it let run has run; clearing it before is the same
    // for the trap, which only this instruction could take.
    if (registers.resumeFlag != 0) {
        registers.resumeFlag = 0;
        return;
    }
    const uint32_t hits = registers.executeHits(pc);
    if (hits == 0)
        return;
    registers.resumeFlag = 1;
    registers.noteTrap(hits, false);
    raiseSignalAt(SIGTRAP, kTrapDebug, TRAP_HWBKPT, pc, pc);
}

void X86Interpreter::raiseWatchTrap(bool stepping)
{
    // One trap for a step and the breakpoints of its instruction, with both in DR6.
    const bool step = stepping || (tag & kTagSingleStep) != 0;
    tag &= ~kTagSingleStep;
    owner->ptraceStatus->debugRegisters.noteTrap(watchHits, step);
    watchHits = 0;
    raiseSignalAt(SIGTRAP, kTrapDebug, step ? TRAP_TRACE : TRAP_HWBKPT, pc, pc);
}

void X86Interpreter::noteStepTrap()
{
    if (owner->ptraceStatus != nullptr)
        owner->ptraceStatus->debugRegisters.noteTrap(0, true);
}

void X86Interpreter::warnWatchingEnds(uint32_t address)
{
    static bool warned = false;
    if (warned)
        return;
    warned = true;
    ErrorReporterTamber::reportError(
        SEVERITY_WARNING, ERROR_TYPE_GENERAL,
        "Hardware breakpoints are not checked in the block at 0x%x: generated code runs it\n",
        unsigned(address));
}
