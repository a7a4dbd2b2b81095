// uname in its three forms, sysinfo, syslog, reboot, the host and domain names, iopl and
// ioperm: the host machine as an x86 machine sees it, an empty kernel log, and no port access.
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SystemInformationRecords.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// 64-bit PowerPC Linux call numbers.
constexpr uint64_t kHostPause = 29;
constexpr uint64_t kHostGeteuid = 49;
constexpr uint64_t kHostSethostname = 74;
constexpr uint64_t kHostReboot = 88;
constexpr uint64_t kHostSyslog = 103;
constexpr uint64_t kHostSysinfo = 116;
constexpr uint64_t kHostSetdomainname = 121;
constexpr uint64_t kHostUname = 122;

// Each field holds up to 64 characters and a closing NUL, so the full record of six fields is 390
// bytes.
constexpr uint32_t kFieldLength = 65;
// The oldest record has fields of 8 characters and a NUL, and five of them make 45 bytes.
constexpr uint32_t kOldFieldLength = 9;
// Positions in the host's record, whose order is system, node, release, version, machine, domain.
constexpr uint32_t kReleaseField = 2;
constexpr uint32_t kMachineField = 4;
constexpr uint32_t kNameLengthLimit = 64;  // the host's __NEW_UTS_LEN

// Arguments count from 1 and come as unsigned 32-bit words; a handler that needs a signed one
// casts it itself.
uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

// Asks the host on each call, so a change of the effective user counts from the next call on.
// geteuid cannot fail, which is why the flag is not looked at.
bool isEffectiveRoot()
{
    bool failed = false;
    return rawHostSyscall(&failed, kHostGeteuid) == 0;
}

// The host's new_utsname with the machine an x86 one. The older records are cut from it: on
// 64-bit PowerPC the old calls are not there for every process, and their fields are prefixes.
bool hostUtsname(char (*fields)[kFieldLength], bool cutRelease, int* error)
{
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostUname, address(fields));
    // When the flag is set, the result is the errno itself and the fields hold nothing to be used.
    if (failed) {
        *error = int(result);
        return false;
    }
    // Five bytes take the closing NUL along, which ends the string even where the host's own name
    // was longer: over "ppc64le" the field then reads "i686".
    memcpy(fields[kMachineField], "i686", 5);
    if (cutRelease)
        SystemInformationRecords::cutRelease(fields[kReleaseField], kFieldLength);
    return true;
}

// Serves uname with six fields (390 bytes) and olduname with five (325 bytes, without the domain
// name). The subject's buffer is checked before the host is asked, so a bad pointer gives EFAULT
// whatever the host would answer.
SyscallReturn unameWithFields(ThreadContext* thread, bool* isError, uint32_t fieldCount)
{
    const uint32_t buffer = arg(thread, 1);
    if (!theFuse->validateSubjectRange(thread, buffer, fieldCount * kFieldLength, false, true))
        return failSyscall(isError, EFAULT);
    // Room for all six fields even when five are wanted, because the host fills the whole record.
    char fields[6][kFieldLength];
    int error = 0;
    if (!hostUtsname(fields, true, &error))
        return failSyscall(isError, error);
    copyTargetToSubject(fields, buffer, fieldCount * kFieldLength);
    return 0;
}

// A name for sethostname and setdomainname: the bytes are copied first so that the host never
// reads subject memory; a length the host refuses goes to it unchanged for its own answer.
SyscallReturn setName(ThreadContext* thread, bool* isError, uint64_t hostCall)
{
    const uint32_t name = arg(thread, 1);
    const uint32_t length = arg(thread, 2);
    // Stays zero when the length is over the limit, since nothing is copied then.
    char local[kNameLengthLimit] = {};
    // The comparison is unsigned, so a negative length such as -1 (0xFFFFFFFF) also skips the copy
    // and cannot overrun the 64 bytes.
    if (length <= kNameLengthLimit) {
        if (!theFuse->validateSubjectRange(thread, name, length, true, false))
            return failSyscall(isError, EFAULT);
        copySubjectToTarget(name, local, length);
    }
    bool failed = false;
    // The length is sign-extended, so that the host sees -1 as -1 and not as 4294967295.
    const uint64_t result =
        rawHostSyscall(&failed, hostCall, address(local), uint64_t(int64_t(int32_t(length))));
    return passHostResult(isError, failed, result);
}

