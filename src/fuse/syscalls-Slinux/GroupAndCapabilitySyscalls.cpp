// Supplementary group lists (u16 entries in the legacy calls, u32 in the others) and the
// capability sets, moved between subject memory and host records.
#include "fuse/syscalls-Slinux/IdentityWidth.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <stdlib.h>

namespace {

// 64-bit PowerPC Linux call numbers.
constexpr uint64_t kHostGetgroups = 80;
constexpr uint64_t kHostSetgroups = 81;
constexpr uint64_t kHostCapget = 183;
constexpr uint64_t kHostCapset = 184;

constexpr uint32_t kMaxGroups = 65536;  // the host's NGROUPS_MAX

constexpr uint32_t kCapabilityVersion1 = 0x19980330;
// A record is three 32-bit words, so version 1 moves 12 bytes and the others 24.
constexpr uint32_t kCapabilityRecordBytes = 12;

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

// Size 0 only asks for the number of groups and stores nothing. Otherwise the host fills a
// temporary list of 32-bit ids, whatever the subject's entry width, and each id is then stored in
// that width.
SyscallReturn getGroups(ThreadContext* thread, bool* isError, uint32_t entryBytes)
{
    const int32_t size = int32_t(arg(thread, 1));
    const uint32_t list = arg(thread, 2);
    if (size < 0)
        return failSyscall(isError, EINVAL);
    bool failed = false;
    if (size == 0 || list == 0) {
        const uint64_t result = rawHostSyscall(&failed, kHostGetgroups, uint64_t(size), 0);
        return passHostResult(isError, failed, result);
    }
    // No process has more groups than the host allows, so a longer list is never filled.
    const uint32_t asked = uint32_t(size) < kMaxGroups ? uint32_t(size) : kMaxGroups;
    // The cap on asked keeps this product small: at most 65536 * 4 = 262144 bytes, so it cannot
    // wrap.
    if (!theFuse->validateSubjectRange(thread, list, asked * entryBytes, false, true))
        return failSyscall(isError, EFAULT);
    uint32_t* entries = static_cast<uint32_t*>(malloc(asked * sizeof(uint32_t)));
    if (entries == nullptr)
        return failSyscall(isError, ENOMEM);
    const uint64_t result = rawHostSyscall(&failed, kHostGetgroups, asked, address(entries));
    if (!failed) {
        // The result is the number of groups the host gave, which may be less than asked; subject
        // entries past it stay as they were.
        for (uint32_t i = 0; i < uint32_t(result); ++i) {
            if (entryBytes == 2)
                storeSubjectU16(list + 2 * i, IdentityWidth::narrow(entries[i]));
            else
                storeSubjectU32(list + 4 * i, entries[i]);
        }
    }
    free(entries);
    return passHostResult(isError, failed, result);
}

SyscallReturn setGroups(ThreadContext* thread, bool* isError, uint32_t entryBytes)
{
    const int32_t size = int32_t(arg(thread, 1));
    const uint32_t list = arg(thread, 2);
    bool failed = false;
    // This has to come before the product below: 0x40000000 entries of 4 bytes would wrap to a
    // length of 0.
    if (size > int32_t(kMaxGroups))
        return failSyscall(isError, EINVAL);
    // The sign is tested first, so a negative size never reaches the product. It is sign-extended
    // for the host, which sees -1 and not 4294967295, and the all-ones list address is one the
    // host cannot read.
    if (size < 0 || !theFuse->validateSubjectRange(thread, list, uint32_t(size) * entryBytes,
                                                    true, false)) {
        // The host gives its own answer (EINVAL or EFAULT) without reading subject memory.
        const uint64_t result = rawHostSyscall(&failed, kHostSetgroups,
                                               uint64_t(int64_t(size)), ~uint64_t(0));
        return passHostResult(isError, failed, result);
    }
    // The extra entry keeps the request above zero bytes when size is 0, a valid call that empties
    // the group list; malloc(0) may return null, which would be taken for ENOMEM.
    uint32_t* entries = static_cast<uint32_t*>(malloc((uint32_t(size) + 1) * sizeof(uint32_t)));
    if (entries == nullptr)
        return failSyscall(isError, ENOMEM);
    for (uint32_t i = 0; i < uint32_t(size); ++i) {
        entries[i] = entryBytes == 2 ? IdentityWidth::widen(loadSubjectU16(list + 2 * i))
                                     : loadSubjectU32(list + 4 * i);
    }
    const uint64_t result = rawHostSyscall(&failed, kHostSetgroups, uint64_t(size),
                                           address(entries));
    free(entries);
    return passHostResult(isError, failed, result);
}

// Version 1 has one 32-bit record; versions 2 and 3 (64-bit sets) have two.
uint32_t capabilityRecords(uint32_t version)
{
    // A version that is not known counts as two records, so the larger size is the one checked and
    // loaded.
    return version == kCapabilityVersion1 ? 1 : 2;
}

// The records as the host reads them, in its own byte order: the header is the version and then
// the process id, and data has room for two records of three words, the most that
// capabilityRecords asks for.
struct CapabilityRecords {
    uint32_t header[2];
    uint32_t data[2 * 3];
};

// The caller must already have validated count * 12 bytes at source; count is 1 or 2, so at most
// six words are filled.
void loadCapabilityData(uint32_t source, CapabilityRecords* records, uint32_t count)
{
    for (uint32_t i = 0; i < 3 * count; ++i)
        records->data[i] = loadSubjectU32(source + 4 * i);
}

} // namespace

