// The socket operations. Every subject socket is the host socket of the same number; each
// operation calls the host's socketcall (PowerPC 102) with the same sub-call number and a block
// of six 64-bit words. Each handler takes the six 32-bit words of the subject's argument block
// and returns the host's value, or a positive errno with *isError set (cleared by the caller).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETFILEDESCRIPTOR_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETFILEDESCRIPTOR_H

#include "fuse/syscalls-Slinux/PinnedSocketName.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallReturn.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;
struct CommonSockaddr;

class SocketFileDescriptor {
public:
    typedef int64_t (*Operation)(ThreadContext* context, bool* isError, uint32_t a0, uint32_t a1,
                                 uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5);

    // The SYS_* sub-call numbers.
    enum Subcall : uint32_t {
        kSocket = 1, kBind, kConnect, kListen, kAccept, kGetsockname, kGetpeername, kSocketpair,
        kSend, kRecv, kSendto, kRecvfrom, kShutdown, kSetsockopt, kGetsockopt, kSendmsg,
        kRecvmsg, kAccept4, kRecvmmsg, kSendmmsg
    };
    static constexpr uint32_t kLastSubcall = kSendmmsg;

    // The handler of a sub-call (1 to 20); nullptr outside.
    static Operation operationFor(uint32_t subcall);

#define HELIART_SOCKET_OPERATION(name)                                                      \
    static int64_t name(ThreadContext* context, bool* isError, uint32_t a0, uint32_t a1,    \
                        uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5);
    HELIART_SOCKET_OPERATION(doSocket)
    HELIART_SOCKET_OPERATION(doBind)
    HELIART_SOCKET_OPERATION(doConnect)
    HELIART_SOCKET_OPERATION(doListen)
    HELIART_SOCKET_OPERATION(doAccept)
    HELIART_SOCKET_OPERATION(doGetsockname)
    HELIART_SOCKET_OPERATION(doGetpeername)
    HELIART_SOCKET_OPERATION(doSocketpair)
    HELIART_SOCKET_OPERATION(doSend)
    HELIART_SOCKET_OPERATION(doRecv)
    HELIART_SOCKET_OPERATION(doSendto)
    HELIART_SOCKET_OPERATION(doRecvfrom)
    HELIART_SOCKET_OPERATION(doShutdown)
    HELIART_SOCKET_OPERATION(doSetsockopt)
    HELIART_SOCKET_OPERATION(doGetsockopt)
    HELIART_SOCKET_OPERATION(doSendmsg)
    HELIART_SOCKET_OPERATION(doRecvmsg)
    HELIART_SOCKET_OPERATION(doAccept4)
    HELIART_SOCKET_OPERATION(doRecvmmsg)
    HELIART_SOCKET_OPERATION(doSendmmsg)
#undef HELIART_SOCKET_OPERATION

    // recvmmsg with its time limit in either width (recvmmsg_time64 the 64-bit one).
    static int64_t receiveMultiple(ThreadContext* context, bool* isError, uint32_t fd,
                                   uint32_t vector, uint32_t count, uint32_t flags,
                                   uint32_t timeoutAddress, TimeWidth width);

    // SIOCGIFBR: the list of bridges, BRCTL_GET_BRIDGES only.
    static SyscallReturn doBridgeIoctl(ThreadContext* context, bool* isError, int fd,
                                       int request, SubjectAddress argument);

    // The type code of a subject descriptor, or -1 when the number is not below the table's
    // capacity, its slot is empty or its entry is of the invalid kind (EBADF for the caller).
    static int32_t lookUp(ThreadContext* context, uint32_t fd);
    // The host socketcall without the signal check (socket, socketpair, listen, shutdown, the
    // options) and through the interruptible wrapper (the calls that can block).
    static int64_t hostCall(bool* isError, uint32_t subcall, const uint64_t* block);
    static int64_t interruptibleHostCall(ThreadContext* context, bool* isError, uint32_t subcall,
                                         const uint64_t* block);
    // A new entry for a descriptor the host made: count 1, its /proc/self/fd name, `code`.
    static void registerDescriptor(ThreadContext* context, int fd, int32_t code);

    // Is fd below the descriptor table's capacity (a slot to register it in)?
    static bool fitsTable(ThreadContext* context, int fd);

    // The subject's address record at `subject` (*length bytes) to the host's record for a
    // socket of code `type`; *length becomes the host's length. A local socket's path is
    // mapped into the world and pinned by `pinned` for the use the call makes of it: the
    // record holds until `pinned` goes. 0, or an errno with *isError set (EFAULT for a record
    // that is not wholly readable). strictFamily is off for bind.
    static int getSockaddrFromType(ThreadContext* context, bool* isError, CommonSockaddr* host,
                                   uint32_t subject, int32_t type, uint32_t maxSize,
                                   uint32_t* length, bool strictFamily, PinnedSocketName* pinned,
                                   PinnedSocketName::Use use);
    // The address a call handed back, out to the subject's record and length word (see
    // SocketAddressCalls.cpp); 0 or an errno.
    static int copyOutAddress(ThreadContext* context, uint32_t address, uint32_t lengthWord,
                              const CommonSockaddr* host, uint32_t hostLength, int32_t type,
                              bool convert);
};

#endif
