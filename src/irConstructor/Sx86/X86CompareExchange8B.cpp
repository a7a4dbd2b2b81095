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

// Every access of the misaligned form goes through the fenced accessors, which address subject
// memory through r0: in memory-consistency mode 3 another thread can move the page to the
// shared window between the moment its host address is taken and the access, and the fault that
// brings is repaired where it happens (r0 pointed at the page's window, the access run again),
// never by restarting the instruction, which could not give back the lock and the mask held
// below.
uint64_t hostOf(uint32_t address)
{
    return directSubjectAccess ? address : mappedHostAddress(address);
}

bool withinOnePage(uint32_t address, uint32_t size)
{
    return ((address ^ (address + size - 1)) & ~kSubjectPageMask) == 0;
}

uint32_t readHalf(uint32_t address)
{
    if (withinOnePage(address, 4))
        return loadSubjectLE32(hostOf(address));
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i)
        value |= uint32_t(loadSubjectLE8(hostOf(address + i))) << (8 * i);
    return value;
}

void writeHalf(uint32_t address, uint32_t value)
{
    if (withinOnePage(address, 4)) {
        storeSubjectLE32(hostOf(address), value);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i)
        storeSubjectLE8(hostOf(address + i), uint8_t(value >> (8 * i)));
}

// The first byte read (a fault names it) and its word stored back unchanged, indivisibly.
void tryWritingAt(uint32_t address)
{
    loadSubjectLE8(hostOf(address));
    touchFencedWordAt(hostOf(address & ~3u));
}

// Every access that can fault for the subject comes first, with the thread's signals as they
// were: the operand's first page and, when the quadword runs into the next page, that page's
// first word too (x86 writes nothing when a locked access faults). A fault there restarts the
// instruction with nothing written, no lock held and no mask to put back.
void tryOperandPages(uint32_t address)
{
    tryWritingAt(address);
    const uint32_t last = address + 7;
    if (((last ^ address) & ~kSubjectPageMask) != 0)
        tryWritingAt(last & ~kSubjectPageMask);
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
    *old = uint64_t(readHalf(address)) | uint64_t(readHalf(address + 4)) << 32;
    const bool equal = *old == expected;
    if (equal) {
        writeHalf(address, uint32_t(replacement));
        writeHalf(address + 4, uint32_t(replacement >> 32));
    }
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
