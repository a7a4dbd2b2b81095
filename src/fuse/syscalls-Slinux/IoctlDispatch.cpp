// The ioctl system call: which family serves a request, chosen by its type byte with the
// descriptor's type code breaking ties; the socket hand-off, the parallel port, the requests the
// kernel serves for every descriptor, and the answer to requests no layer of a kind knows.
#include "fuse/syscalls-Slinux/DescriptorControl.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

namespace {

// The type codes the choice tests.
enum IoctlTypeCode : int32_t {
    kFifo = 5, kSound = 9, kRealTimeClock = 10, kPtySlave = 12, kScsiDisk = 18, kScsiTape = 19,
    kTun = 23, kFirstInetFamilySocket = 24, kLastInetFamilySocket = 41, kRfcommSocket = 47,
    kHciSocket = 48, kBnepSocket = 50, kHidpSocket = 51, kParallelPort = 66,
};

constexpr int32_t kAnyLow = INT32_MIN;
constexpr int32_t kAnyHigh = INT32_MAX;

// STREAMS requests on a pipe, a pty slave or a socket: no layer of these kinds knows them, and
// the kernel answers as for any unknown request (the host is not asked: an emulator under the
// translator may answer ENOSYS for a number it does not know).
SyscallReturn answerUnknownRequest(ThreadContext*, bool* isError, SubjectArg fd, SubjectArg,
                                   SubjectArg)
{
    return failSyscall(isError, unknownIoctlError(fd));
}

struct FamilyRow {
    uint8_t typeByte;
    int32_t lowCode;   // type codes lowCode..highCode, both included
    int32_t highCode;
    IoctlFamily family;
};

// The first matching row wins; anything no row takes goes to doMiscIoctl.
const FamilyRow kFamilyRows[] = {
    {0x89, kAnyLow, kAnyHigh, doSocketIoctl},
    {'T', kSound, kSound, doSoundIoctl},
    {'t', kSound, kSound, doSoundIoctl},
    {'T', kTun, kTun, doSocketIoctl},
    {'t', kTun, kTun, doSocketIoctl},
    {'T', kAnyLow, kAnyHigh, doTerminalIoctl},
    {'t', kAnyLow, kAnyHigh, doTerminalIoctl},
    {'P', kAnyLow, kAnyHigh, doSoundIoctl},
    {'Q', kAnyLow, kAnyHigh, doSoundIoctl},
    {'M', kAnyLow, kAnyHigh, doSoundIoctl},
    {'S', kSound, kSound, doSoundIoctl},
    {'S', kFifo, kFifo, answerUnknownRequest},
    {'S', kPtySlave, kPtySlave, answerUnknownRequest},
    {'S', kFirstInetFamilySocket, kLastInetFamilySocket, answerUnknownRequest},
    {'S', kScsiDisk, kScsiTape, doScsiIoctl},
    {'S', kAnyLow, kAnyHigh, doCdromIoctl},
    {0x22, kAnyLow, kAnyHigh, doScsiIoctl},
    {'m', kAnyLow, kAnyHigh, doMagTapeIoctl},
    {'p', kRealTimeClock, kRealTimeClock, doRTCIoctl},
    {'p', kParallelPort, kParallelPort, doParportIoctl},
    {'E', kAnyLow, kAnyHigh, doEventIoctl},
    {'F', kAnyLow, kAnyHigh, doFrameBufferIoctl},
    {'K', kAnyLow, kAnyHigh, doKdIoctl},
    {'V', kAnyLow, kAnyHigh, doVtIoctl},
    {'L', kAnyLow, kAnyHigh, doLoopIoctl},
    {0xfd, kAnyLow, kAnyHigh, doDevMapperIoctl},
    {'H', kHciSocket, kHciSocket, doHCIBluetoothIoctl},
    {'H', kHidpSocket, kHidpSocket, doHIDPBluetoothIoctl},
    {'B', kBnepSocket, kBnepSocket, doBNEPBluetoothIoctl},
    {'R', kRfcommSocket, kRfcommSocket, doRFCOMMBluetoothIoctl},
};

IoctlFamily chooseFamily(SubjectArg request, int32_t typeCode)
{
    const uint8_t typeByte = uint8_t(request >> 8);
    for (const FamilyRow& row : kFamilyRows) {
        if (row.typeByte == typeByte && typeCode >= row.lowCode && typeCode <= row.highCode)
            return row.family;
    }
    return doMiscIoctl;
}

typedef SyscallReturn (*SocketFamily)(ThreadContext*, bool*, int, int, SubjectAddress);

SocketFamily socketFamilyFor(int32_t code)
{
    switch (code) {
    case 23: return doTunSocketIoctl;
    case 24: return doUnixSocketIoctl;
    case 26: case 27: case 28: return doPacketSocketIoctl;
    case 29: case 30: case 32: case 33: case 34: case 35: return doInetSocketIoctl;
    case 36: case 37: case 38: case 41: return doInet6SocketIoctl;
    case 46: return doIPXSocketIoctl;
    default: return nullptr;
    }
}

// Kinds that are known and are not sockets: the request means nothing for them.
bool isKnownNonSocket(int32_t code)
{
    return (code >= 1 && code <= 3) || code == 5 || (code >= 7 && code <= 14) || code == 16 ||
           (code >= 18 && code <= 22) || code == 56;
}

// The requests the kernel serves for every descriptor before its kind sees them: close-on-exec
// (the same path as fcntl's, which a kind may serve itself), and the O_ASYNC and O_NONBLOCK
// switches, whose flag word the host reads from a copy.
constexpr SubjectArg kFionclex = 0x5450;
constexpr SubjectArg kFioclex = 0x5451;
constexpr SubjectArg kFioasync = 0x5452;
constexpr SubjectArg kFionbio = 0x5421;
constexpr SubjectArg kFioqsize = 0x5460;
constexpr uint32_t kHostFioasync = 0x8004667d;
constexpr uint32_t kHostFionbio = 0x8004667e;

bool isGenericRequest(SubjectArg request)
{
    return request == kFionclex || request == kFioclex || request == kFioasync ||
           request == kFionbio || request == kFioqsize;
}

// FIOQSIZE: the bytes allocated to a file, a directory or a link (not its length), as 64 bits;
// ENOTTY for any other kind.
SyscallReturn queueSize(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg argument)
{
    struct stat status;
    if (fstat(int(fd), &status) != 0)
        return failSyscall(isError, errno);
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
        return failSyscall(isError, ENOTTY);
    if (!theFuse->validateSubjectRange(thread, argument, 8, false, true))
        return failSyscall(isError, EFAULT);
    const uint64_t size = uint64_t(status.st_blocks) * 512;
    storeSubjectU32(argument, uint32_t(size));
    storeSubjectU32(argument + 4, uint32_t(size >> 32));
    return 0;
}

SyscallReturn serveGenericRequest(ThreadContext* thread, bool* isError, SubjectArg fd,
                                  SubjectArg request, SubjectArg argument)
{
    if (request == kFioqsize)
        return queueSize(thread, isError, fd, argument);
    if (request == kFioclex || request == kFionclex)
        return performFcntl(thread, isError, int(fd), F_SETFD,
                            request == kFioclex ? FD_CLOEXEC : 0);
    if (!theFuse->validateSubjectRange(thread, argument, 4, true, false))
        return failSyscall(isError, EFAULT);
    int32_t on = int32_t(loadSubjectU32(argument));
    return hostIoctl(isError, fd, request == kFioasync ? kHostFioasync : kHostFionbio,
                     reinterpret_cast<uint64_t>(&on));
}

} // namespace

