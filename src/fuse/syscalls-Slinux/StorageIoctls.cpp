// The loop, CD-ROM and SCSI families. Loop and CD-ROM records move field by field
// (FieldRecords.h). SG_IO's pointers reach the host as host addresses found through the page
// ranges, each range checked whole first; the subject's pointers are never handed over as they
// are.
#include "fuse/syscalls-Slinux/FieldRecords.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// loop_info: the device, inode and init words are `long`-wide on the host.
const RecordField kLoopInfoFields[] = {
    {0, 0, 4, 4, 1},   {4, 8, 4, 8, 3},    {16, 32, 4, 4, 4},
    {32, 48, 0, 64, 1}, {96, 112, 0, 32, 1}, {128, 144, 4, 8, 2},
};
// loop_info64: the same layout on both sides.
const RecordField kLoopInfo64Fields[] = {
    {0, 0, 8, 8, 5},      {40, 40, 4, 4, 4},    {56, 56, 0, 64, 1},
    {120, 120, 0, 64, 1}, {184, 184, 0, 32, 1}, {216, 216, 8, 8, 2},
};
// The columns are subject offset, host offset, subject width, host width and repeat count. This
// row moves two single bytes, at offsets 0 and 1.
const RecordField kTocHeaderFields[] = {{0, 0, 1, 1, 2}};
const RecordField kVolumeFields[] = {{0, 0, 1, 1, 4}};
const RecordField kIdLunFields[] = {{0, 0, 4, 4, 2}};

// After the table come its row count, the subject size and the host size. The count must be kept
// in step with the table, and the subject size is what `serve` checks before touching memory.
const RecordLayout kLoopInfo = {kLoopInfoFields, 6, 140, 160};
const RecordLayout kLoopInfo64 = {kLoopInfo64Fields, 6, 232, 232};
const RecordLayout kTocHeader = {kTocHeaderFields, 1, 2, 2};
const RecordLayout kVolume = {kVolumeFields, 1, 4, 4};
const RecordLayout kIdLun = {kIdLunFields, 1, 8, 8};
// Must be at least the largest host size of any layout used by `serve`, whose stack buffer has
// this length; kLoopInfo64 sets it now.
constexpr uint32_t kLargestRecord = 232;

// kNone sends 0, kValue sends the argument itself as a number, kIn copies a record to the host
// before the call, and kOut copies one back after it.
enum class StorageMove { kNone, kValue, kIn, kOut };

struct StorageRequest {
    uint32_t request;
    uint32_t host;
    StorageMove move;
    // May be null only for kNone and kValue; the other two moves dereference it.
    const RecordLayout* layout;
};

const StorageRequest kLoopRequests[] = {
    {0x4c00, 0x4c00, StorageMove::kValue, nullptr},       // LOOP_SET_FD
    {0x4c01, 0x4c01, StorageMove::kValue, nullptr},       // LOOP_CLR_FD
    {0x4c02, 0x4c02, StorageMove::kIn, &kLoopInfo},       // LOOP_SET_STATUS
    {0x4c03, 0x4c03, StorageMove::kOut, &kLoopInfo},      // LOOP_GET_STATUS
    {0x4c04, 0x4c04, StorageMove::kIn, &kLoopInfo64},     // LOOP_SET_STATUS64
    {0x4c05, 0x4c05, StorageMove::kOut, &kLoopInfo64},    // LOOP_GET_STATUS64
};

// CDROMVOLCTRL only reads its four bytes: a host copy of them goes over.
const StorageRequest kCdromRequests[] = {
    {0x5305, 0x5305, StorageMove::kOut, &kTocHeader},     // CDROMREADTOCHDR
    {0x5309, 0x5309, StorageMove::kNone, nullptr},        // CDROMEJECT
    {0x530a, 0x530a, StorageMove::kIn, &kVolume},         // CDROMVOLCTRL
    {0x530f, 0x530f, StorageMove::kValue, nullptr},       // CDROMEJECT_SW
    {0x5319, 0x5319, StorageMove::kNone, nullptr},        // CDROMCLOSETRAY
    {0x5331, 0x5331, StorageMove::kValue, nullptr},       // CDROM_GET_CAPABILITY
};

