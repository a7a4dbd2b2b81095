// What the socket ioctl families share: the interface request record on both sides, subject
// records checked whole, host fields in the host's byte order, and the refusal that ends the
// process for a request no family serves.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETIOCTLRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETIOCTLRECORDS_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;

namespace socketIoctl {

// ifreq: 32 bytes on the subject, 40 on the host; the name's 16 bytes, then a union.
constexpr uint32_t kSubjectIfreqSize = 32;
constexpr uint32_t kHostIfreqSize = 40;
constexpr uint32_t kNameSize = 16;
constexpr uint32_t kUnion = 16;

// The whole subject record readable (and writable when asked).
bool recordUsable(ThreadContext* t, SubjectAddress at, uint32_t size, bool needWrite);

// Host fields, big-endian, at a byte offset of a host record.
uint16_t hostU16(const uint8_t* record, uint32_t offset);
uint32_t hostU32(const uint8_t* record, uint32_t offset);
uint64_t hostU64(const uint8_t* record, uint32_t offset);
void setHostU16(uint8_t* record, uint32_t offset, uint16_t value);
void setHostU32(uint8_t* record, uint32_t offset, uint32_t value);
void setHostU64(uint8_t* record, uint32_t offset, uint64_t value);
void setHostPointer(uint8_t* record, uint32_t offset, const void* pointer);

// A host ifreq, zeroed, with the subject's name.
void startHostIfreq(uint8_t host[kHostIfreqSize], SubjectAddress subject);

// An IPv4 address record (16 bytes): the family converted, port and address as stored, the
// rest zero. Subject to host and host to subject.
void inetAddressToHost(SubjectAddress subject, uint8_t* host);
void inetAddressToSubject(const uint8_t* host, SubjectAddress subject);
// An IPX address record (16 bytes), subject to host: family and network converted, port, node,
// type and zero as stored.
void ipxAddressToHost(SubjectAddress subject, uint8_t* host);

// The host ioctl on the descriptor with a host record.
SyscallReturn callHost(bool* isError, int fd, uint32_t hostRequest, void* record);

// The process ends, naming the family, the request (masked fields), descriptor and argument.
SyscallReturn refuse(bool* isError, const char* family, int fd, int request,
                     SubjectAddress argument);

} // namespace socketIoctl

// The requests every socket family shares. True when served (result and error flag set);
// false when the family handler decides.
bool doCommonSocketIoctl(ThreadContext* t, bool* isError, long* result, int fd, int request,
                         SubjectAddress argument);

// The interface list (SIOCGIFCONF) and the ethtool requests of the common handler.
SyscallReturn doInterfaceListIoctl(ThreadContext* t, bool* isError, int fd,
                                   SubjectAddress argument);
SyscallReturn doEthtoolIoctl(ThreadContext* t, bool* isError, int fd, SubjectAddress argument);
// The ethtool record behind a host ifreq: made from the subject's command, and written back to
// the subject's ifr_data record.
void getEthtoolData(uint8_t* hostIfreq, SubjectAddress subjectIfreq);
void putEthtoolData(SubjectAddress subjectIfreq, const uint8_t* hostIfreq);

// Route entries (SIOCADDRT, SIOCDELRT) with IPv4 or IPX addresses.
SyscallReturn doRouteEntryIoctl(ThreadContext* t, bool* isError, int fd, int request,
                                SubjectAddress argument, bool ipx);

#endif
