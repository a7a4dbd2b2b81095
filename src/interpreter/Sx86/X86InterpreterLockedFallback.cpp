// Locked instructions whose operand no single host reservation covers run as plain accesses
// under the one interpreter lock. They are indivisible only against the other holders of the
// lock (other threads' fallbacks and the fork path).
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/SpinLock.h"

void X86Interpreter::enterLockedFallback()
{
    owner->inTranslator = 1;
    SpinLock::lock(&interpreterLock, owner);
    checkInitialPrecision();
    // A pending signal is delivered now, at the start of the instruction; the delivery releases
    // the lock and the instruction runs again later.
    ExceptionMechanism::leaveTranslatorFromInterpreter(SubjectExecutionState(tag, origPC), owner);
}

void X86Interpreter::leaveLockedFallback()
{
    SpinLock::unlock(&interpreterLock, owner);
}

uint32_t X86Interpreter::performLockedOperation(X86AtomicOperation op, SubjectAddress addr,
                                                uint32_t* old, uint32_t value)
{
    enterLockedFallback();
    uint32_t v = 0, r = 0;
    switch (operands[0].size) {
    case 8:
        v = readSubjectU8(addr);
        r = performArithOperation(v, value, op) & 0xFF;
        writeSubjectU8(addr, uint8_t(r));
        break;
    case 16:
        v = readSubjectU16(addr);
        r = performArithOperation(v, value, op) & 0xFFFF;
        writeSubjectU16(addr, uint16_t(r));
        break;
    case 32:
        v = readSubjectU32(addr);
        r = performArithOperation(v, value, op);
        writeSubjectU32(addr, r);
        break;
    default:
        leaveLockedFallback();
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\tUnimplemented case for X86SizeType: %d at origPC(0x%x)\n",
            "u32int X86Interpreter::performLockedOperation(X86AtomicOperation, SubjectAddress, "
            "u32int*, u32int)",
            int(operands[0].size), origPC);
        return 0;
    }
    leaveLockedFallback();
    if (op == X86_ATOMIC_NOT)
        return 0;
    *old = v;
    return r;
}

uint32_t X86Interpreter::lockedCompareExchange64(SubjectAddress addr, uint64_t expected,
                                                 uint64_t replacement, uint64_t* old)
{
    uint64_t v = readSubjectU64(addr);
    *old = v;
    if (v != expected)
        return 0;
    writeSubjectU64(addr, replacement);
    return 1;
}
