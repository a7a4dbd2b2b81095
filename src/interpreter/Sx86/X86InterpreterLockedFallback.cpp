// Locked instructions whose operand no single host reservation covers run as plain accesses
// under the one interpreter lock. They are indivisible only against the other holders of the
// lock (other threads' fallbacks and the fork path).
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/HostReservation.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/SpinLock.h"

#include <pthread.h>
#include <signal.h>

namespace {

constexpr uint32_t kSubjectPageMask = 0xFFF;

} // namespace

void X86Interpreter::enterLockedFallback(SubjectAddress address, uint32_t bytes, sigset_t* saved)
{
    owner->inTranslator = 1;
    SpinLock::lock(&interpreterLock, owner);
    checkInitialPrecision();
    // A pending signal is delivered now, at the start of the instruction; the delivery releases
    // the lock and the instruction runs again later.
    ExceptionMechanism::leaveTranslatorFromInterpreter(SubjectExecutionState(tag, origPC), owner);
    // The operation's own first access tries the first page. An operand that runs into the next
    // page has that page's first word stored back as it is, indivisibly, at the reservation's
    // fault sites: the address a fault there names is the first byte x86 would name.
    const SubjectAddress last = SubjectAddress(address + bytes - 1);
    if (((last ^ address) & ~kSubjectPageMask) != 0)
        hostReservation::replaceWord(reservationAddress(last & ~kSubjectPageMask, 4),
                                     [](uint32_t w) { return w; });
    blockAsynchronousSignals(saved);
}

void X86Interpreter::leaveLockedFallback(const sigset_t& saved)
{
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    SpinLock::unlock(&interpreterLock, owner);
}

uint32_t X86Interpreter::performLockedOperation(X86AtomicOperation op, SubjectAddress addr,
                                                uint32_t* old, uint32_t value)
{
    sigset_t saved;
    enterLockedFallback(addr, operands[0].size / 8, &saved);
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
        leaveLockedFallback(saved);
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\tUnimplemented case for X86SizeType: %d at origPC(0x%x)\n",
            "u32int X86Interpreter::performLockedOperation(X86AtomicOperation, SubjectAddress, "
            "u32int*, u32int)",
            int(operands[0].size), origPC);
        return 0;
    }
    leaveLockedFallback(saved);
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
