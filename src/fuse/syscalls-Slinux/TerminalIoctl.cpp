// The terminal family: requests of type byte 'T' or 't' (terminal attributes, window size,
// process groups, a pty master's peer, and FIONREAD on any descriptor) with the PowerPC kernel's request numbers
// and records.
#include "fuse/syscalls-Slinux/DescriptorOpening.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/TerminalRecords.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

namespace {

// How the third ioctl argument is to be treated. "In" kinds are read from subject memory before
// the host call, "Out" kinds are written after it, and the rest pass a value, nothing, or take a
// path of their own. serve has a case for each; a kind added without one would end in its final
// EINVAL.
enum class TerminalArgument {
    kOutTermios, kInTermios, kOutTermio, kInTermio, kValue, kOutWord, kInWord, kInByte,
    kOutWinsize, kInWinsize, kInString, kNone, kOutSerial, kNewPeer, kRefused,
};

// subject is the number matched against the request, host the number issued in its place, and
// argument selects the case in serve. A window size query, for example, comes in as 0x5413 and
// goes out as 0x40087468.
struct TerminalRequest {
    uint32_t subject;
    uint32_t host;
    TerminalArgument argument;
};

// Searched from the top for an exact match. Numbers that encode a direction need translating even
// when type and index agree, because the two architectures place the direction bits differently:
// 0x80045430 here is 0x40045430 on the host. The host column of a kRefused row is not used.
const TerminalRequest kTerminalRequests[] = {
    {0x5401, 0x402c7413, TerminalArgument::kOutTermios},  // TCGETS
    {0x5402, 0x802c7414, TerminalArgument::kInTermios},   // TCSETS
    {0x5403, 0x802c7415, TerminalArgument::kInTermios},   // TCSETSW
    {0x5404, 0x802c7416, TerminalArgument::kInTermios},   // TCSETSF
    {0x5405, 0x40147417, TerminalArgument::kOutTermio},   // TCGETA
    {0x5406, 0x80147418, TerminalArgument::kInTermio},    // TCSETA
    {0x5407, 0x80147419, TerminalArgument::kInTermio},    // TCSETAW
    {0x5408, 0x8014741c, TerminalArgument::kInTermio},    // TCSETAF
    {0x5409, 0x2000741d, TerminalArgument::kValue},       // TCSBRK
    {0x540a, 0x2000741e, TerminalArgument::kValue},       // TCXONC
    {0x540b, 0x2000741f, TerminalArgument::kValue},       // TCFLSH
    {0x540c, 0x540c, TerminalArgument::kNone},            // TIOCEXCL
    {0x540d, 0x540d, TerminalArgument::kNone},            // TIOCNXCL
    {0x540e, 0x540e, TerminalArgument::kValue},           // TIOCSCTTY
    {0x540f, 0x40047477, TerminalArgument::kOutWord},     // TIOCGPGRP
    {0x5410, 0x80047476, TerminalArgument::kInWord},      // TIOCSPGRP
    {0x5411, 0x40047473, TerminalArgument::kOutWord},     // TIOCOUTQ
    {0x5412, 0x5412, TerminalArgument::kInByte},          // TIOCSTI
    {0x5413, 0x40087468, TerminalArgument::kOutWinsize},  // TIOCGWINSZ
    {0x5414, 0x80087467, TerminalArgument::kInWinsize},   // TIOCSWINSZ
    {0x5415, 0x5415, TerminalArgument::kOutWord},         // TIOCMGET
    {0x5416, 0x5416, TerminalArgument::kInWord},          // TIOCMBIS
    {0x5417, 0x5417, TerminalArgument::kInWord},          // TIOCMBIC
    {0x5418, 0x5418, TerminalArgument::kInWord},          // TIOCMSET
    {0x5419, 0x5419, TerminalArgument::kOutWord},         // TIOCGSOFTCAR
    {0x541a, 0x541a, TerminalArgument::kInWord},          // TIOCSSOFTCAR
    {0x541b, 0x4004667f, TerminalArgument::kOutWord},     // FIONREAD
    {0x541c, 0x541c, TerminalArgument::kInString},        // TIOCLINUX
    {0x541d, 0x541d, TerminalArgument::kNone},            // TIOCCONS
    {0x541e, 0x541e, TerminalArgument::kOutSerial},       // TIOCGSERIAL
    {0x5420, 0x5420, TerminalArgument::kInWord},          // TIOCPKT
    {0x5422, 0x5422, TerminalArgument::kNone},            // TIOCNOTTY
    {0x5423, 0x5423, TerminalArgument::kInWord},          // TIOCSETD
    {0x5424, 0x5424, TerminalArgument::kOutWord},         // TIOCGETD
    {0x5425, 0x5425, TerminalArgument::kValue},           // TCSBRKP
    {0x5427, 0x5427, TerminalArgument::kNone},            // TIOCSBRK
    {0x5428, 0x5428, TerminalArgument::kNone},            // TIOCCBRK
    {0x5429, 0x5429, TerminalArgument::kOutWord},         // TIOCGSID
    {0x40045436, 0x80045436, TerminalArgument::kValue},   // TIOCSIG
    {0x5437, 0x5437, TerminalArgument::kNone},            // TIOCVHANGUP
    {0x80045438, 0x40045438, TerminalArgument::kOutWord}, // TIOCGPKT
    {0x80045439, 0x40045439, TerminalArgument::kOutWord}, // TIOCGPTLCK
    {0x80045440, 0x40045440, TerminalArgument::kOutWord}, // TIOCGEXCL
    {0x5459, 0x5459, TerminalArgument::kOutWord},         // TIOCSERGETLSR
    {0x80045430, 0x40045430, TerminalArgument::kOutWord}, // TIOCGPTN
    {0x40045431, 0x80045431, TerminalArgument::kInWord},  // TIOCSPTLCK
    {0x80045432, 0, TerminalArgument::kRefused},          // TIOCGDEV
    {0x5441, 0x20005441, TerminalArgument::kNewPeer},     // TIOCGPTPEER
};

constexpr int kSigttou = 22;  // the same number on both sides
// Upper bound on the bytes linuxRequest copies, which also sizes its stack buffer.
constexpr uint32_t kLongestLinuxRequest = 4096;

// While a subject that ignores SIGTTOU makes a request, the host ignores it too, so that a
// background attribute change is answered instead of stopping the translator.
class SigttouIgnoredForSubject {
public:
    // Does nothing unless the subject's own action for SIGTTOU is to ignore it. A subject with a
    // handler or the default action keeps the host's current disposition.
    explicit SigttouIgnoredForSubject(ThreadContext* thread) : active_(false)
    {
        SubjectSignalActionTable* actions = thread->signalActions;
        if (actions == nullptr ||
            actions->handlerOf(kSigttou, thread) != SubjectSignalActionTable::kHandlerIgnore)
            return;
        struct sigaction ignore;
        // Leaves the flags and the signal mask empty, so that only the handler needs setting.
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        if (sigaction(SIGTTOU, &ignore, &saved_) != 0)
            reportUnimplementedSection(HELIART_REPORT_STATE());
        active_ = true;
    }
    // Puts the old disposition back when the request is over, on whichever return path.
    ~SigttouIgnoredForSubject()
    {
        if (active_ && sigaction(SIGTTOU, &saved_, nullptr) != 0)
            reportUnimplementedSection(HELIART_REPORT_STATE());
    }

private:
    // Tells the destructor whether saved_ holds anything; saved_ is left unset when the
    // constructor returns early.
    bool active_;
    struct sigaction saved_;
};

// Widens a host pointer to the 64-bit integer form in which hostIoctl takes its argument.
uint64_t hostAddress(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

// The two last flags ask for read and write access, in that order; writable below has them the
// other way round.
bool readable(ThreadContext* thread, SubjectArg at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, true, false);
}

bool writable(ThreadContext* thread, SubjectArg at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, false, true);
}

