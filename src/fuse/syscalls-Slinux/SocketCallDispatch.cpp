// socketcall (102) and the direct socket calls (359 to 373): both reach one handler per
// sub-call with the same six argument words.
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>

namespace {

// Turns a sub-call number into a SocketFileDescriptor handler and calls it. The multiplexed call
// takes both the number and the address of an argument block from the program, so it checks each
// before using it; the direct calls have their number fixed at compile time and take their
// arguments from the system call itself. Both routes index one table, whose order must therefore
// follow the sub-call numbers. The 64-bit-time receive goes around the table because its handler
// needs one more parameter.
struct SubcallRow {
    SocketFileDescriptor::Operation operation;
    uint32_t words;  // how many argument words the sub-call reads, as the kernel's table
};

// The sub-call number is the index, so a row may not be moved or inserted out of number order. Row
// 0 is an empty placeholder because the numbering starts at 1.
const SubcallRow kSubcalls[SocketFileDescriptor::kLastSubcall + 1] = {
    {nullptr, 0},
    {&SocketFileDescriptor::doSocket, 3},
    {&SocketFileDescriptor::doBind, 3},
    {&SocketFileDescriptor::doConnect, 3},
    {&SocketFileDescriptor::doListen, 2},
    {&SocketFileDescriptor::doAccept, 3},
    {&SocketFileDescriptor::doGetsockname, 3},
    {&SocketFileDescriptor::doGetpeername, 3},
    {&SocketFileDescriptor::doSocketpair, 4},
    {&SocketFileDescriptor::doSend, 4},
    {&SocketFileDescriptor::doRecv, 4},
    {&SocketFileDescriptor::doSendto, 6},
    {&SocketFileDescriptor::doRecvfrom, 6},
    {&SocketFileDescriptor::doShutdown, 2},
    {&SocketFileDescriptor::doSetsockopt, 5},
    {&SocketFileDescriptor::doGetsockopt, 5},
    {&SocketFileDescriptor::doSendmsg, 3},
    {&SocketFileDescriptor::doRecvmsg, 3},
    {&SocketFileDescriptor::doAccept4, 4},
    {&SocketFileDescriptor::doRecvmmsg, 5},
    {&SocketFileDescriptor::doSendmmsg, 4},
};

// The number is not range-checked here: pass only the constant of a filled row. All six words are
// fetched whatever the row's word count says.
SyscallReturn runDirect(ThreadContext* t, bool* isError, uint32_t subcall)
{
    uint32_t w[6];
    for (int i = 0; i < 6; ++i)
        w[i] = subjectConventions->getSyscallArg(t, i + 1);
    return SyscallReturn(
        kSubcalls[subcall].operation(t, isError, w[0], w[1], w[2], w[3], w[4], w[5]));
}

} // namespace

// Null comes back for 0 as well as for numbers past the table, so test the result before calling
// through it.
SocketFileDescriptor::Operation SocketFileDescriptor::operationFor(uint32_t subcall)
{
    return subcall <= kLastSubcall ? kSubcalls[subcall].operation : nullptr;
}

SyscallReturn SyscallHandler::socketcall(ThreadContext* t, bool* isError)
{
    uint32_t subcall = subjectConventions->getSyscallArg(t, 1);
    uint32_t block = subjectConventions->getSyscallArg(t, 2);
    if (subcall == 0 || subcall > SocketFileDescriptor::kLastSubcall) {
        *isError = true;
        return EINVAL;
    }
    // Only the words the sub-call takes are read (the kernel's count): a short block at the end
    // of a mapping is valid, and every word read has been checked first.
    uint32_t words = kSubcalls[subcall].words;
    // For example, listen needs 2 words, 8 readable bytes, while sendto needs 6, which is 24.
    if (!theFuse->validateSubjectRange(t, block, words * 4, true, false)) {
        *isError = true;
        return EFAULT;
    }
    // Words the sub-call does not take stay 0. No row may ask for more than the six that fit here.
    uint32_t w[6] = {};
    for (uint32_t i = 0; i < words; ++i)
        w[i] = loadSubjectU32(block + 4 * i);
    *isError = false;
    return SyscallReturn(
        kSubcalls[subcall].operation(t, isError, w[0], w[1], w[2], w[3], w[4], w[5]));
}

// The entries differ only in the constant that selects the row. doAccept, doSend and doRecv get
// none, so of the two routes only socketcall leads to them.
#define DIRECT_SOCKET_CALL(handler, subcall)                                      \
    SyscallReturn SyscallHandler::handler(ThreadContext* t, bool* isError)       \
    {                                                                            \
        return runDirect(t, isError, SocketFileDescriptor::subcall);             \
    }
DIRECT_SOCKET_CALL(Linux_socket, kSocket)
DIRECT_SOCKET_CALL(Linux_socketpair, kSocketpair)
DIRECT_SOCKET_CALL(Linux_bind, kBind)
DIRECT_SOCKET_CALL(Linux_connect, kConnect)
DIRECT_SOCKET_CALL(Linux_listen, kListen)
DIRECT_SOCKET_CALL(Linux_accept4, kAccept4)
DIRECT_SOCKET_CALL(Linux_getsockopt, kGetsockopt)
DIRECT_SOCKET_CALL(Linux_setsockopt, kSetsockopt)
DIRECT_SOCKET_CALL(Linux_getsockname, kGetsockname)
DIRECT_SOCKET_CALL(Linux_getpeername, kGetpeername)
DIRECT_SOCKET_CALL(Linux_sendto, kSendto)
DIRECT_SOCKET_CALL(Linux_sendmsg, kSendmsg)
DIRECT_SOCKET_CALL(Linux_recvfrom, kRecvfrom)
DIRECT_SOCKET_CALL(Linux_recvmsg, kRecvmsg)
DIRECT_SOCKET_CALL(Linux_shutdown, kShutdown)
DIRECT_SOCKET_CALL(Linux_recvmmsg, kRecvmmsg)
DIRECT_SOCKET_CALL(Linux_sendmmsg, kSendmmsg)
#undef DIRECT_SOCKET_CALL

SyscallReturn SyscallHandler::Linux_recvmmsg_time64(ThreadContext* t, bool* isError)
{
    // A table row has no place for the time width, so this one calls receiveMultiple itself.
    uint32_t w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = subjectConventions->getSyscallArg(t, i + 1);
    return SyscallReturn(SocketFileDescriptor::receiveMultiple(t, isError, w[0], w[1], w[2], w[3],
                                                               w[4], TimeWidth::kTime64));
}
