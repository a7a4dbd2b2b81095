// The socket ioctl families' shared record steps.
#include "fuse/syscalls-Slinux/SocketIoctlRecords.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"

#include <errno.h>
#include <string.h>

namespace socketIoctl {

// Gives the socket ioctl handlers the steps for moving a record between subject and host layout. A
// handler checks the range with recordUsable, starts a host record, fills its fields, passes it to
// callHost and converts the answer back if the error flag is clear. The host accessors copy bytes
// in native order, so any change of byte order comes from the subject load and store functions
// used with them.
bool recordUsable(ThreadContext* t, SubjectAddress at, uint32_t size, bool needWrite)
{
    return theFuse->validateSubjectRange(t, at, size, true, needWrite);
}

// memcpy rather than a cast, since a record is a byte array with no promised alignment.
uint16_t hostU16(const uint8_t* record, uint32_t offset)
{
    uint16_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

uint32_t hostU32(const uint8_t* record, uint32_t offset)
{
    uint32_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

uint64_t hostU64(const uint8_t* record, uint32_t offset)
{
    uint64_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

void setHostU16(uint8_t* record, uint32_t offset, uint16_t value)
{
    memcpy(record + offset, &value, sizeof value);
}

void setHostU32(uint8_t* record, uint32_t offset, uint32_t value)
{
    memcpy(record + offset, &value, sizeof value);
}

void setHostU64(uint8_t* record, uint32_t offset, uint64_t value)
{
    memcpy(record + offset, &value, sizeof value);
}

// Takes 8 bytes where the subject's pointer takes 4, so later host fields can lie at other
// offsets.
void setHostPointer(uint8_t* record, uint32_t offset, const void* pointer)
{
    setHostU64(record, offset, reinterpret_cast<uint64_t>(pointer));
}

// Only the 16 name bytes are taken; the caller fills the union, which otherwise reaches the host
// as zeros.
void startHostIfreq(uint8_t host[kHostIfreqSize], SubjectAddress subject)
{
    memset(host, 0, kHostIfreqSize);
    copySubjectToTarget(subject, host, kNameSize);
}

void inetAddressToHost(SubjectAddress subject, uint8_t* host)
{
    memset(host, 0, 16);
    setHostU16(host, 0, loadSubjectU16(subject));
    copySubjectToTarget(subject + 2, host + 2, 6);
}

// All 16 bytes are cleared first, so the family and the 6 bytes after it must be stored later;
// bytes 8 to 15 end as zeros.
void inetAddressToSubject(const uint8_t* host, SubjectAddress subject)
{
    const uint8_t zeros[16] = {};
    copyTargetToSubject(zeros, subject, sizeof zeros);
    storeSubjectU16(subject, hostU16(host, 0));
    copyTargetToSubject(host + 2, subject + 2, 6);
}

// No clearing is needed: 2 + 2 + 4 + 8 bytes cover all 16.
void ipxAddressToHost(SubjectAddress subject, uint8_t* host)
{
    setHostU16(host, 0, loadSubjectU16(subject));
    copySubjectToTarget(subject + 2, host + 2, 2);
    setHostU32(host, 4, loadSubjectU32(subject + 4));
    copySubjectToTarget(subject + 8, host + 8, 8);
}

SyscallReturn callHost(bool* isError, int fd, uint32_t hostRequest, void* record)
{
    return hostIoctl(isError, SubjectArg(fd), hostRequest, reinterpret_cast<uint64_t>(record));
}

// Sets the error flag itself, so a caller can return the value directly as its errno result.
SyscallReturn refuse(bool* isError, const char* family, int fd, int request,
                     SubjectAddress argument)
{
    // What the kernel answers for a request no layer of the socket knows.
    (void)fd;
    (void)argument;
    *isError = true;
    return refuseUnserved(ENOTTY, "%s request 0x%x", family, uint32_t(request));
}

} // namespace socketIoctl