// TIOCLINUX: the bytes up to and including the first zero, each page tested as it is reached.
SyscallReturn linuxRequest(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                           SubjectArg at)
{
    // One byte longer than the limit and zeroed, so the copy stays terminated even when 4096 bytes
    // hold no zero.
    uint8_t bytes[kLongestLinuxRequest + 1] = {};
    for (uint32_t i = 0; i < kLongestLinuxRequest; ++i) {
        const SubjectArg byteAt = at + i;
        // Testing the full 4096 bytes up front would refuse a short string that ends just before
        // an unmapped page. With at = 0x1FFE the tests fall on i = 0 and, if the string gets that
        // far, on i = 2, where 0x2000 begins a new page.
        if ((i == 0 || byteAt % 4096 == 0) &&
            !theFuse->validateSubjectAddress(thread, byteAt, true, false))
            return failSyscall(isError, EFAULT);
        bytes[i] = loadSubjectU8(byteAt);
        if (bytes[i] == 0)
            break;
    }
    return hostIoctl(isError, fd, host, hostAddress(bytes));
}

// TIOCGPTPEER: a pty master opens its slave with the open flags given; the new descriptor gets
// its entry as one that open made.
SyscallReturn openPeer(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                       SubjectArg flags)
{
    // Open flags have different bit values on the two architectures, so they are converted before
    // the host sees them. The cast to uint32_t keeps the upper half of the argument zero.
    const SyscallReturn result =
        hostIoctl(isError, fd, host, uint64_t(uint32_t(hostOpenFlags(flags))));
    if (*isError)
        return result;
    // A successful result is the new descriptor's number. It serves to classify and record the
    // descriptor and is also what the subject gets back.
    const int peer = int(result);
    char name[BaseFuse::kPathBufferSize];
    // Starts as an empty string, so recordNewDescriptor gets a terminated name even if none is
    // filled in.
    name[0] = '\0';
    const int32_t type = classifyHostDescriptor(peer, name, sizeof name, nullptr);
    if (int error = recordNewDescriptor(thread, peer, type, name))
        return failSyscall(isError, error);
    return result;
}

