// modify_ldt, set_thread_area and get_thread_area: the x86 threads libraries install the
// descriptors their GS selector names through these. Images move between subject memory and the
// tables as 16 raw bytes, so the tables keep the subject's little-endian fields as written.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr uint32_t kImageSize = SubjectConventions::kDescriptorImageSize;
constexpr uint32_t kDescriptorBytes = 8;
constexpr uint32_t kLdtDescriptorBytes = SubjectConventions::kLdtEntries * kDescriptorBytes;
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

void storeLittleEndian(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// As Linux writes an LDT entry: a record that clears the entry (in the old form any with base
// and limit 0) leaves it empty, marked cleared (the table still grows to hold it); the old form
// drops the useable bit; conforming code must be marked not present, and never in the old
// form. The image keeps the record and the mark that the entry holds a descriptor.
SyscallReturn writeLdtEntry(uint32_t entry, uint32_t base, uint32_t limit, uint32_t flags,
                            bool oldForm, bool* isError)
{
    uint8_t* image = subjectLdtTable + entry * kImageSize;
    const bool clears = oldForm ? base == 0 && limit == 0
                                : userDescClearsEntry(base, limit, flags, false);
    if (clears) {
        memset(image, 0, kImageSize);
        storeLittleEndian(image + 12, kLdtImageCleared);
        return 0;
    }
    const uint32_t contents = (flags >> kUserDescContentsShift) & 3;
    if (contents == 3 && (oldForm || !(flags & kUserDescNotPresent)))
        return fail(isError, EINVAL);
    flags &= kUserDescKnownFlags;
    if (oldForm)
        flags &= ~kUserDescUseable;
    storeLittleEndian(image, entry);
    storeLittleEndian(image + 4, base);
    storeLittleEndian(image + 8, limit);
    storeLittleEndian(image + 12, flags | kLdtImageInstalled);
    return 0;
}

// As Linux reads the LDT: nothing while the process has none; else the table's descriptors in
// the CPU's 8-byte form as far as the count reaches (at most the whole table), zeros after
// them, and the count read.
SyscallReturn readLdt(ThreadContext* thread, uint32_t buffer, uint32_t count, bool* isError)
{
    const uint32_t entries = ldtEntryCount(thread);
    if (entries == 0)
        return 0;
    const uint32_t bounded = count < kLdtDescriptorBytes ? count : kLdtDescriptorBytes;
    if (!theFuse->validateSubjectRange(thread, buffer, bounded, false, true))
        return fail(isError, EFAULT);
    for (uint32_t offset = 0; offset < bounded; offset += kDescriptorBytes) {
        const uint32_t entry = offset / kDescriptorBytes;
        uint8_t bytes[kDescriptorBytes] = {};
        X86Descriptor descriptor;
        if (entry < entries && descriptorOfLdtImage(subjectLdtTable + entry * kImageSize, &descriptor)) {
            storeLittleEndian(bytes, descriptor.low);
            storeLittleEndian(bytes + 4, descriptor.high);
        }
        const uint32_t left = bounded - offset;
        copyTargetToSubject(bytes, buffer + offset, left < kDescriptorBytes ? left : kDescriptorBytes);
    }
    return SyscallReturn(bounded);
}

} // namespace

SyscallReturn SyscallHandler::modify_ldt(ThreadContext* thread, bool* isError)
{
    const uint32_t function = subjectConventions->getSyscallArg(thread, 1);
    const uint32_t buffer = subjectConventions->getSyscallArg(thread, 2);
    const uint32_t count = subjectConventions->getSyscallArg(thread, 3);
    // As the kernel: each function checks its own arguments; an unknown one is ENOSYS.
    switch (function) {
    case 0:
        return readLdt(thread, buffer, count, isError);
    case 1:
    case 17: {
        if (count != kImageSize)
            return fail(isError, EINVAL);
        if (!isImageReachable(thread, buffer))
            return fail(isError, EFAULT);
        const uint32_t entry = loadSubjectU32(buffer);
        if (entry >= SubjectConventions::kLdtEntries)
            return fail(isError, EINVAL);
        return writeLdtEntry(entry, loadSubjectU32(buffer + 4), loadSubjectU32(buffer + 8),
                             loadSubjectU32(buffer + 12), function == 1, isError);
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
    // As Linux: the record is judged before a slot is chosen for it.
    if (!userDescAllowedInTls(loadSubjectU32(address + 4), loadSubjectU32(address + 8),
                              loadSubjectU32(address + 12)))
        return fail(isError, EINVAL);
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
    // A record of zeros clears the slot too; the slot then reads back in the empty form.
    uint8_t* image = reinterpret_cast<uint8_t*>(&table[entry]);
    if (userDescClearsEntry(loadSubjectU32(address + 4), loadSubjectU32(address + 8),
                            loadSubjectU32(address + 12), true)) {
        storeLittleEndian(image + 4, 0);
        storeLittleEndian(image + 8, 0);
        storeLittleEndian(image + 12, SubjectConventions::kTlsFlagsEmpty);
    }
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
