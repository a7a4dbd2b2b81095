// prctl: the command name is the translator's own (the /proc emulation and core files show it),
// the options about process attributes that the host keeps for the x86 process as for itself go
// to the host, and the rest (the processor's own modes, seccomp filters the host cannot apply)
// are refused.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// How a prctl option is answered. Host passes the arguments on and returns the host's result;
// HostInteger is for options whose answer the kernel writes through a pointer; the others are
// settled here without a host call.
enum class PrctlAction { Host, HostInteger, SetName, GetName, GetTiming, SetTiming, Refuse };

// These numbers also go to the host unchanged as the first argument, so they must stay equal to
// the kernel's own option numbers.
enum PrctlOption : uint32_t {
    kSetDeathSignal = 1,
    kGetDeathSignal = 2,
    kGetDumpable = 3,
    kSetDumpable = 4,
    kGetUnaligned = 5,
    kSetUnaligned = 6,
    kGetKeepCapabilities = 7,
    kSetKeepCapabilities = 8,
    kGetFpExceptions = 11,
    kSetFpExceptions = 12,
    kGetTiming = 13,
    kSetTiming = 14,
    kSetName = 15,
    kGetName = 16,
    kCapabilityBoundRead = 23,
    kCapabilityBoundDrop = 24,
    kGetSecureBits = 27,
    kSetSecureBits = 28,
    kSetTimerSlack = 29,
    kGetTimerSlack = 30,
    kMachineCheckKill = 33,
    kGetMachineCheckKill = 34,
    kSetChildSubreaper = 36,
    kGetChildSubreaper = 37,
    kSetNoNewPrivileges = 38,
    kGetNoNewPrivileges = 39,
    kSetTransparentHugePagesOff = 41,
    kGetTransparentHugePagesOff = 42,
    kAmbientCapabilities = 47,
    kGetSpeculationControl = 52,
    kSetSpeculationControl = 53,
    kSetIoFlusher = 57,
    kGetIoFlusher = 58,
    kSetPtracer = 0x59616d61,
};

// Sorts an option without side effects. An option not listed falls to the default and ends as
// EINVAL, so a new one reaches the host only after it has been added here.
PrctlAction actionOf(uint32_t option)
{
    switch (option) {
    case kSetDeathSignal:
    case kGetDumpable:
    case kSetDumpable:
    case kGetKeepCapabilities:
    case kSetKeepCapabilities:
    case kCapabilityBoundRead:
    case kCapabilityBoundDrop:
    case kGetSecureBits:
    case kSetSecureBits:
    case kSetTimerSlack:
    case kGetTimerSlack:
    case kMachineCheckKill:
    case kGetMachineCheckKill:
    case kSetChildSubreaper:
    case kSetNoNewPrivileges:
    case kGetNoNewPrivileges:
    case kSetTransparentHugePagesOff:
    case kGetTransparentHugePagesOff:
    case kAmbientCapabilities:
    case kGetSpeculationControl:
    case kSetSpeculationControl:
    case kSetIoFlusher:
    case kGetIoFlusher:
    case kSetPtracer:
        return PrctlAction::Host;
    // Answers stored as an int at the second argument.
    case kGetDeathSignal:
    // These cannot simply be passed on: the second argument is a subject address, and the host
    // kernel would write to it as a host address.
    case kGetChildSubreaper:
        return PrctlAction::HostInteger;
    case kSetName:
        return PrctlAction::SetName;
    case kGetName:
        return PrctlAction::GetName;
    // x86 has no unaligned-access or floating-point exception modes to set: refused as on
    // Linux for x86. Timing is statistical only.
    case kGetTiming:
        return PrctlAction::GetTiming;
    case kSetTiming:
        return PrctlAction::SetTiming;
    // The default gives the same answer; these are named to show that their refusal is intended.
    case kGetUnaligned:
    case kSetUnaligned:
    case kGetFpExceptions:
    case kSetFpExceptions:
    default:
        return PrctlAction::Refuse;
    }
}

