// Conversions of the poll and select records.
#include "fuse/syscalls-Slinux/WaitRecords.h"

#include "fuse/Slinux-Sx86/ReservedSignals.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/SubjectFileLimit.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/HostPendingSignals.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include "utility/SpinLock.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

// Rounds up to whole words: 33 descriptors give (33 + 31) / 32 = 2, and 0 gives 0.
uint32_t subjectSetWords(uint32_t n) { return (n + 31) / 32; }

void loadDescriptorSet(uint32_t address, uint32_t words, HostDescriptorSet* host)
{
    // Clearing the whole set first makes descriptors beyond `words` read as absent.
    memset(host, 0, sizeof *host);
    for (uint32_t k = 0; 2 * k < words && k < kHostSetWords; ++k) {
        const uint64_t low = loadSubjectU32(address + 8 * k);
        // An odd count leaves the last host word without a high half: with words = 3, k = 1 reads
        // address + 8 and takes 0 instead of touching address + 12.
        const uint64_t high = 2 * k + 1 < words ? loadSubjectU32(address + 8 * k + 4) : 0;
        host->words[k] = low | (high << 32);
    }
}

void storeDescriptorSet(uint32_t address, uint32_t words, const HostDescriptorSet& host)
{
    for (uint32_t k = 0; 2 * k < words && k < kHostSetWords; ++k) {
        storeSubjectU32(address + 8 * k, uint32_t(host.words[k]));
        // The same odd-count case on the way out: without this test the store would write four
        // bytes past the subject's set.
        if (2 * k + 1 < words)
            storeSubjectU32(address + 8 * k + 4, uint32_t(host.words[k] >> 32));
    }
}

int checkDescriptorSet(ThreadContext* t, const HostDescriptorSet& host, uint32_t n)
{
    FileDescriptorTable* table = t->descriptorTable;
    int error = 0;
    if (table != nullptr)
        SpinLock::lock(&table->entriesLock, t);
    // The second bound keeps the index inside host.words whatever n is. A bad descriptor ends the
    // loop through `error` rather than a return, so the unlock below is always reached.
    for (uint32_t fd = 0; fd < n && fd < kHostSetDescriptors && error == 0; ++fd) {
        // Descriptor 70, for example, is bit 6 of words[1].
        if (((host.words[fd / 64] >> (fd % 64)) & 1) == 0)
            continue;
        // Without a table every named descriptor is bad. The capacity test must come before the
        // entry is indexed.
        if (table == nullptr || fd >= table->capacity || table->entries[fd] == nullptr)
            error = EBADF;
    }
    if (table != nullptr)
        SpinLock::unlock(&table->entriesLock, t);
    return error;
}

void loadPollRecords(uint32_t address, uint32_t count, struct pollfd* host)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = address + i * kPollRecordSize;
        // The signed load keeps a negative fd negative, which poll skips instead of reporting as
        // bad.
        host[i].fd = int(loadSubjectS32(record));
        host[i].events = int16_t(loadSubjectU16(record + 4));
        // Loaded too, so that storing the records without a host poll in between gives the subject
        // back its own value.
        host[i].revents = int16_t(loadSubjectU16(record + 6));
    }
}

void storePollRecords(uint32_t address, uint32_t count, const struct pollfd* host)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = address + i * kPollRecordSize;
        storeSubjectU32(record, uint32_t(host[i].fd));
        storeSubjectU16(record + 4, uint16_t(host[i].events));
        storeSubjectU16(record + 6, uint16_t(host[i].revents));
    }
}

void loadTimeval(uint32_t address, struct timeval* host)
{
    // Sign extension matters for bad input: 0xFFFFFFFF becomes -1, which the host can refuse, and
    // not a wait of 4294967295 seconds.
    host->tv_sec = loadSubjectS32(address);
    host->tv_usec = loadSubjectS32(address + 4);
}

void storeTimeval(uint32_t address, const struct timeval& host)
{
    storeSubjectU32(address, uint32_t(host.tv_sec));
    storeSubjectU32(address + 4, uint32_t(host.tv_usec));
}

uint64_t loadSubjectSignalSet(uint32_t address)
{
    // Signal 33 is bit 32 of the result, the lowest bit of the second word.
    return uint64_t(loadSubjectU32(address)) | (uint64_t(loadSubjectU32(address + 4)) << 32);
}

namespace {

// i386 and PowerPC Linux number signals alike: bit b of the first host word is signal b + 1.
// Written as a word, since the C library's sigaddset refuses its own signals 32 and 33.
void hostSetOf(uint64_t subjectSet, sigset_t* host)
{
    static_assert(sizeof(unsigned long) == sizeof(uint64_t), "64-bit host set words");
    // The host's set is longer than the 64 bits copied in, so the rest must be cleared here.
    memset(host, 0, sizeof *host);
    unsigned long first = subjectSet;
    memcpy(host, &first, sizeof first);
}

} // namespace

void hostWaitMask(ThreadContext* t, uint64_t subjectSet, sigset_t* host)
{
    // This must come first: it overwrites the whole set, while the calls after it adjust the set
    // in place.
    hostSetOf(subjectSet, host);
    removeReservedSignalsFromMask(host, SIG_SETMASK);
    openSentFaultSignals(host);
    reapedChildren::openChildSignal(t, host);
}

bool keptSignalEndsWait(ThreadContext* t, uint64_t subjectSet)
{
    sigset_t mask;
    hostSetOf(subjectSet, &mask);
    // The host's pending signals the wait lets in are ordered with those the translator holds.
    sigset_t opened;
    // A set bit in the wait's mask blocks its signal, so the inverted mask names those the wait
    // lets in. They are absorbed before the parked check, which would otherwise miss them.
    hostSetOf(~subjectSet, &opened);
    HostPendingSignals::absorb(t, &opened);
    if (!HeldSubjectSignals::anyParked(t))
        return false;
    if (!HeldSubjectSignals::releaseParked(t, &mask))
        return false;
    // Reached only once a signal was released; on both false returns the thread's saved mask stays
    // as it was.
    recordInterruptedWaitMask(t, subjectSet);
    return true;
}

void recordInterruptedWaitMask(ThreadContext* t, uint64_t subjectSet)
{
    if (!preciseExceptionsEnabled)
        return;
    hostSetOf(subjectSet, &t->suspendSavedMask);
    sigdelset(&t->suspendSavedMask, SIGKILL);
    sigdelset(&t->suspendSavedMask, SIGSTOP);
    t->useSuspendSavedMask = 1;
}

uint64_t subjectOpenFileLimit()
{
    struct rlimit limits;
    // The return value has no room for an error, so a failed query falls back to 1024.
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return kHostSetDescriptors;
    return subjectFileLimit(limits.rlim_cur);
}
