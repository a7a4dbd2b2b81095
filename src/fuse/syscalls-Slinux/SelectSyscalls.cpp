// select (with its argument block), _newselect and pselect6: the subject's descriptor sets
// become host sets, every descriptor they name must be open for the subject, and the host's
// answer is converted back. An interrupted pselect6 leaves its mask for the next delivery.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/BlockedSignalWaits.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/ParkedSignalfdSignals.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/WaitRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

namespace {

constexpr uint64_t kHostNewSelect = 142;
constexpr uint64_t kHostPselect6 = 280;
constexpr uint32_t kSelectBlockSize = 20;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t hostAddress(const void* record) { return reinterpret_cast<uint64_t>(record); }

// The three sets of a select call in host form.
struct SelectSets {
    uint32_t addresses[3];
    HostDescriptorSet host[3];
    // Read-set signalfds ready with a signal the translator keeps (findKeptSignals).
    HostDescriptorSet kept;
    uint32_t n;
    uint32_t words;

    uint64_t hostArgument(int i) const { return addresses[i] ? hostAddress(&host[i]) : 0; }

    // Reads and checks the sets in order: EBADF ends at once; an unreachable set is remembered
    // and ends the call once a later set passed its check, or after the last.
    int prepare(ThreadContext* t)
    {
        int remembered = 0;
        for (int i = 0; i < 3; ++i) {
            if (addresses[i] == 0)
                continue;
            if (!theFuse->validateSubjectRange(t, addresses[i], 4 * words, true, true)) {
                remembered = EFAULT;
                continue;
            }
            loadDescriptorSet(addresses[i], words, &host[i]);
            if (checkDescriptorSet(t, host[i], n) != 0)
                return EBADF;
            if (remembered != 0)
                return remembered;
        }
        return remembered;
    }

    // Signalfds of the read set that read a signal the translator keeps (the host does not see
    // it pending) are ready whatever the host says; true when there is one, and the wait is then
    // only a look.
    bool findKeptSignals(ThreadContext* t)
    {
        bool any = false;
        for (uint32_t fd = 0; addresses[0] != 0 && fd < n; ++fd) {
            const uint64_t bit = uint64_t(1) << (fd % 64);
            if ((host[0].words[fd / 64] & bit) == 0 ||
                !parkedSignalfdSignals::waiting(t, int(fd)))
                continue;
            kept.words[fd / 64] |= bit;
            any = true;
        }
        return any;
    }

    // Adds what findKeptSignals found to the host's answer; the new count of ready descriptors.
    uint64_t addKeptSignals(uint64_t ready)
    {
        for (uint32_t k = 0; k < kHostSetWords; ++k) {
            ready += uint64_t(__builtin_popcountll(kept.words[k] & ~host[0].words[k]));
            host[0].words[k] |= kept.words[k];
        }
        return ready;
    }

    void writeBack() const
    {
        for (int i = 0; i < 3; ++i) {
            if (addresses[i] != 0)
                storeDescriptorSet(addresses[i], words, host[i]);
        }
    }
};

SelectSets selectSets(uint32_t n, uint32_t readfds, uint32_t writefds, uint32_t exceptfds)
{
    SelectSets sets = {};
    // The host sets hold 1024 descriptors; the kernel too cuts n to its table's size.
    sets.n = n < kHostSetDescriptors ? n : kHostSetDescriptors;
    sets.words = subjectSetWords(sets.n);
    sets.addresses[0] = readfds;
    sets.addresses[1] = writefds;
    sets.addresses[2] = exceptfds;
    return sets;
}

// pselect6's sixth argument: the host record {set address, size} or an errno.
struct SignalArgument {
    uint64_t hostRecord[2];
    sigset_t hostSet;
    uint64_t subjectSet;
    bool hasSet;
};

int readSignalArgument(ThreadContext* t, uint32_t address, SignalArgument* out)
{
    if (!theFuse->validateSubjectRange(t, address, 8, true, false))
        return EFAULT;
    const uint32_t setAddress = loadSubjectU32(address);
    const uint32_t size = loadSubjectU32(address + 4);
    out->hasSet = setAddress != 0;
    if (!out->hasSet) {
        out->hostRecord[0] = 0;
        out->hostRecord[1] = size;
        return 0;
    }
    if (!theFuse->validateSubjectRange(t, setAddress, kSubjectSignalSetSize, true, false))
        return EFAULT;
    if (size != kSubjectSignalSetSize)
        return EINVAL;
    out->subjectSet = loadSubjectSignalSet(setAddress);
    hostWaitMask(t, out->subjectSet, &out->hostSet);
    out->hostRecord[0] = hostAddress(&out->hostSet);
    out->hostRecord[1] = kSubjectSignalSetSize;
    return 0;
}

} // namespace