// The name's bytes up to and including its first NUL, at most 16, each page tested before it
// is read: 0 or EFAULT.
int readName(ThreadContext* t, uint32_t address, char name[BaseFuse::kCommandNameSize])
{
    for (uint32_t i = 0; i < BaseFuse::kCommandNameSize; ++i) {
        // The test runs at the first byte and again at each page start, so a short name just
        // before an unreadable page is accepted. From 0x1ffa the second test comes at i = 6,
        // address 0x2000, and a NUL within the first six bytes returns before it.
        if ((i == 0 || (address + i) % 4096 == 0) &&
            !theFuse->validateSubjectAddress(t, address + i, true, false))
            return EFAULT;
        name[i] = char(loadSubjectU8(address + i));
        if (name[i] == '\0')
            return 0;
    }
    // Reached only when the buffer filled up without a NUL: the last byte read gives way to one,
    // so the name is cut rather than refused.
    name[BaseFuse::kCommandNameSize - 1] = '\0';
    return 0;
}

SyscallReturn setName(ThreadContext* t, bool* isError, uint32_t address)
{
    char name[BaseFuse::kCommandNameSize];
    // A fault part of the way through leaves the old command name in place, as only a complete
    // name is handed on.
    if (int error = readName(t, address, name))
        return failSyscall(isError, error);
    theFuse->setCommandName(t, name);
    return 0;
}

SyscallReturn getName(ThreadContext* t, bool* isError, uint32_t address)
{
    char name[BaseFuse::kCommandNameSize] = {};
    theFuse->getCommandName(t, name);
    uint32_t count = 0;
    // The bound keeps the scan inside the buffer even if no NUL is found. For "sh" the loop stops
    // at 2 and the NUL makes it 3; a full buffer without a NUL keeps the buffer's size.
    while (count < BaseFuse::kCommandNameSize && name[count] != '\0')
        count++;
    if (count < BaseFuse::kCommandNameSize)
        count++;  // the NUL
    // Only the bytes that will be copied have to be writable.
    if (!theFuse->validateSubjectRange(t, address, count, false, true))
        return failSyscall(isError, EFAULT);
    copyTargetToSubject(name, address, count);
    return 0;
}

// Lets the host write into a local integer and then copies it to the subject's address in args[1].
SyscallReturn getHostInteger(ThreadContext* t, bool* isError, const uint32_t* args)
{
    // Tested before the host call, so a bad address gives EFAULT without asking the host.
    if (!theFuse->validateSubjectRange(t, args[1], 4, false, true))
        return failSyscall(isError, EFAULT);
    int32_t value = 0;
    SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_prctl, args[0], reinterpret_cast<uint64_t>(&value),
                       args[2], args[3], args[4]));
    // After a failure the local value holds no answer, so the subject's word is left as it was and
    // the error number is returned.
    if (!*isError)
        storeSubjectU32(args[1], uint32_t(value));
    return result;
}

} // namespace

SyscallReturn SyscallHandler::prctl(ThreadContext* t, bool* isError)
{
    // Syscall arguments count from 1, so args[0] is the option and args[1] to args[4] are its
    // operands.
    uint32_t args[5];
    for (unsigned i = 0; i < 5; ++i)
        args[i] = subjectConventions->getSyscallArg(t, i + 1);
    switch (actionOf(args[0])) {
    case PrctlAction::Host:
        // The host's return value is itself the answer, for example for kGetDumpable.
        return SyscallReturn(rawHostSyscall(isError, SYS_prctl, args[0], args[1], args[2],
                                            args[3], args[4]));
    case PrctlAction::HostInteger:
        return getHostInteger(t, isError, args);
    case PrctlAction::SetName:
        return setName(t, isError, args[1]);
    case PrctlAction::GetName:
        return getName(t, isError, args[1]);
    case PrctlAction::GetTiming:
        return 0;  // PR_TIMING_STATISTICAL
    case PrctlAction::SetTiming:
        // Only the mode that GetTiming reports, 0, can be set; this succeeds without changing
        // anything.
        return args[1] == 0 ? 0 : failSyscall(isError, EINVAL);
    case PrctlAction::Refuse:
        break;
    }
    // Refused options leave the switch by their break and get the same error as an unknown option.
    return failSyscall(isError, EINVAL);
}
