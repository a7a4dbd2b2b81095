// Locked instructions whose operand no single host reservation covers run under the one
// interpreter lock. They are indivisible against the other holders of the lock (other threads'
// fallbacks and the fork path); their store keeps other threads' plain stores (SplitOperandStore).
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/HostReservation.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/SpinLock.h"
#include "utility/SplitOperandStore.h"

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

uint64_t X86Interpreter::readStraddlingOperand(SubjectAddress address, uint32_t bytes)
{
    switch (bytes) {
    case 2: return readSubjectU16(address);
    case 4: return readSubjectU32(address);
    default: return readSubjectU64(address);
    }
}

bool X86Interpreter::storeStraddlingOperand(SubjectAddress address, uint32_t bytes, uint64_t was,
                                            uint64_t now)
{
    // Each doubleword's host address is taken as it is reserved, so that a fault there names
    // its own page.
    struct Reservations {
        X86Interpreter* interpreter;
        uint64_t loadReserve(uint64_t unit)
        {
            return hostReservation::loadReserveDoubleword(
                interpreter->reservationAddress(SubjectAddress(unit), 8));
        }
        bool storeConditional(uint64_t unit, uint64_t v)
        {
            return hostReservation::storeConditionalDoubleword(
                interpreter->reservationAddress(SubjectAddress(unit), 8), v);
        }
    } reservations{this};
    const SubjectAddress low = address & ~7u;
    hostReservation::fullBarrier();
    const bool stored = splitOperandStore::store(reservations, low, SubjectAddress(low + 8),
                                                 address & 7, bytes, was, now);
    hostReservation::fullBarrier();
    // The instruction's access is the whole operand again, as its read recorded it.
    lastAccessAddress = address;
    lastAccessSize = bytes;
    return stored;
}

uint32_t X86Interpreter::performLockedOperation(X86AtomicOperation op, SubjectAddress addr,
                                                uint32_t* old, uint32_t value)
{
    const uint32_t size = operands[0].size;
    if (size != 16 && size != 32) {
        // An 8-bit operand always fits a word: it never comes here.
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\tUnimplemented case for X86SizeType: %d at origPC(0x%x)\n",
            "u32int X86Interpreter::performLockedOperation(X86AtomicOperation, SubjectAddress, "
            "u32int*, u32int)",
            int(size), origPC);
        return 0;
    }
    const uint32_t mask = size == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    sigset_t saved;
    enterLockedFallback(addr, size / 8, &saved);
    const uint32_t v = uint32_t(updateStraddlingOperand(addr, size / 8, [&](uint64_t was) {
        return uint64_t(performArithOperation(uint32_t(was), value, op) & mask);
    }));
    leaveLockedFallback(saved);
    const uint32_t r = performArithOperation(v, value, op) & mask;
    if (op == X86_ATOMIC_NOT)
        return 0;
    *old = v;
    return r;
}

uint32_t X86Interpreter::lockedCompareExchange64(SubjectAddress addr, uint64_t expected,
                                                 uint64_t replacement, uint64_t* old)
{
    const uint64_t v = updateStraddlingOperand(
        addr, 8, [&](uint64_t was) { return was == expected ? replacement : was; });
    *old = v;
    return v == expected ? 1 : 0;
}
