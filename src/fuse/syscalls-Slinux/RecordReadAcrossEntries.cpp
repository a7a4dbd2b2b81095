// readv of the record-reading kinds: one read of the entries' total, scattered over them.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>
#include <sys/uio.h>

namespace {

// 32 signalfd records; a larger vector gets fewer records at once, as a read that finds
// fewer pending.
constexpr size_t kGatheredBytes = 4096;

} // namespace

SyscallReturn readRecordsAcrossEntries(ThreadContext* t, bool* isError, int fd,
                                       const struct iovec* entries, int count,
                                       SyscallReturn (*read)(ThreadContext*, bool*, int, void*,
                                                             size_t))
{
    size_t total = 0;
    for (int i = 0; i < count && total < kGatheredBytes; ++i)
        total += entries[i].iov_len;
    // As any readv: nothing to transfer is no read at all, not a refused short one.
    if (total == 0)
        return 0;
    unsigned char gathered[kGatheredBytes];
    const SyscallReturn got = read(t, isError, fd, gathered, total < kGatheredBytes ? total
                                                                                    : kGatheredBytes);
    if (*isError || t->restartSyscall != 0 || got <= 0)
        return got;
    size_t done = 0;
    for (int i = 0; i < count && done < size_t(got); ++i) {
        const size_t part = entries[i].iov_len < size_t(got) - done ? entries[i].iov_len
                                                                     : size_t(got) - done;
        memcpy(entries[i].iov_base, gathered + done, part);
        done += part;
    }
    return got;
}