SyscallReturn serve(ThreadContext* thread, bool* isError, SubjectArg fd,
                    const StorageRequest& row, SubjectArg at)
{
    switch (row.move) {
    case StorageMove::kNone: return hostIoctl(isError, fd, row.host, 0);
    case StorageMove::kValue:
        // The argument is widened as a signed number, so 0xFFFFFFFF reaches the host as -1.
        return hostIoctl(isError, fd, row.host, uint64_t(int64_t(int32_t(at))));
    default: break;
    }
    const RecordLayout& layout = *row.layout;
    const bool in = row.move == StorageMove::kIn;
    // The subject's record must be readable when it goes in and writable when it comes out, and
    // this is settled before the host is asked to do anything.
    if (!theFuse->validateSubjectRange(thread, at, layout.subjectSize, in, !in))
        return failSyscall(isError, EFAULT);
    // Zero filling matters because host records have bytes that no row covers, such as 4 to 7 of
    // the loop_info layout.
    uint8_t host[kLargestRecord] = {};
    if (in)
        loadFieldRecord(layout, at, host);
    const SyscallReturn result = hostIoctl(isError, fd, row.host, reinterpret_cast<uint64_t>(host));
    // After a failed call the subject's record keeps its old contents.
    if (!in && !*isError)
        storeFieldRecord(layout, host, at);
    return result;
}

// Takes the first row whose request number matches. The family name serves only the refusal of a
// request that no row has.
template <size_t count>
SyscallReturn serveFrom(const StorageRequest (&rows)[count], const char* family,
                        ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                        SubjectArg argument)
{
    for (const StorageRequest& row : rows) {
        if (row.request == request)
            return serve(thread, isError, fd, row, argument);
    }
    return refuseUnknownIoctl(isError, family, fd, request, argument);
}

// ---- SG_IO ----

struct HostSgIoHeader {
    int32_t interfaceId;
    int32_t dxferDirection;
    uint8_t cmdLen;
    uint8_t mxSbLen;
    uint16_t iovecCount;
    uint32_t dxferLen;
    uint64_t dxferp;
    uint64_t cmdp;
    uint64_t sbp;
    uint32_t timeout;
    uint32_t flags;
    int32_t packId;
    // Four bytes of padding precede this field: packId ends at 52 and an 8-byte word must start at
    // 56.
    uint64_t usrPtr;
    uint8_t status, maskedStatus, msgStatus, sbLenWr;
    uint16_t hostStatus, driverStatus;
    int32_t resid;
    uint32_t duration;
    uint32_t info;
};
// The host reads this struct directly, so a shifted field must stop the build; the offsets checked
// lie after the places where padding could change.
static_assert(sizeof(HostSgIoHeader) == 88 && offsetof(HostSgIoHeader, usrPtr) == 56 &&
                  offsetof(HostSgIoHeader, status) == 64 && offsetof(HostSgIoHeader, info) == 80,
              "struct sg_io_hdr of the 64-bit kernel");

struct HostIovec {
    // Twice the size of the subject's entry, which has two 32-bit words, so a subject vector has
    // to be rebuilt instead of passed on.
    uint64_t base;
    uint64_t length;
};

// The numeric fields that go both ways (pointers and usr_ptr only go in).
const RecordField kSgNumberFields[] = {
    {0, 0, 4, 4, 2}, {8, 8, 1, 1, 2}, {10, 10, 2, 2, 1}, {12, 12, 4, 4, 1},
    {28, 40, 4, 4, 3}, {44, 64, 1, 1, 4}, {48, 68, 2, 2, 2}, {52, 72, 4, 4, 3},
};
// The rows skip subject bytes 16 to 27 and 40 to 43, the three pointers and usr_ptr, which sgIo
// handles itself. The row {28, 40, 4, 4, 3} moves timeout, flags and packId.
const RecordLayout kSgNumbers = {kSgNumberFields, 8, 64, 88};
constexpr uint32_t kSubjectSgHeader = 64;
constexpr uint32_t kSubjectIovec = 8;

// The address must already have been validated, because the page range is looked up and used
// without a test here.
uint64_t hostAddressOf(SubjectArg address)
{
    typedef MultiRangePosixMemoryMapper Mapper;
    return reinterpret_cast<uint64_t>(
        Mapper::hostAddressIn(Mapper::getPageRange(address), address));
}

