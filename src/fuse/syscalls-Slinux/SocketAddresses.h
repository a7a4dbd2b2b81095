// Socket address records between the subject's layout (host-order fields little-endian) and the
// host's (big-endian). The layouts are the same on both sides; the family and a few fields per
// family are byte-swapped, network-order fields and names are copied as stored. The path of a
// local socket is left as the program gave it: the host record is only handed to the host
// once PinnedSocketName has mapped it into the subject world.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETADDRESSES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETADDRESSES_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

// An address record of either side as the converters see it: the family, then its bytes.
struct CommonSockaddr {
    uint8_t bytes[128];
};
constexpr uint32_t kSockaddrCapacity = 128;

// Host record to subject memory, chosen by the socket's type code. *length carries the host's
// length in and the subject's whole length out (a local path loses the world root's bytes);
// at most `capacity` bytes are written, as the kernel cuts an address to the caller's buffer.
void putSockaddrFromType(SubjectAddress subject, uint32_t capacity, const CommonSockaddr* host,
                         int32_t type, uint32_t* length);
// The same, chosen by the host record's own family (the socket ioctls).
void putSockaddrFromFamily(SubjectAddress subject, uint32_t capacity, const CommonSockaddr* host,
                           uint32_t* length);

// The pure conversions behind the converters, on host buffers of kSockaddrCapacity bytes.
namespace sockaddrs {
// Subject record (subjectLength bytes read) to host record; 0 or an errno. A local socket's
// path stays the subject's (see above); an abstract name is mapped.
int toHost(const uint8_t* subject, uint32_t subjectLength, int32_t type, bool strictFamily,
           uint8_t* host, uint32_t* hostLength);
// Host record (hostLength bytes valid) to the subject's image; the image's whole length.
uint32_t toSubjectByType(const uint8_t* host, uint32_t hostLength, int32_t type,
                         uint8_t* subject);
uint32_t toSubjectByFamily(const uint8_t* host, uint32_t hostLength, uint8_t* subject);
// A local socket's name as the program bound it, written behind the family already in the
// image; the image's whole length.
uint32_t putProgramName(const char* name, uint8_t* subject);
} // namespace sockaddrs

#endif