SyscallReturn SyscallHandler::doSelect(ThreadContext* t, bool* isError, int32_t n,
                                       uint32_t readfds, uint32_t writefds, uint32_t exceptfds,
                                       uint32_t tvp)
{
    if (n < 0)
        return failSyscall(isError, EINVAL);
    SelectSets sets = selectSets(uint32_t(n), readfds, writefds, exceptfds);
    if (int error = sets.prepare(t))
        return failSyscall(isError, error);
    struct timeval timeout = {};
    if (tvp != 0) {
        if (!theFuse->validateSubjectRange(t, tvp, kTimeRecordSize, true, true))
            return failSyscall(isError, EFAULT);
        loadTimeval(tvp, &timeout);
        if (timeout.tv_sec < 0 || timeout.tv_usec < 0)
            return failSyscall(isError, EINVAL);
    }
    uint64_t result = 0;
    const bool kept = sets.findKeptSignals(t);
    struct timeval look = {};
    interruptibleHostSyscall5(&result, isError, t, kHostNewSelect, sets.n, sets.hostArgument(0),
                              sets.hostArgument(1), sets.hostArgument(2),
                              kept ? hostAddress(&look) : tvp ? hostAddress(&timeout) : 0);
    if (t->restartSyscall)
        return SyscallReturn(result);
    if (*isError) {
        if (result == EINTR && tvp != 0)
            storeTimeval(tvp, timeout);
        return SyscallReturn(result);
    }
    if (kept)
        result = sets.addKeptSignals(result);
    sets.writeBack();
    if (tvp != 0)
        storeTimeval(tvp, timeout);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::Linux_newselect(ThreadContext* t, bool* isError)
{
    return doSelect(t, isError, int32_t(argument(t, 1)), argument(t, 2), argument(t, 3),
                    argument(t, 4), argument(t, 5));
}

// The old select takes its five arguments from a block in subject memory.
SyscallReturn SyscallHandler::Linux_select(ThreadContext* t, bool* isError)
{
    const uint32_t block = argument(t, 1);
    if (!theFuse->validateSubjectRange(t, block, kSelectBlockSize, true, true))
        return failSyscall(isError, EFAULT);
    uint32_t words[5];
    for (uint32_t i = 0; i < 5; ++i)
        words[i] = loadSubjectU32(block + 4 * i);
    return doSelect(t, isError, int32_t(words[0]), words[1], words[2], words[3], words[4]);
}

namespace {

SyscallReturn pselectInWidth(ThreadContext* t, bool* isError, TimeWidth width)
{
    const int32_t n = int32_t(argument(t, 1));
    const uint32_t tsp = argument(t, 5);
    const uint32_t sig = argument(t, 6);
    // A negative count is the kernel's EINVAL, not a huge set.
    if (n < 0)
        return failSyscall(isError, EINVAL);
    SelectSets sets = selectSets(uint32_t(n), argument(t, 2), argument(t, 3), argument(t, 4));
    int remembered = sets.prepare(t);
    if (remembered == EBADF)
        return failSyscall(isError, remembered);
    struct timespec timeout = {};
    if (tsp != 0) {
        if (theFuse->validateSubjectRange(t, tsp, timespecBytes(width), true, true))
            loadSubjectTimespec(tsp, width, &timeout);
        else
            remembered = EFAULT;
    }
    SignalArgument signals = {};
    if (sig != 0) {
        if (int error = readSignalArgument(t, sig, &signals))
            return failSyscall(isError, error);
    }
    if (remembered != 0)
        return failSyscall(isError, remembered);
    if (signals.hasSet && keptSignalEndsWait(t, signals.subjectSet))
        return failSyscall(isError, EINTR);
    uint64_t result = 0;
    const bool kept = sets.findKeptSignals(t);
    struct timespec look = {};
    BlockedSignalWait blocked(t, signals.subjectSet);
    const WaitDeadline deadline(tsp != 0 ? &timeout : nullptr);
    for (;;) {
        *isError = false;
        interruptibleHostSyscall6(&result, isError, t, kHostPselect6, sets.n,
                                  sets.hostArgument(0), sets.hostArgument(1), sets.hostArgument(2),
                                  kept ? hostAddress(&look) : tsp ? hostAddress(&timeout) : 0,
                                  sig ? hostAddress(signals.hostRecord) : 0);
        if (!signals.hasSet || !blocked.goesOn(*isError, result))
            break;
        // The host left the sets as they were given: nothing was ready.
        if (tsp != 0)
            timeout = deadline.left();
    }
    if (t->restartSyscall)
        return SyscallReturn(result);
    if (*isError && result != EINTR)
        return SyscallReturn(result);
    if (!*isError) {
        if (kept)
            result = sets.addKeptSignals(result);
        sets.writeBack();
    }
    if (tsp != 0)
        storeSubjectTimespec(tsp, width, timeout);
    if (*isError && signals.hasSet)
        recordInterruptedWaitMask(t, signals.subjectSet);
    return SyscallReturn(result);
}

} // namespace

SyscallReturn SyscallHandler::Linux_pselect6(ThreadContext* t, bool* isError)
{
    return pselectInWidth(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::Linux_pselect6_time64(ThreadContext* t, bool* isError)
{
    return pselectInWidth(t, isError, TimeWidth::kTime64);
}
