// Mount data copied out of subject memory, and the untraced check of detaching.
#include "fuse/Slinux-Sx86/SubjectRegionQueries.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"

#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "translationDataManager/common/SyscallCopyFaults.h"
#include "translationDataManager/common/TargetMemoryLayout.h"
#include "utility/pools/PoolErrors.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMountDataLimit = 4096;

bool pageReadable(ThreadContext* thread, uint32_t address)
{
    return theFuse != nullptr && theFuse->validateSubjectAddress(thread, address, true, false);
}

// Through the checked copy: a page that goes away meanwhile ends the copy there. As Linux takes
// mount data, what arrived before it stands; nothing at all is the call's EFAULT.
void copyOut(uint8_t* out, uint32_t from, uint32_t length)
{
    const uint32_t before = SyscallCopyFaults::count();
    if (copySubjectToTargetCounted(from, out, length) != 0)
        SyscallCopyFaults::absorb(before);
}

} // namespace

uint8_t* copyMountDataFromSubject(ThreadContext* thread, long* err, bool* isError, uint32_t data)
{
    *isError = false;
    if (data == 0)
        return nullptr;
    if (!pageReadable(thread, pageAlignDown(data))) {
        *err = EFAULT;
        *isError = true;
        return nullptr;
    }
    size_t bufferSize = static_cast<size_t>(getpagesize());
    if (bufferSize < kMountDataLimit)
        bufferSize = kMountDataLimit;
    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, bufferSize));
    if (buffer == nullptr)
        reportPoolExhausted();
    uint64_t pageEnd = static_cast<uint64_t>(pageAlignDown(data)) + 0x1000;
    uint32_t first = static_cast<uint32_t>(pageEnd - data);
    copyOut(buffer, data, first);
    // The rest comes from the next page only when it is readable (and exists below 4 GiB).
    if (first < kMountDataLimit && pageEnd <= 0xffffffffull &&
        pageReadable(thread, static_cast<uint32_t>(pageEnd))) {
        copyOut(buffer + first, static_cast<uint32_t>(pageEnd), kMountDataLimit - first);
    }
    return buffer;
}

bool checkNotTraced(ThreadContext* thread, bool* isError)
{
    if (tracerPidOf(thread) == -1)
        return true;
    *isError = true;
    return false;
}
