// The walk of a dying thread's robust futex list, as the kernel walks it at a task's end.
#include "fuse/syscalls-Slinux/RobustFutexLists.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <sys/syscall.h>

#include <vector>

namespace robustFutexLists {

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kWaiters = 0x80000000u;
constexpr uint32_t kOwnerDied = 0x40000000u;
constexpr uint32_t kTidMask = 0x3fffffffu;
// Bit 0 of a list pointer marks a priority-inheritance futex.
constexpr uint32_t kPiBit = 1;
// The kernel wakes with a shared key, which glibc's robust mutexes wait on whatever their kind.
constexpr uint64_t kHostFutexWake = 1;

// One word of the list, false when the subject cannot read it (the walk stops there).
bool readWord(ThreadContext* t, uint32_t address, uint32_t* value)
{
    if (!theFuse->validateSubjectRange(t, address, 4, true, false))
        return false;
    const uint32_t faults = SyscallCopyFaults::count();
    *value = loadSubjectU32(address);
    return SyscallCopyFaults::count() == faults;
}

uint32_t* hostWordOf(uint32_t address)
{
    return reinterpret_cast<uint32_t*>(
        Mapper::hostAddressIn(Mapper::getPageRange(address), address));
}

void wakeOne(uint32_t* hostWord)
{
    bool isError = false;
    rawHostSyscall(&isError, SYS_futex, reinterpret_cast<uint64_t>(hostWord), kHostFutexWake, 1);
}

// The kernel's handling of one futex of a dying owner; false when the word cannot be reached
// (the walk stops, as the kernel's does).
bool releaseWord(ThreadContext* t, uint32_t word, uint32_t tid, bool pi, bool pending)
{
    if (word % 4 != 0 || !theFuse->validateSubjectRange(t, word, 4, true, true))
        return false;
    lockSubjectRegions(t);
    uint32_t* host = hostWordOf(word);
    // The subject's word is little-endian; the host reads it byte-reversed.
    uint32_t raw = __atomic_load_n(host, __ATOMIC_SEQ_CST);
    for (;;) {
        const uint32_t value = __builtin_bswap32(raw);
        const uint32_t owner = value & kTidMask;
        // A pending lock no one took yet (or an unlock that died before its wake): a waiter is
        // woken and takes the free word; the word itself stays as it is.
        if (pending && !pi && owner == 0) {
            wakeOne(host);
            break;
        }
        if (owner != tid)
            break;
        const uint32_t marked = (value & kWaiters) | kOwnerDied;
        if (!__atomic_compare_exchange_n(host, &raw, __builtin_bswap32(marked), false,
                                         __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            continue;
        // The emulated priority-inheritance words have plain sleepers too.
        if ((value & kWaiters) != 0)
            wakeOne(host);
        break;
    }
    unlockSubjectRegions(t);
    return true;
}

struct ListOfThread {
    uint32_t head;
    uint32_t tid;
};

} // namespace

void setHead(ThreadContext* t, uint32_t head)
{
    // A signal context of the classic mechanism stands in for its thread's: all of them keep it.
    for (ThreadContext* c = t; c != nullptr; c = c->getOriginalContext())
        c->robustListHead = head;
}

void releaseHeld(ThreadContext* t, uint32_t head, uint32_t tid)
{
    if (head == 0 || tid == 0)
        return;
    uint32_t first = 0;
    uint32_t offset = 0;
    uint32_t pendingEntry = 0;
    if (!readWord(t, head, &first) || !readWord(t, head + 4, &offset) ||
        !readWord(t, head + 8, &pendingEntry))
        return;
    // i386 addresses: the entry plus the (signed) offset wraps in 32 bits.
    const uint32_t pending = pendingEntry & ~kPiBit;
    uint32_t entry = first & ~kPiBit;
    bool pi = (first & kPiBit) != 0;
    for (uint32_t left = kEntryLimit; entry != head && left != 0; --left) {
        uint32_t next = 0;
        const bool haveNext = readWord(t, entry, &next);
        // A pending lock may be on the list already: handled once, below.
        if (entry != pending && !releaseWord(t, entry + offset, tid, pi, false))
            return;
        if (!haveNext)
            return;
        entry = next & ~kPiBit;
        pi = (next & kPiBit) != 0;
    }
    if (pending != 0)
        releaseWord(t, pending + offset, tid, (pendingEntry & kPiBit) != 0, true);
}

void releaseOwn(ThreadContext* t)
{
    const uint32_t head = t->robustListHead;
    setHead(t, 0);
    releaseHeld(t, head, t->tid);
}

void releaseProcess(ThreadContext* t)
{
    releaseOwn(t);
    if (threadManager == nullptr)
        return;
    // Gathered first, walked after: the walk takes the region lock and makes host calls, which
    // must not happen under the thread map's lock.
    std::vector<ListOfThread> lists;
    lists.reserve(threadManager->getThreadCount() + 8);
    struct Gather {
        std::vector<ListOfThread>* lists;
        ThreadContext* self;
    } gather{&lists, t};
    threadManager->forEachThread(
        [](ThreadContext* other, void* arg) {
            Gather* g = static_cast<Gather*>(arg);
            // A vfork parent's threads are listed in its child but run in another process.
            if (other == g->self || other->tid == g->self->tid || other->robustListHead == 0 ||
                !threadManager->runsHere(other))
                return true;
            if (g->lists->size() == g->lists->capacity())
                return false;
            g->lists->push_back(ListOfThread{other->robustListHead, other->tid});
            return true;
        },
        &gather);
    for (const ListOfThread& list : lists)
        releaseHeld(t, list.head, list.tid);
}

} // namespace robustFutexLists
