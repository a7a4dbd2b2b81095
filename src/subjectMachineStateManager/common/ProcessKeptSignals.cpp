// The process's kept signals: a few records under a spin lock, and their numbers in one word
// that the way back into subject code reads without the lock.
#include "subjectMachineStateManager/common/ProcessKeptSignals.h"

#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "utility/SpinLock.h"

#include <unistd.h>

namespace {

constexpr int kCapacity = 24;
constexpr int kFirstRealTimeSignal = 32;

struct Kept {
    uint32_t lock;
    int count;
    pid_t owner;  // a forked child inherits none
    uint64_t numbers;  // read without the lock
    siginfo_t records[kCapacity];
};
Kept kept;

// Signal 1 is bit 0 and signal 64 is bit 63; signo must lie in 1 to 64, as a shift outside the
// word is undefined.
uint64_t bitOf(int signo) { return uint64_t(1) << (signo - 1); }

// Under the lock: forgets the parent's records in a forked child.
void claim()
{
    // The owner starts at 0, which is no process's own pid, so the first call in a process also
    // goes on to the reset.
    if (kept.owner == getpid())
        return;
    kept.owner = getpid();
    kept.count = 0;
    __atomic_store_n(&kept.numbers, uint64_t(0), __ATOMIC_RELEASE);
}

// Call with the lock held. Rebuilds the word from the records instead of clearing one bit, because
// several records of one real-time signal can be kept and its bit must stay until the last is
// taken.
void recount()
{
    uint64_t numbers = 0;
    for (int i = 0; i < kept.count; ++i)
        numbers |= bitOf(HeldSubjectSignals::plainNumber(&kept.records[i]));
    __atomic_store_n(&kept.numbers, numbers, __ATOMIC_SEQ_CST);
}

} // namespace

bool ProcessKeptSignals::keep(const siginfo_t* info)
{
    const int signo = HeldSubjectSignals::plainNumber(info);
    if (signo <= 0 || signo > 64)
        return false;
    bool stored = true;
    SimpleSpinLock::lock(&kept.lock);
    claim();
    // Standard signals merge and real-time ones queue: a second signal 15 adds no record and still
    // returns true, while a second signal 40 takes a slot of its own.
    const bool twin = signo < kFirstRealTimeSignal && (kept.numbers & bitOf(signo)) != 0;
    if (!twin) {
        if (kept.count < kCapacity)
            kept.records[kept.count++] = *info;
        else
            stored = false;
        recount();
    }
    SimpleSpinLock::unlock(&kept.lock);
    return stored;
}

bool ProcessKeptSignals::hasRoom()
{
    // With another owner the next claim empties the records, so the whole capacity counts as free
    // whatever the count says.
    return kept.owner != getpid() || __atomic_load_n(&kept.count, __ATOMIC_RELAXED) < kCapacity;
}

uint64_t ProcessKeptSignals::numbers()
{
    return __atomic_load_n(&kept.numbers, __ATOMIC_SEQ_CST);
}

bool ProcessKeptSignals::take(const sigset_t* set, siginfo_t* out)
{
    // Spares the lock when nothing is kept; a stale non-zero word after a fork only leads on to
    // claim, which clears it.
    if (numbers() == 0)
        return false;
    SimpleSpinLock::lock(&kept.lock);
    claim();
    int best = -1;
    for (int i = 0; i < kept.count; ++i) {
        if (sigismember(set, HeldSubjectSignals::plainNumber(&kept.records[i])) != 1)
            continue;
        if (best < 0 || HeldSubjectSignals::goesBefore(&kept.records[i], &kept.records[best]))
            best = i;
    }
    if (best >= 0) {
        *out = kept.records[best];
        // Shifts the later records down instead of moving the last one into the gap, which keeps
        // them in the order of arrival that copy hands on.
        for (int i = best; i + 1 < kept.count; ++i)
            kept.records[i] = kept.records[i + 1];
        --kept.count;
        recount();
    }
    SimpleSpinLock::unlock(&kept.lock);
    return best >= 0;
}

void ProcessKeptSignals::addTo(sigset_t* set)
{
    if (numbers() == 0)
        return;
    SimpleSpinLock::lock(&kept.lock);
    claim();
    const uint64_t held = kept.numbers;
    SimpleSpinLock::unlock(&kept.lock);
    for (int signo = 1; signo <= 64; ++signo)
        if ((held & bitOf(signo)) != 0)
            sigaddset(set, signo);
}

int ProcessKeptSignals::copy(siginfo_t* out, int room)
{
    if (numbers() == 0)
        return 0;
    SimpleSpinLock::lock(&kept.lock);
    claim();
    int count = 0;
    // The records stay kept; when room is smaller than the count, the earliest ones are copied.
    for (; count < kept.count && count < room; ++count)
        out[count] = kept.records[count];
    SimpleSpinLock::unlock(&kept.lock);
    return count;
}
