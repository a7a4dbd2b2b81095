/*
 * Carries out futex commands on the subject word with atomic loads and exchanges at its host
 * address, and leaves sleeping and waking to the host's futex call. futexWordOperation checks the
 * flags, the addresses and the timeout before a helper touches a word. Values are byte-reversed at
 * each load and exchange, so the logic between works on subject values. lockPi marks the word and
 * sleeps; unlockPi clears it and wakes one thread, which goes round lockPi's loop again. The
 * requeue pair ends there too: cmpRequeuePi wakes waiters, and waitRequeuePi then locks the second
 * word.
 */
#include "fuse/syscalls-Slinux/FutexWordOperations.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>

namespace {

enum Command : uint32_t {
    kWait = 0,
    kWake = 1,
    kWakeOp = 5,
    kLockPi = 6,
    kUnlockPi = 7,
    kTrylockPi = 8,
    kWaitBitset = 9,
    kWaitRequeuePi = 11,
    kCmpRequeuePi = 12,
    kLockPi2 = 13,
};

constexpr uint32_t kPrivateFlag = 128;
constexpr uint32_t kClockRealtimeFlag = 256;
// A lock word has three parts: bit 31 marks waiters, bit 30 a dead owner, and the low 30 bits hold
// the owner's thread id, 0 when free. So 0x800004d2 is thread 1234 with waiters.
constexpr uint32_t kWaiters = 0x80000000u;
constexpr uint32_t kOwnerDied = 0x40000000u;
constexpr uint32_t kTidMask = 0x3fffffffu;
constexpr uint32_t kAnyBit = 0xffffffffu;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

uint32_t* hostPointer(uint64_t host) { return reinterpret_cast<uint32_t*>(host); }

uint32_t loadWord(uint64_t host)
{
    // A subject word of 1 lies in memory as the bytes 01 00 00 00; a big-endian host loads
    // 0x01000000, and the reversal gives 1 again.
    return __builtin_bswap32(__atomic_load_n(hostPointer(host), __ATOMIC_SEQ_CST));
}

bool exchangeWord(uint64_t host, uint32_t expected, uint32_t desired)
{
    // A failed exchange leaves the value it found in raw, which is dropped: callers loop and load
    // the word again.
    uint32_t raw = __builtin_bswap32(expected);
    return __atomic_compare_exchange_n(hostPointer(host), &raw, __builtin_bswap32(desired), false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// The word must be aligned (EINVAL) and readable, or writable where it is changed (EFAULT),
// as the kernel finds its key.
int checkWord(ThreadContext* thread, uint32_t word, bool changed)
{
    if (word % 4 != 0)
        return EINVAL;
    // This must pass before loadWord or exchangeWord runs, since they dereference the host
    // address, which for an unmapped page is just the subject address.
    return theFuse->validateSubjectRange(thread, word, 4, true, changed) ? 0 : EFAULT;
}

uint64_t hostWake(bool* isError, uint64_t host, uint32_t op, uint32_t count)
{
    // The private flag must match the sleeper's, or the host looks the word up under another key
    // and finds nobody.
    return rawHostSyscall(isError, HOST_NR_futex, host, kWake | (op & kPrivateFlag), count);
}

uint32_t ownThreadId()
{
    bool isError = false;
    return uint32_t(rawHostSyscall(&isError, HOST_NR_gettid));
}

bool threadExists(uint32_t tid)
{
    bool isError = false;
    const uint64_t result = rawHostSyscall(&isError, SYS_kill, tid, 0);
    // Signal 0 sends nothing and only tests the id. Another error, such as EPERM, still means that
    // the thread exists.
    return !(isError && result == ESRCH);
}

// The subject's timeout, an absolute time: 0 with *present false when there is none.
int readTimeout(ThreadContext* thread, uint32_t address, TimeWidth width,
                struct timespec* timeout, bool* present)
{
    *present = address != 0;
    if (address == 0)
        return 0;
    return readSubjectTimespec(thread, address, width, timeout);
}

// Sleeps while the word holds `expected`: 0 once woken, or the host's errno (EAGAIN, ETIMEDOUT,
// EINTR).
int sleepOnWord(ThreadContext* thread, uint64_t host, uint32_t op, uint32_t expected,
                const struct timespec* timeout, bool realtime)
{
    // The bitset wait takes an absolute time, so lockPi can pass the same limit on every round
    // without stretching it.
    const uint32_t hostOp = kWaitBitset | (op & kPrivateFlag) | (realtime ? kClockRealtimeFlag : 0);
    uint64_t result = 0;
    bool isError = false;
    interruptibleHostSyscall6(&result, &isError, thread, HOST_NR_futex, host, hostOp,
                              __builtin_bswap32(expected), reinterpret_cast<uint64_t>(timeout), 0,
                              kAnyBit);
    return isError ? int(result) : 0;
}

// An interrupted lock is made again once the signal is handled, whatever its handler's flags:
// the program never sees EINTR from it, as from Linux.
SyscallReturn interrupted(ThreadContext* thread, bool* isError)
{
    thread->restartSyscall = 1;
    return fail(isError, EINTR);
}

SyscallReturn lockPi(ThreadContext* thread, bool* isError, uint32_t op, uint64_t host,
                     const struct timespec* timeout, bool realtime, bool tryOnly)
{
    const uint32_t tid = ownThreadId();
    bool contended = false;
    for (;;) {
        const uint32_t value = loadWord(host);
        const uint32_t owner = value & kTidMask;
        if (owner == 0) {
            // Free (its last owner may have died): taken, the mark of waiters kept once this
            // thread has waited, since others may wait still.
            const uint32_t taken = tid | (value & kOwnerDied) | (contended ? kWaiters : 0);
            if (exchangeWord(host, value, taken))
                return 0;
            continue;
        }
        if (owner == tid)
            return fail(isError, EDEADLK);
        // An owner that no longer exists would never unlock the word, and waiting for it might not
        // end.
        if (!threadExists(owner))
            return fail(isError, ESRCH);
        if (tryOnly)
            return fail(isError, EAGAIN);
        // The mark must be in the word before the sleep, because unlockPi wakes a thread only when
        // it sees it. Thread 1234's word 0x000004d2 becomes 0x800004d2, and the sleep expects that
        // value.
        if ((value & kWaiters) == 0 && !exchangeWord(host, value, value | kWaiters))
            continue;
        contended = true;
        const int error = sleepOnWord(thread, host, op, value | kWaiters, timeout, realtime);
        if (error == EINTR)
            return interrupted(thread, isError);
        // A wake, or EAGAIN because the word changed before the sleep began, leads back to the
        // load: neither gives ownership.
        if (error == ETIMEDOUT || error == EINVAL || error == EFAULT)
            return fail(isError, error);
    }
}

SyscallReturn unlockPi(bool* isError, uint32_t op, uint64_t host)
{
    const uint32_t tid = ownThreadId();
    for (;;) {
        const uint32_t value = loadWord(host);
        if ((value & kTidMask) != tid)
            return fail(isError, EPERM);
        // The whole word goes to 0, the waiters mark included; the woken thread puts the mark back
        // in lockPi because it has waited.
        if (!exchangeWord(host, value, 0))
            continue;
        // The woken thread takes the word as any other would; the rest sleep on.
        if (value & kWaiters) {
            bool wakeError = false;
            hostWake(&wakeError, host, op, 1);
        }
        return 0;
    }
}

int32_t signExtend12(uint32_t value)
{
    // The left shift drops everything above bit 11, so callers need not mask: 0xfff gives -1 and
    // 0x7ff gives 2047.
    return int32_t(value << 20) >> 20;
}

// FUTEX_WAKE_OP's operation on the second word: false for an unknown operation.
bool applyOperation(uint32_t operation, uint32_t argument, uint32_t old, uint32_t* result)
{
    switch (operation) {
    case 0: *result = argument; return true;
    case 1: *result = old + argument; return true;
    case 2: *result = old | argument; return true;
    case 3: *result = old & ~argument; return true;
    case 4: *result = old ^ argument; return true;
    default: return false;
    }
}

// Its comparison of the old value: -1 for an unknown comparison.
int compareOld(uint32_t comparison, int32_t old, int32_t argument)
{
    switch (comparison) {
    case 0: return old == argument;
    case 1: return old != argument;
    case 2: return old < argument;
    case 3: return old <= argument;
    case 4: return old > argument;
    case 5: return old >= argument;
    default: return -1;
    }
}

// Changes the second word, wakes up to value threads on the first, and wakes threads on the second
// only if its old value passes the comparison. With value3 0x14001001 the operation is 1 (add),
// the comparison 4 (greater) and both arguments 1: an old value of 2 becomes 3, and since 2 > 1
// the second wake is made.
SyscallReturn wakeOp(const FutexWordRequest& r, bool* isError)
{
    const uint32_t encoded = r.value3;
    const uint32_t operation = (encoded >> 28) & 7;
    const uint32_t comparison = (encoded >> 24) & 15;
    uint32_t argument = uint32_t(signExtend12(encoded >> 12));
    if (encoded & 0x80000000u)
        argument = 1u << (argument & 31);
    uint32_t old = 0;
    uint32_t updated = 0;
    // A trial run on 0, whose result is not used, rejects an unknown operation before the second
    // word is changed.
    if (!applyOperation(operation, argument, 0, &updated))
        return fail(isError, ENOSYS);
    do {
        old = loadWord(r.hostSecondWord);
        applyOperation(operation, argument, old, &updated);
    } while (!exchangeWord(r.hostSecondWord, old, updated));
    const int matches = compareOld(comparison, int32_t(old), signExtend12(encoded));
    // An unknown comparison is noticed only here, after the second word has changed but before a
    // thread is woken.
    if (matches < 0)
        return fail(isError, ENOSYS);
    bool wakeError = false;
    uint64_t woken = hostWake(&wakeError, r.hostWord, r.op, r.value);
    if (wakeError)
        return fail(isError, int(woken));
    if (matches) {
        const uint64_t more = hostWake(&wakeError, r.hostSecondWord, r.op, r.timeoutOrCount);
        // A failure of the second wake is not reported, since the first has already happened; its
        // count alone is returned.
        if (!wakeError)
            woken += more;
    }
    return SyscallReturn(woken);
}

// Waiters are woken rather than moved; each then takes the second word as FUTEX_LOCK_PI does.
SyscallReturn cmpRequeuePi(const FutexWordRequest& r, bool* isError)
{
    if (r.value != 1)
        return fail(isError, EINVAL);
    if (loadWord(r.hostWord) != r.value3)
        return fail(isError, EAGAIN);
    // The sum is made in 64 bits so that it cannot wrap: 1 + 0x7fffffff is 0x80000000, which is
    // then cut to 0x7fffffff, the largest count the host reads as positive.
    const uint64_t count = uint64_t(r.value) + int32_t(r.timeoutOrCount);
    return SyscallReturn(hostWake(isError, r.hostWord, r.op, uint32_t(count > 0x7fffffff
                                                                             ? 0x7fffffff
                                                                             : count)));
}

SyscallReturn waitRequeuePi(const FutexWordRequest& r, bool* isError, const struct timespec* timeout,
                            bool realtime)
{
    const int error = sleepOnWord(r.thread, r.hostWord, r.op, r.value, timeout, realtime);
    if (error == EINTR)
        return interrupted(r.thread, isError);
    if (error != 0)
        return fail(isError, error);
    return lockPi(r.thread, isError, r.op, r.hostSecondWord, timeout, realtime, false);
}

} // namespace

// The futex call asks this before it builds a request. A command added here needs its own case in
// futexWordOperation too, whose default runs cmpRequeuePi.
bool isFutexWordCommand(uint32_t command)
{
    switch (command) {
    case kWakeOp:
    case kLockPi:
    case kUnlockPi:
    case kTrylockPi:
    case kWaitRequeuePi:
    case kCmpRequeuePi:
    case kLockPi2:
        return true;
    default:
        return false;
    }
}

SyscallReturn futexWordOperation(const FutexWordRequest& r, bool* isError)
{
    const uint32_t command = r.op & ~(kPrivateFlag | kClockRealtimeFlag);
    const bool realtimeFlag = (r.op & kClockRealtimeFlag) != 0;
    // Only the waits with a clock of choice take the realtime flag.
    if (realtimeFlag && command != kWaitRequeuePi && command != kLockPi2)
        return fail(isError, ENOSYS);
    const bool twoWords = command == kWakeOp || command == kWaitRequeuePi || command == kCmpRequeuePi;
    if (int error = checkWord(r.thread, r.word, command != kWakeOp))
        return fail(isError, error);
    if (twoWords) {
        if (int error = checkWord(r.thread, r.secondWord, true))
            return fail(isError, error);
        if (command != kWakeOp && r.word == r.secondWord)
            return fail(isError, EINVAL);
    }
    struct timespec timeout;
    bool hasTimeout = false;
    // For the other commands timeoutOrCount is a count or plays no part, so it must not be read as
    // an address.
    const bool waits = command == kLockPi || command == kLockPi2 || command == kWaitRequeuePi;
    if (waits) {
        if (int error =
                readTimeout(r.thread, r.timeoutOrCount, r.timeWidth, &timeout, &hasTimeout))
            return fail(isError, error);
    }
    const struct timespec* limit = hasTimeout ? &timeout : nullptr;
    switch (command) {
    case kWakeOp:
        return wakeOp(r, isError);
    case kLockPi:
        // FUTEX_LOCK_PI's timeout is on the realtime clock always.
        return lockPi(r.thread, isError, r.op, r.hostWord, limit, true, false);
    case kLockPi2:
        return lockPi(r.thread, isError, r.op, r.hostWord, limit, realtimeFlag, false);
    case kTrylockPi:
        return lockPi(r.thread, isError, r.op, r.hostWord, nullptr, true, true);
    case kUnlockPi:
        return unlockPi(isError, r.op, r.hostWord);
    case kWaitRequeuePi:
        return waitRequeuePi(r, isError, limit, realtimeFlag);
    default:
        return cmpRequeuePi(r, isError);
    }
}