// Values of reboot's third argument. The two kCad commands are passed to the host, the other four
// are refused with EPERM, and a value outside this list gets EINVAL.
enum RebootCommand : uint32_t {
    kCadOff = 0,
    kCadOn = 0x89ABCDEF,
    kRestart = 0x01234567,
    kHalt = 0xCDEF0123,
    kPowerOff = 0x4321FEDC,
    kRestart2 = 0xA1B2C3D4,
};

} // namespace

SyscallReturn SyscallHandler::uname(ThreadContext* thread, bool* isError)
{
    return unameWithFields(thread, isError, 6);
}

SyscallReturn SyscallHandler::olduname(ThreadContext* thread, bool* isError)
{
    return unameWithFields(thread, isError, 5);
}

SyscallReturn SyscallHandler::oldolduname(ThreadContext* thread, bool* isError)
{
    const uint32_t buffer = arg(thread, 1);
    if (!theFuse->validateSubjectRange(thread, buffer, 5 * kOldFieldLength, false, true))
        return failSyscall(isError, EFAULT);
    char fields[6][kFieldLength];
    int error = 0;
    // The release comes uncut, since the loop below keeps only its first 8 characters: "5.10.0-21"
    // ends as "5.10.0-2".
    if (!hostUtsname(fields, false, &error))
        return failSyscall(isError, error);
    char old[5][kOldFieldLength];
    for (int i = 0; i < 5; ++i) {
        // A longer name is cut and needs the NUL set below, so "buildserver" becomes "buildser"; a
        // shorter one brings its own NUL within the 8 bytes.
        memcpy(old[i], fields[i], kOldFieldLength - 1);
        old[i][kOldFieldLength - 1] = '\0';
    }
    copyTargetToSubject(old, buffer, sizeof old);
    return 0;
}

SyscallReturn SyscallHandler::sysinfo(ThreadContext* thread, bool* isError)
{
    const uint32_t info = arg(thread, 1);
    // The x86 record is 64 bytes and must be writable as a whole, although the stores below leave
    // the padding at 42 and from 56 on as it was.
    if (!theFuse->validateSubjectRange(thread, info, 64, false, true))
        return failSyscall(isError, EFAULT);
    struct sysinfo host;
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostSysinfo, address(&host));
    if (failed)
        return failSyscall(isError, int(result));
    // The host's long fields have 64 bits and the x86 ones 32, so the record cannot be copied as
    // it is: it is narrowed first and then stored field by field at the x86 offsets.
    const SystemInformationRecords::X86Sysinfo x86 = SystemInformationRecords::narrowSysinfo(host);
    storeSubjectU32(info, uint32_t(x86.uptime));
    for (uint32_t i = 0; i < 3; ++i)
        storeSubjectU32(info + 4 + 4 * i, x86.loads[i]);
    const uint32_t figures[6] = {x86.totalram,  x86.freeram,   x86.sharedram,
                                 x86.bufferram, x86.totalswap, x86.freeswap};
    // Six words from offset 16 to 36, right after the uptime at 0 and the three loads at 4, 8 and
    // 12.
    for (uint32_t i = 0; i < 6; ++i)
        storeSubjectU32(info + 16 + 4 * i, figures[i]);
    storeSubjectU16(info + 40, x86.procs);
    storeSubjectU32(info + 44, x86.totalhigh);
    storeSubjectU32(info + 48, x86.freehigh);
    storeSubjectU32(info + 52, x86.memUnit);
    return 0;
}