// A subject buffer as the host sees it; false when any byte of it is out of reach.
bool hostBuffer(ThreadContext* thread, SubjectArg at, uint32_t length, bool write, uint64_t* out)
{
    // With no bytes to move the address is not examined, so a zero length passes with any pointer
    // and the host gets null.
    if (length == 0) {
        *out = 0;
        return true;
    }
    if (!theFuse->validateSubjectRange(thread, at, length, true, write))
        return false;
    *out = hostAddressOf(at);
    return true;
}

// Builds a host header from the subject's: numbers through the field table, then each pointer
// checked and replaced by a host address. Any bad range ends the call with EFAULT before the host
// sees the request.
SyscallReturn sgIo(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg at)
{
    // Both directions are needed, since the results are written back into the same header.
    if (!theFuse->validateSubjectRange(thread, at, kSubjectSgHeader, true, true))
        return failSyscall(isError, EFAULT);
    HostSgIoHeader host = {};
    // The numbers must be loaded first: the lengths and the vector count used below come from
    // them.
    loadFieldRecord(kSgNumbers, at, reinterpret_cast<uint8_t*>(&host));
    host.usrPtr = loadSubjectU32(at + 40);
    const SubjectArg dxferp = loadSubjectU32(at + 16);
    // The command is only read, while the sense buffer must be writable for the host's answer.
    if (!hostBuffer(thread, loadSubjectU32(at + 20), host.cmdLen, false, &host.cmdp) ||
        !hostBuffer(thread, loadSubjectU32(at + 24), host.mxSbLen, true, &host.sbp))
        return failSyscall(isError, EFAULT);
    HostIovec* vectors = nullptr;
    if (host.iovecCount == 0) {
        if (!hostBuffer(thread, dxferp, host.dxferLen, true, &host.dxferp))
            return failSyscall(isError, EFAULT);
    } else {
        // The count has 16 bits, so the product is at most 65535 * 8 = 524280 and cannot overflow.
        if (!theFuse->validateSubjectRange(thread, dxferp, host.iovecCount * kSubjectIovec, true,
                                           false))
            return failSyscall(isError, EFAULT);
        vectors = static_cast<HostIovec*>(calloc(host.iovecCount, sizeof(HostIovec)));
        if (vectors == nullptr)
            return failSyscall(isError, ENOMEM);
        for (uint32_t i = 0; i < host.iovecCount; ++i) {
            const SubjectArg entry = dxferp + i * kSubjectIovec;
            const uint32_t length = loadSubjectU32(entry + 4);
            // The length is widened as a signed number: 0x80000000 becomes 0xFFFFFFFF80000000, so
            // the host sees the same negative value a 32-bit caller would have meant.
            vectors[i].length = uint64_t(int64_t(int32_t(length)));
            if (!hostBuffer(thread, loadSubjectU32(entry), length, true, &vectors[i].base)) {
                // The vector is the only thing owned at this point, and entries already translated
                // need no undoing.
                free(vectors);
                return failSyscall(isError, EFAULT);
            }
        }
        // From here the host header points at the rebuilt vector, which must therefore live until
        // the ioctl returns.
        host.dxferp = reinterpret_cast<uint64_t>(vectors);
    }
    const SyscallReturn result = hostIoctl(isError, fd, 0x2285, reinterpret_cast<uint64_t>(&host));
    // Without a vector the pointer is null, which free accepts.
    free(vectors);
    // Only the numeric fields go back, so the subject's header keeps its own pointers and not the
    // host addresses used for the call.
    if (!*isError)
        storeFieldRecord(kSgNumbers, reinterpret_cast<const uint8_t*>(&host), at);
    return result;
}

} // namespace

SyscallReturn doLoopIoctl(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                          SubjectArg argument)
{
    return serveFrom(kLoopRequests, "doLoopIoctl", thread, isError, fd, request, argument);
}

SyscallReturn doCdromIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                           SubjectArg request, SubjectArg argument)
{
    return serveFrom(kCdromRequests, "doCdromIoctl", thread, isError, fd, request, argument);
}

SyscallReturn doScsiIoctl(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                          SubjectArg argument)
{
    static const StorageRequest kIdLunRequest[] = {
        {0x5382, 0x5382, StorageMove::kOut, &kIdLun},  // SCSI_IOCTL_GET_IDLUN
    };
    // Handled apart from the table because its header contains pointers, which a field layout
    // would copy as mere numbers.
    if (request == 0x2285)  // SG_IO
        return sgIo(thread, isError, fd, argument);
    return serveFrom(kIdLunRequest, "doScsiIoctl", thread, isError, fd, request, argument);
}