// Cases that use subject memory test it before the real request, so a bad address gives EFAULT and
// leaves the terminal untouched. The host works on local records, and results are stored only when
// the host call succeeded, so a failed query leaves the subject's buffer as it was.
SyscallReturn serve(ThreadContext* thread, bool* isError, SubjectArg fd,
                    const TerminalRequest& request, SubjectArg at)
{
    switch (request.argument) {
    case TerminalArgument::kOutTermios: {
        if (!writable(thread, at, TerminalRecordSizes::kTermios))
            return failSyscall(isError, EFAULT);
        HostTermios host = {};
        const SyscallReturn result = hostIoctl(isError, fd, request.host, hostAddress(&host));
        if (!*isError)
            storeHostTermios(at, &host);
        return result;
    }
    // The conversion sets all 19 control characters and derives both speed fields from the
    // converted flags, so no current terminal values have to be read first, unlike the shorter
    // kInTermio record.
    case TerminalArgument::kInTermios: {
        if (!readable(thread, at, TerminalRecordSizes::kTermios))
            return failSyscall(isError, EFAULT);
        HostTermios host = {};
        convertSubjectTermios(&host, at);
        return hostIoctl(isError, fd, request.host, hostAddress(&host));
    }
    case TerminalArgument::kOutTermio: {
        if (!writable(thread, at, TerminalRecordSizes::kTermio))
            return failSyscall(isError, EFAULT);
        HostTermio host = {};
        const SyscallReturn result = hostIoctl(isError, fd, request.host, hostAddress(&host));
        if (!*isError)
            storeHostTermio(at, &host);
        return result;
    }
    case TerminalArgument::kInTermio: {
        if (!readable(thread, at, TerminalRecordSizes::kTermio))
            return failSyscall(isError, EFAULT);
        // VEOL and VEOL2 have no place in the x86 record: they keep the terminal's values.
        HostTermio host = {};
        // A separate flag, so a failure of this preparatory read is not reported as the subject's
        // error. The record then stays zeroed, and the set request that follows gives the answer.
        bool readFailed = false;
        constexpr uint32_t kHostTcgeta = 0x40147417;
        hostIoctl(&readFailed, fd, kHostTcgeta, hostAddress(&host));
        // Has to follow the read, which would otherwise overwrite the subject's settings with the
        // terminal's current ones.
        convertSubjectTermio(&host, at);
        return hostIoctl(isError, fd, request.host, hostAddress(&host));
    }
    // The argument is the value itself, so no memory is tested. It is sign-extended from 32 bits:
    // 0xFFFFFFFF reaches the host as -1, not as 4294967295.
    case TerminalArgument::kValue:
        return hostIoctl(isError, fd, request.host, uint64_t(int64_t(int32_t(at))));
    // Whatever the subject left in the argument register is dropped, and the host gets 0.
    case TerminalArgument::kNone:
        return hostIoctl(isError, fd, request.host, 0);
    case TerminalArgument::kOutWord: {
        if (!writable(thread, at, 4))
            return failSyscall(isError, EFAULT);
        // The host writes into a local word, and the accessor then stores it in the subject's
        // form.
        int32_t value = 0;
        const SyscallReturn result = hostIoctl(isError, fd, request.host, hostAddress(&value));
        if (!*isError)
            storeSubjectU32(at, uint32_t(value));
        return result;
    }
    case TerminalArgument::kInWord: {
        if (!readable(thread, at, 4))
            return failSyscall(isError, EFAULT);
        int32_t value = int32_t(loadSubjectU32(at));
        return hostIoctl(isError, fd, request.host, hostAddress(&value));
    }
    // Tests and reads a single byte, so a character in the last byte of a mapped page is accepted.
    case TerminalArgument::kInByte: {
        if (!readable(thread, at, 1))
            return failSyscall(isError, EFAULT);
        char value = char(loadSubjectU8(at));
        return hostIoctl(isError, fd, request.host, hostAddress(&value));
    }
    case TerminalArgument::kOutWinsize: {
        if (!writable(thread, at, TerminalRecordSizes::kWinsize))
            return failSyscall(isError, EFAULT);
        // struct winsize is four 16-bit fields in the same order on both sides: rows, columns, and
        // width and height in pixels. They are moved one at a time through the accessors, field i
        // at offset 2 * i, so columns sit at at + 2.
        uint16_t size[4] = {0, 0, 0, 0};
        const SyscallReturn result = hostIoctl(isError, fd, request.host, hostAddress(size));
        if (!*isError) {
            for (unsigned i = 0; i < 4; ++i)
                storeSubjectU16(at + 2 * i, size[i]);
        }
        return result;
    }
    case TerminalArgument::kInWinsize: {
        if (!readable(thread, at, TerminalRecordSizes::kWinsize))
            return failSyscall(isError, EFAULT);
        uint16_t size[4];
        for (unsigned i = 0; i < 4; ++i)
            size[i] = loadSubjectU16(at + 2 * i);
        return hostIoctl(isError, fd, request.host, hostAddress(size));
    }
    // Its length is not known beforehand, so the range test is left to linuxRequest, which makes
    // it while copying.
    case TerminalArgument::kInString:
        return linuxRequest(thread, isError, fd, request.host, at);
    // The host record has a layout of its own. storeHostSerialInfo places every field at its
    // subject offset and narrows iomem_base to 32 bits.
    case TerminalArgument::kOutSerial: {
        if (!writable(thread, at, TerminalRecordSizes::kSerial))
            return failSyscall(isError, EFAULT);
        HostSerialInfo host = {};
        const SyscallReturn result = hostIoctl(isError, fd, request.host, hostAddress(&host));
        if (!*isError)
            storeHostSerialInfo(at, &host);
        return result;
    }
    // Here the argument holds open flags and not an address, so there is no range to test.
    case TerminalArgument::kNewPeer:
        return openPeer(thread, isError, fd, request.host, at);
    // The request is known but not served. It leaves the switch for EINVAL, whereas a number
    // missing from the table gets its answer from refuseUnknownIoctl.
    case TerminalArgument::kRefused:
        break;
    }
    return failSyscall(isError, EINVAL);
}

} // namespace

// Translates the request by table lookup and leaves the rest to serve. fd is passed on as it came,
// so a bad descriptor is for the host to refuse.
SyscallReturn doTerminalIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                              SubjectArg request, SubjectArg argument)
{
    // Must be a named object that lives until the function returns: the host call happens inside
    // serve, and the destructor restores the signal action after it.
    SigttouIgnoredForSubject sigttou(thread);
    for (const TerminalRequest& known : kTerminalRequests) {
        if (known.subject == request)
            return serve(thread, isError, fd, known, argument);
    }
    // As the kernel: a request no terminal layer knows is not a terminal request (ENOTTY),
    // which is what programs test before falling back to another call.
    return refuseUnknownIoctl(isError, "doTerminalIoctl", fd, request, argument);
}
