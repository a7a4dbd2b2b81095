// Control messages between the subject's layout (12-byte header of 32-bit words, messages at
// multiples of 4) and this host's (16-byte header with a 64-bit length, messages at multiples
// of 8). The conversions work on whole buffers of the translator's own.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETCONTROLMESSAGES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETCONTROLMESSAGES_H

#include <stdint.h>

namespace controlMessages {

// The kernel's first walk over the subject's messages, which reads only each length word: EFAULT
// for a word beyond the `readable` bytes, EINVAL for a length below its header or past the
// buffer, EFAULT for a message reaching beyond the readable bytes, EINVAL when no message fits
// at all; else 0.
int firstWalk(const uint8_t* subject, uint32_t length, uint32_t readable);
// The host buffer size the subject's `length` bytes of messages need; EINVAL (as the kernel)
// for a message whose length is below its header or runs past the buffer, else 0.
int hostSize(const uint8_t* subject, uint32_t length, uint32_t* size);
// The subject's messages into `host` (hostSize bytes). A pair without a rule ends the process.
void toHost(const uint8_t* subject, uint32_t length, uint8_t* host);

// Called for each descriptor handed to the subject.
typedef void (*DeliverDescriptor)(int fd, void* context);

// The host's `length` bytes of messages into `subject`, never past `capacity`: a message that
// does not fit is cut as the kernel cuts one and *truncated set; descriptors that do not fit
// are closed. The bytes written.
uint32_t toSubject(const uint8_t* host, uint64_t length, uint8_t* subject, uint32_t capacity,
                   bool* truncated, DeliverDescriptor deliver, void* context);

} // namespace controlMessages

#endif
