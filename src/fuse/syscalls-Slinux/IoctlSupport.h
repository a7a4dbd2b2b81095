// What every ioctl family shares: the descriptor's type code, the host ioctl, and the answer to
// a request the family does not know.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_IOCTLSUPPORT_H
#define HELIART_FUSE_SYSCALLS_SLINUX_IOCTLSUPPORT_H

#include "fuse/syscalls-Slinux/IoctlFamilies.h"

// The family the dispatcher chooses for a request on a descriptor of this type code.
IoctlFamily ioctlFamilyFor(SubjectArg request, int32_t typeCode);

// The first field of the descriptor's entry, read under the table's lock; -1 without one.
int32_t ioctlDescriptorType(ThreadContext* thread, SubjectArg fd);

// How the families reach the host: the raw ioctl in the product; tests put a recorder here.
typedef uint64_t (*HostIoctlCall)(bool* failed, int fd, uint32_t hostRequest, uint64_t argument);
extern HostIoctlCall hostIoctlCall;

// The PowerPC ioctl on the same descriptor number; the host's flag and value or errno.
SyscallReturn hostIoctl(bool* isError, SubjectArg fd, uint32_t hostRequest, uint64_t argument);

// What the kernel answers for a request no layer of the descriptor knows: ENOTTY, save an
// epoll instance, whose own ioctl refuses every request it does not serve with EINVAL.
int unknownIoctlError(SubjectArg fd);

// The warning (written only while warnings are shown) and the kernel's answer for an unknown
// request. The request's fields are masked in place, not shifted down.
SyscallReturn refuseUnknownIoctl(bool* isError, const char* family, SubjectArg fd,
                                 SubjectArg request, SubjectArg argument);

#endif
