// CMPXCHG8B m64, atomic whatever the thread count (the quadword may be shared with another
// process): an aligned quadword takes one host reservation; a misaligned one cannot (ldarx
// needs an aligned doubleword), so it is compared and written under the interpreter lock, as
// the interpreter's own fallback does.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "utility/SpinLock.h"

#include <pthread.h>
#include <signal.h>

namespace {

constexpr uint32_t kSubjectPageMask = 0xFFF;

// Every access that can fault comes first, with the thread's signals as they were: the first
// byte read (a fault names it) and its word stored back unchanged, and when the quadword runs
// into the next page, that page's first word too (x86 writes nothing when a locked access
// faults). A fault there restarts the instruction with nothing written, no lock held and no
// mask to put back.
void tryOperandPages(uint32_t address)
{
    X86DataManagement::tryWritingAt(address);
    const uint32_t last = address + 7;
    if (((last ^ address) & ~kSubjectPageMask) != 0)
        X86DataManagement::tryWritingAt(last & ~kSubjectPageMask);
}

// The quadword is then read and written in 32-bit halves with the asynchronous signals
// blocked: a signal taken between the halves of the write (a prod from a thread that stops the
// others, say) would restart the instruction after the write had begun, and the instruction
// would then fail its comparison against its own write and add again. Only a page another
// thread unmaps meanwhile can still fault in between; that restart goes through the run loop,
// which gives back the lock and sets the thread's mask again.
bool lockedCompareExchange64(ThreadContext* t, uint32_t address, uint64_t expected, uint64_t replacement,
                             uint64_t* old)
{
    tryOperandPages(address);
    sigset_t saved;
    blockAsynchronousSignals(&saved);
    SpinLock::lock(&interpreterLock, t);
    *old = X86DataManagement::readMemory64(t, address);
    const bool equal = *old == expected;
    if (equal)
        X86DataManagement::writeMemory64(replacement, address);
    SpinLock::unlock(&interpreterLock, t);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return equal;
}

uint64_t pairOf(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }

} // namespace

void subst_CMPXCHG8B(ThreadContext* t, BasicBlock* block)
{
    const uint32_t address = X86DataManagement::getRegister(t, block, REG_TEMP1, 0);
    const uint32_t eax = X86DataManagement::getRegister(t, block, REG_EAX, 0);
    const uint32_t edx = X86DataManagement::getRegister(t, block, REG_EDX, 0);
    const uint64_t expected = pairOf(edx, eax);
    const uint64_t replacement = pairOf(X86DataManagement::getRegister(t, block, REG_ECX, 0),
                                        X86DataManagement::getRegister(t, block, REG_EBX, 0));
    uint64_t old = 0;
    bool equal;
    if ((address & 7) != 0)
        equal = lockedCompareExchange64(t, address, expected, replacement, &old);
    else
        equal = compareExchangeMappedLE64(address, expected, replacement, &old);
    X86DataManagement::setRegister(t, REG_EAX, equal ? eax : uint32_t(old));
    X86DataManagement::setRegister(t, REG_EDX, equal ? edx : uint32_t(old >> 32));
    X86DataManagement::setRegister(t, REG_ZF, equal ? 1 : 0);
}
