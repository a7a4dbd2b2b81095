// modify_ldt, set_thread_area and get_thread_area: the x86 threads libraries install the
// descriptors their GS selector names through these. Images move between subject memory and the
// tables as 16 raw bytes, so the tables keep the subject's little-endian fields as written.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr uint32_t kImageSize = SubjectConventions::kDescriptorImageSize;
constexpr uint32_t kLdtBytes = SubjectConventions::kLdtEntries * kImageSize;
constexpr uint32_t kAnyFreeEntry = 0xFFFFFFFFu;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

bool isTlsEntry(uint32_t entry)
{
    return entry >= SubjectConventions::kFirstTlsEntry &&
           entry <= SubjectConventions::kLastTlsEntry;
}

// Base 0, limit 0, flags read-exec-only | not-present: a slot set_thread_area may hand out.
bool isEmptyImage(const SubjectConventions::TlsEntry& image)
{
    static const uint32_t kEmptyFlags = __builtin_bswap32(SubjectConventions::kTlsFlagsEmpty);
    return image.baseAddress == 0 && image.limit == 0 && image.flags == kEmptyFlags;
}

// The user_desc record is read and written back, so it must be both, all 16 bytes of it.
bool isImageReachable(ThreadContext* thread, uint32_t address)
{
    return theFuse->validateSubjectRange(thread, address, kImageSize, true, true);
}

} // namespace

SyscallReturn SyscallHandler::modify_ldt(ThreadContext* thread, bool* isError)
{
    const uint32_t function = subjectConventions->getSyscallArg(thread, 1);
    const uint32_t buffer = subjectConventions->getSyscallArg(thread, 2);
    const uint32_t count = subjectConventions->getSyscallArg(thread, 3);
    // As the kernel: each function checks its own arguments; an unknown one is ENOSYS.
    switch (function) {
    case 0: {
        // Never past the table, never past the part of the buffer that was checked.
        const uint32_t bounded = count < kLdtBytes ? count : kLdtBytes;
        if (!theFuse->validateSubjectRange(thread, buffer, bounded, true, true))
            return fail(isError, EFAULT);
        copyTargetToSubject(subjectLdtTable, buffer, bounded);
        return 0;
    }
    case 1:
    case 17: {
        if (count != kImageSize)
            return fail(isError, EINVAL);
        if (!isImageReachable(thread, buffer))
            return fail(isError, EFAULT);
        const uint32_t entry = loadSubjectU32(buffer);
        if (entry >= SubjectConventions::kLdtEntries)
            return fail(isError, EINVAL);
        copySubjectToTarget(buffer, subjectLdtTable + entry * kImageSize, kImageSize);
        return 0;
    }
    case 2: {
        // The default table reads as zero bytes, at most 128 of them.
        const uint32_t bounded = count < 128 ? count : 128;
        if (!theFuse->validateSubjectRange(thread, buffer, bounded, false, true))
            return fail(isError, EFAULT);
        for (uint32_t i = 0; i < bounded; ++i)
            storeSubjectU8(buffer + i, 0);
        return SyscallReturn(bounded);
    }
    default:
        return fail(isError, ENOSYS);
    }
}

SyscallReturn SyscallHandler::set_thread_area(ThreadContext* thread, bool* isError)
{
    const uint32_t address = subjectConventions->getSyscallArg(thread, 1);
    if (!isImageReachable(thread, address))
        return fail(isError, EFAULT);
    SubjectConventions::TlsEntry* table = SubjectConventions::tlsTable(thread);
    uint32_t entry = loadSubjectU32(address);
    if (entry == kAnyFreeEntry) {
        for (uint32_t candidate = SubjectConventions::kFirstTlsEntry;
             candidate <= SubjectConventions::kLastTlsEntry; ++candidate) {
            if (isEmptyImage(table[candidate])) {
                entry = candidate;
                break;
            }
        }
        // The caller learns the slot (or -1 when all three are taken) through its own record.
        storeSubjectU32(address, entry);
        if (entry == kAnyFreeEntry)
            return fail(isError, ESRCH);
    } else if (!isTlsEntry(entry)) {
        return fail(isError, EINVAL);
    }
    copySubjectToTarget(address, &table[entry], kImageSize);
    return 0;
}

SyscallReturn SyscallHandler::get_thread_area(ThreadContext* thread, bool* isError)
{
    const uint32_t address = subjectConventions->getSyscallArg(thread, 1);
    if (!isImageReachable(thread, address))
        return fail(isError, EFAULT);
    const uint32_t entry = loadSubjectU32(address);
    if (!isTlsEntry(entry))
        return fail(isError, EINVAL);
    copyTargetToSubject(&SubjectConventions::tlsTable(thread)[entry], address, kImageSize);
    return 0;
}
