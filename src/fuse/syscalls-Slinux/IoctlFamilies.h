// The ioctl families: one function per group of requests that share their structures. The
// dispatcher chooses a family by the request's type byte and the descriptor's type code; every
// family converts the records of the requests it knows and makes the host ioctl on the same
// descriptor number.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_IOCTLFAMILIES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_IOCTLFAMILIES_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;

// One raw 32-bit argument of the subject.
typedef uint32_t SubjectArg;

typedef SyscallReturn (*IoctlFamily)(ThreadContext*, bool*, SubjectArg fd, SubjectArg request,
                                     SubjectArg argument);

SyscallReturn doTerminalIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doSoundIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doRTCIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doMiscIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doLoopIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doCdromIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doScsiIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doDevMapperIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doKdIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doVtIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doFrameBufferIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doEventIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doMagTapeIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doHCIBluetoothIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doBNEPBluetoothIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doHIDPBluetoothIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doRFCOMMBluetoothIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);

// The socket hand-off (by the descriptor's socket kind) and the parallel port.
SyscallReturn doSocketIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);
SyscallReturn doParportIoctl(ThreadContext*, bool*, SubjectArg, SubjectArg, SubjectArg);

// The socket families of the networking calls.
SyscallReturn doTunSocketIoctl(ThreadContext*, bool*, int fd, int request, SubjectAddress arg);
SyscallReturn doUnixSocketIoctl(ThreadContext*, bool*, int fd, int request, SubjectAddress arg);
SyscallReturn doPacketSocketIoctl(ThreadContext*, bool*, int fd, int request, SubjectAddress arg);
SyscallReturn doInetSocketIoctl(ThreadContext*, bool*, int fd, int request, SubjectAddress arg);
SyscallReturn doInet6SocketIoctl(ThreadContext*, bool*, int fd, int request, SubjectAddress arg);
SyscallReturn doIPXSocketIoctl(ThreadContext*, bool*, int fd, int request, SubjectAddress arg);

#endif