SyscallReturn SyscallHandler::getgroups(ThreadContext* t, bool* e) { return getGroups(t, e, 2); }
SyscallReturn SyscallHandler::getgroups32(ThreadContext* t, bool* e)
{
    return getGroups(t, e, 4);
}
SyscallReturn SyscallHandler::setgroups(ThreadContext* t, bool* e) { return setGroups(t, e, 2); }
SyscallReturn SyscallHandler::setgroups32(ThreadContext* t, bool* e)
{
    return setGroups(t, e, 4);
}

SyscallReturn SyscallHandler::capget(ThreadContext* thread, bool* isError)
{
    const uint32_t header = arg(thread, 1);
    const uint32_t data = arg(thread, 2);
    // The result is kept rather than acted on at once. With a bad header the version stays 0,
    // which counts as two records, and the call ends in EFAULT whether or not the data is valid.
    const bool headerValid = theFuse->validateSubjectRange(thread, header, 8, true, true);
    CapabilityRecords records = {};
    if (headerValid) {
        records.header[0] = loadSubjectU32(header);
        records.header[1] = loadSubjectU32(header + 4);
    }
    const uint32_t count = capabilityRecords(records.header[0]);
    if (data != 0) {
        if (!theFuse->validateSubjectRange(thread, data, count * kCapabilityRecordBytes, true,
                                           true))
            return failSyscall(isError, EFAULT);
        // The subject's data is loaded although the call is a read: all the words are stored back
        // afterwards, so one that the host does not write keeps its old value.
        loadCapabilityData(data, &records, count);
    }
    if (!headerValid)
        return failSyscall(isError, EFAULT);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostCapget, address(records.header),
                                           data != 0 ? address(records.data) : 0);
    if (failed)
        return failSyscall(isError, int(result));
    // The host found the translator's own thread; the program's kernel knows no such process.
    if (data != 0 && isTranslatorOwnThread(int32_t(records.header[1])))
        return failSyscall(isError, ESRCH);
    // The header goes back because the host may change it: asked with an unknown version and no
    // data, Linux writes the version it prefers there and returns 0, which is how programs probe
    // for it.
    storeSubjectU32(header, records.header[0]);
    storeSubjectU32(header + 4, records.header[1]);
    if (data != 0) {
        for (uint32_t i = 0; i < 3 * count; ++i)
            storeSubjectU32(data + 4 * i, records.data[i]);
    }
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::capset(ThreadContext* thread, bool* isError)
{
    const uint32_t header = arg(thread, 1);
    const uint32_t data = arg(thread, 2);
    // The header need only be readable here, as nothing is stored back to the subject.
    if (!theFuse->validateSubjectRange(thread, header, 8, true, false))
        return failSyscall(isError, EFAULT);
    CapabilityRecords records = {};
    records.header[0] = loadSubjectU32(header);
    records.header[1] = loadSubjectU32(header + 4);
    // The version must be read before the data is touched, since it decides how many bytes are
    // checked and loaded.
    const uint32_t count = capabilityRecords(records.header[0]);
    // Never sets the process did not supply: the host refuses a missing record the same way.
    if (data == 0 ||
        !theFuse->validateSubjectRange(thread, data, count * kCapabilityRecordBytes, true, false))
        return failSyscall(isError, EFAULT);
    loadCapabilityData(data, &records, count);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostCapset, address(records.header),
                                           address(records.data));
    return passHostResult(isError, failed, result);
}