SyscallReturn SyscallHandler::syslog(ThreadContext* thread, bool* isError)
{
    const uint32_t action = arg(thread, 1);
    const uint32_t buffer = arg(thread, 2);
    const int32_t length = int32_t(arg(thread, 3));
    // Only reading the whole log (3) and asking for its size (10) are open to everyone. The right
    // is judged before the action, so an unknown action gives an ordinary user EPERM and root
    // EINVAL.
    if (action != 3 && action != 10 && !isEffectiveRoot())
        return failSyscall(isError, EPERM);
    switch (action) {
    // Accepted without touching the host's log or console. For 9, the count of unread bytes, the 0
    // is also the true figure of an empty log.
    case 0: case 1: case 5: case 6: case 7: case 9:
        return 0;
    case 2: case 3: case 4: {
        if (buffer == 0 || length < 0)
            return failSyscall(isError, EINVAL);
        // Comes before the address check, so a length of zero succeeds even with an unusable
        // buffer.
        if (length == 0)
            return 0;
        // The start address alone is checked, as no text is ever stored there.
        if (!theFuse->validateSubjectAddress(thread, buffer, false, true))
            return failSyscall(isError, EFAULT);
        // Reading the whole log (3, 4) returns zero bytes at once, while 2 waits for new lines.
        if (action != 2)
            return 0;
        // Waiting for log lines that never come: until a signal cuts the wait short.
        uint64_t result = 0;
        bool failed = false;
        interruptibleHostSyscall0(&result, &failed, thread, kHostPause);
        return passHostResult(isError, failed, result);
    }
    case 8:
        // The console level travels in the length argument; a level from 1 to 8 is accepted but
        // not applied.
        return length >= 1 && length <= 8 ? 0 : failSyscall(isError, EINVAL);
    case 10: {
        bool failed = false;
        // The size is the host's real one, even though the log reads as empty.
        const uint64_t result = rawHostSyscall(&failed, kHostSyslog, 10, 0, 0);
        return passHostResult(isError, failed, result);
    }
    default:
        return failSyscall(isError, EINVAL);
    }
}

// The kernel checks the caller's right first, then the two magic numbers.
static bool rebootMagicValid(uint32_t first, uint32_t second)
{
    return first == 0xfee1dead &&
           (second == 672274793 || second == 85072278 || second == 369367448 ||
            second == 537993216);
}

SyscallReturn SyscallHandler::reboot(ThreadContext* thread, bool* isError)
{
    const uint32_t command = arg(thread, 3);
    if (::geteuid() != 0)
        return failSyscall(isError, EPERM);
    if (!rebootMagicValid(arg(thread, 1), arg(thread, 2)))
        return failSyscall(isError, EINVAL);
    switch (command) {
    case kCadOff:
    case kCadOn: {
        bool failed = false;
        // The fourth argument goes on untranslated: it is a string address that only kRestart2
        // uses, and that command does not get here.
        const uint64_t result = rawHostSyscall(&failed, kHostReboot, arg(thread, 1),
                                               arg(thread, 2), command, arg(thread, 4));
        return passHostResult(isError, failed, result);
    }
    case kRestart:
    case kHalt:
    case kPowerOff:
    case kRestart2:
        // A translated program does not stop the host machine.
        return failSyscall(isError, refuseUnserved(EPERM, "reboot command 0x%x", command));
    default:
        return failSyscall(isError, EINVAL);
    }
}

SyscallReturn SyscallHandler::sethostname(ThreadContext* thread, bool* isError)
{
    return setName(thread, isError, kHostSethostname);
}

SyscallReturn SyscallHandler::setdomainname(ThreadContext* thread, bool* isError)
{
    return setName(thread, isError, kHostSetdomainname);
}

SyscallReturn SyscallHandler::iopl(ThreadContext* thread, bool* isError)
{
    // The comparison is unsigned, so a negative level is refused as well. The level is judged
    // before the right.
    if (arg(thread, 1) > 3)
        return failSyscall(isError, EINVAL);
    return isEffectiveRoot() ? 0 : failSyscall(isError, EPERM);
}

SyscallReturn SyscallHandler::ioperm(ThreadContext* thread, bool* isError)
{
    const uint32_t from = arg(thread, 1);
    const int32_t count = int32_t(arg(thread, 2));
    if (count <= 0 || from + uint32_t(count) > 0x10000)
        return failSyscall(isError, EINVAL);
    // Giving up access needs no right, and there is none to take away.
    if (arg(thread, 3) == 0)
        return 0;
    // Success is only an answer: no port is opened and nothing is recorded.
    return isEffectiveRoot() ? 0 : failSyscall(isError, EPERM);
}