IoctlFamily ioctlFamilyFor(SubjectArg request, int32_t typeCode)
{
    return chooseFamily(request, typeCode);
}

SyscallReturn doSocketIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                            SubjectArg request, SubjectArg argument)
{
    const int32_t code = ioctlDescriptorType(thread, fd);
    if (code == -1)
        return failSyscall(isError, EBADF);
    if (SocketFamily family = socketFamilyFor(code))
        return family(thread, isError, int(fd), int(request), argument);
    if (isKnownNonSocket(code))
        return failSyscall(isError, unknownIoctlError(fd));
    // A plain host socket (a combination without conversions): its requests are not converted.
    return failSyscall(isError, refuseUnserved(ENOTTY, "ioctl 0x%x on a socket of type %d",
                                               uint32_t(request), int(code)));
}

SyscallReturn doParportIoctl(ThreadContext*, bool* isError, SubjectArg fd, SubjectArg request,
                             SubjectArg argument)
{
    constexpr SubjectArg kClaim = 0x708b;             // PPCLAIM
    constexpr uint32_t kHostClaim = 0x2000708b;       // the same with PowerPC's "no data" bit
    if (request == kClaim)
        return hostIoctl(isError, fd, kHostClaim, argument);
    // The parallel port driver refuses a request it does not know with EINVAL.
    refuseUnknownIoctl(isError, "doParportIoctl", fd, request, argument);
    return failSyscall(isError, EINVAL);
}

SyscallReturn SyscallHandler::Linux_ioctl(ThreadContext* thread, bool* isError)
{
    const SubjectArg fd = subjectConventions->getSyscallArg(thread, 1);
    const SubjectArg request = subjectConventions->getSyscallArg(thread, 2);
    const SubjectArg argument = subjectConventions->getSyscallArg(thread, 3);
    // As the kernel: the descriptor first, whatever the request.
    if (!subjectHoldsDescriptor(thread, int(fd)))
        return failSyscall(isError, EBADF);
    if (isGenericRequest(request))
        return serveGenericRequest(thread, isError, fd, request, argument);
    const IoctlFamily family = chooseFamily(request, ioctlDescriptorType(thread, fd));
    return family(thread, isError, fd, request, argument);
}
