// Netlink messages are records in the machine's byte order: every message a subject sends to
// the host kernel or receives from it is rewritten field by field. Routing (rtnetlink), audit
// and socket monitoring (inet_diag) are served; a message the translator has no rule for ends
// the process, except received attributes, which are left out of the subject's copy.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NETLINKPACKETHANDLER_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NETLINKPACKETHANDLER_H

#include <stdint.h>

// Is the type code a netlink socket's?
bool isNetlinkDescriptorType(int32_t type);

// Subject to host: every whole message of the `length` bytes at `subject`; bytes no rule
// writes (padding, what follows the last whole message) are copied as they are.
void getNetlinkBufferUsingTargetAddresses(int32_t type, uint8_t* host, const uint8_t* subject,
                                          uint64_t length);

// Host to subject: every whole message of the `length` bytes at `host`. Received
// attributes without a rule are dropped, shrinking their message. The count of bytes
// written to `subject` (at most `length`).
uint64_t putNetlinkBufferUsingTargetAddresses(int32_t type, uint8_t* subject,
                                              const uint8_t* host, uint64_t length);

#endif
