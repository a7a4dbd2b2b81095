// Mount data copied out of subject memory, and the untraced check of detaching.
#include "fuse/Slinux-Sx86/SubjectRegionQueries.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"

#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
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

void copyOut(uint8_t* out, uint32_t from, uint32_t length)
{
    if (isSubjectMemoryDirectlyAddressable()) {
        memcpy(out, subjectToHostAddress(nullptr, from), length);
        return;
    }
    uint32_t i = 0;
    for (; i < length && ((from + i) & 3) != 0; i++)
        out[i] = loadMapped8(from + i);
    for (; i + 4 <= length; i += 4) {
        uint32_t word = loadMappedLE32(from + i);
        for (int b = 0; b < 4; b++)
            out[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    for (; i < length; i++)
        out[i] = loadMapped8(from + i);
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
