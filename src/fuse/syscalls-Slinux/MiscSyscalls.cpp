// quotactl and nfsservctl: records with 64-bit fields, converted field by field. The device and
// quota-file paths of quotactl are subject paths like any other: jailed, so that a subject
// cannot have the host kernel write quota data to a host file of its choosing (an escape
// symlink still reaches the host's device node it stands for).
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/FileSystemHostCall.h"
#include "fuse/syscalls-Slinux/QuotaRecords.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/common/PinnedHostPath.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

// The handlers below count their arguments from 1, so index 1 is the first one the subject passed.
uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// What the fourth argument of quotactl is: not passed on at all, a subject path to jail, a record
// read from the subject before the host call, or a record stored to the subject after it.
enum class QuotaArgument { None, Path, In, Out };

// `layout` is dereferenced without a check for In and Out, so a row of either kind must name one;
// None and Path rows leave it null.
struct QuotaCommand {
    uint32_t command;
    QuotaArgument argument;
    const QuotaRecordLayout* layout;
};

// The numbers stand without the quota type, which the subject's command word carries in its low 8
// bits. The record a layout describes must fit, in its host form, the 128-byte buffers in
// quotactl.
const QuotaCommand kQuotaCommands[] = {
    {0x800001, QuotaArgument::None, nullptr},              // Q_SYNC
    {0x800002, QuotaArgument::Path, nullptr},              // Q_QUOTAON
    {0x800003, QuotaArgument::None, nullptr},              // Q_QUOTAOFF
    {0x800004, QuotaArgument::Out, &quotaWord},            // Q_GETFMT
    {0x800005, QuotaArgument::Out, &quotaInformation},     // Q_GETINFO
    {0x800006, QuotaArgument::In, &quotaInformation},      // Q_SETINFO
    {0x800007, QuotaArgument::Out, &quotaBlockLimits},     // Q_GETQUOTA
    {0x800008, QuotaArgument::In, &quotaBlockLimits},      // Q_SETQUOTA
    {0x5802, QuotaArgument::In, &quotaWord},               // Q_XQUOTAOFF
    {0x5803, QuotaArgument::Out, &xfsDiskQuota},           // Q_XGETQUOTA
    {0x5804, QuotaArgument::In, &xfsDiskQuota},            // Q_XSETQLIM
    {0x5805, QuotaArgument::Out, &xfsQuotaStatus},         // Q_XGETQSTAT
};
constexpr uint32_t kQuotaSync = 0x800001;

// Expects the command already shifted right by 8. Null for a command not in the table, which the
// caller must test before using the row.
const QuotaCommand* findQuotaCommand(uint32_t command)
{
    for (const QuotaCommand& known : kQuotaCommands)
        if (known.command == command)
            return &known;
    return nullptr;
}

// A subject path into the world, an escape symlink replaced by the host file it stands for;
// 0 or the errno.
int jailedPath(ThreadContext* t, uint32_t address, char* jailed)
{
    SubjectPathArgument path;
    if (int error = path.resolve(t, address, jailed, true))
        return error;
    // Input and output are the same buffer, which is why each caller passes one of
    // BaseFuse::kPathBufferSize bytes. This comes after the resolve, since the link is looked for
    // at the jailed path and not at the subject's spelling.
    readEscapeSymlink(t, jailed, jailed, int(BaseFuse::kPathBufferSize), nullptr);
    return 0;
}

// nfsctl_arg of NFSCTL_GETFS: where the x86 and host records keep its fields.
constexpr uint32_t kNfsctlVersion = 513;
constexpr uint32_t kNfsctlGetfs = 8;
constexpr uint32_t kSubjectGetfsSize = 1052;
// Each host offset below is 4 higher than its x86 counterpart, as the 64-bit record aligns what
// follows the version word to 8. The path's 1025 bytes run from 20 to 1045 here, so the length
// word lands on the next multiple of 4, 1048, and the record ends at 1052.
constexpr uint32_t kSubjectFamily = 4, kSubjectPortAndAddress = 6, kSubjectPath = 20,
                   kSubjectMaxLength = 1048;
constexpr uint32_t kHostFamily = 8, kHostPortAndAddress = 10, kHostPath = 24,
                   kHostMaxLength = 1052;
constexpr uint32_t kNfsPathLength = 1025;
constexpr uint32_t kFileHandleSize = 68;  // knfsd_fh: fh_size and 64 bytes

// The answer's file handle: its size word in the subject's order, the handle's bytes as they are.
struct CommonKnfsdFh {
    uint32_t fh_size;
    uint8_t fh_base[64];
};

// `destination` is a subject address in pointer form: it is never dereferenced, only narrowed back
// to 32 bits for the subject accessors. The last handle byte goes to offset 4 + 63 = 67, which
// fills the 68 bytes of kFileHandleSize.
void putKnfsdFh(CommonKnfsdFh* destination, CommonKnfsdFh* source)
{
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(destination));
    storeSubjectU32(address, source->fh_size);
    for (uint32_t i = 0; i < sizeof source->fh_base; ++i)
        storeSubjectU8(address + 4 + i, source->fh_base[i]);
}

} // namespace

SyscallReturn SyscallHandler::quotactl(ThreadContext* t, bool* isError)
{
    const uint32_t cmd = argument(t, 1);
    const uint32_t special = argument(t, 2);
    const uint32_t id = argument(t, 3);
    const uint32_t address = argument(t, 4);
    // The shift drops the quota type: 0x80000701 is looked up as 0x800007, Q_GETQUOTA. An unknown
    // command is refused before either path is looked at.
    const QuotaCommand* known = findQuotaCommand(cmd >> 8);
    if (known == nullptr)
        return failSyscall(isError, refuseUnserved(EINVAL, "quotactl command 0x%x", cmd >> 8));
    // Q_SYNC without a device syncs every file system; every other command needs one.
    char device[BaseFuse::kPathBufferSize];
    const char* devicePath = nullptr;
    // Declared outside the branch because devicePath comes from it and is used by the host calls
    // in the switch.
    PinnedHostPath devicePin;
    if (special != 0) {
        if (int error = jailedPath(t, special, device))
            return failSyscall(isError, error);
        if (int error = devicePin.pin(device, PinnedHostPath::FOLLOW_LAST))
            return failSyscall(isError, error);
        devicePath = devicePin.path();
    } else if (known->command != kQuotaSync) {
        return failSyscall(isError, EFAULT);
    }
    // The whole word goes to the host, type included. It is widened from an unsigned value, so
    // 0x80000100 does not become a negative 64-bit number.
    const uint64_t hostCmd = cmd;
    bool failed = false;
    uint64_t result;
    switch (known->argument) {
    case QuotaArgument::None:
        result = fileSystemHost(&failed, SYS_quotactl, hostCmd, hostWord(devicePath), id);
        return passHostResult(isError, failed, result);
    case QuotaArgument::Path: {
        char quotaFile[BaseFuse::kPathBufferSize];
        if (int error = jailedPath(t, address, quotaFile))
            return failSyscall(isError, error);
        // Like the device's pin, it has to stay in scope until the host call has used its path.
        PinnedHostPath filePin(quotaFile, PinnedHostPath::FOLLOW_LAST);
        if (filePin.error() != 0)
            return failSyscall(isError, filePin.error());
        result = fileSystemHost(&failed, SYS_quotactl, hostCmd, hostWord(devicePath), id,
                                hostWord(filePin.path()));
        return passHostResult(isError, failed, result);
    }
    case QuotaArgument::In: {
        const QuotaRecordLayout& layout = *known->layout;
        if (!theFuse->validateSubjectRange(t, address, layout.subjectSize, true, false))
            return failSyscall(isError, EFAULT);
        // Zeroed first, so that bytes loadQuotaRecord does not set reach the kernel as 0.
        alignas(8) uint8_t record[128] = {};
        loadQuotaRecord(layout, address, record);
        result = fileSystemHost(&failed, SYS_quotactl, hostCmd, hostWord(devicePath), id,
                                hostWord(record));
        return passHostResult(isError, failed, result);
    }
    case QuotaArgument::Out: {
        const QuotaRecordLayout& layout = *known->layout;
        // Checked ahead of the call, so a bad address gives EFAULT without the host being asked.
        if (!theFuse->validateSubjectRange(t, address, layout.subjectSize, false, true))
            return failSyscall(isError, EFAULT);
        alignas(8) uint8_t record[128] = {};
        result = fileSystemHost(&failed, SYS_quotactl, hostCmd, hostWord(devicePath), id,
                                hostWord(record));
        // After a failure the subject's record keeps its old contents.
        if (!failed)
            storeQuotaRecord(layout, record, address);
        return passHostResult(isError, failed, result);
    }
    }
    return failSyscall(isError, EINVAL);
}

SyscallReturn SyscallHandler::nfsservctl(ThreadContext* t, bool* isError)
{
    const uint32_t cmd = argument(t, 1);
    const uint32_t request = argument(t, 2);
    const uint32_t answer = argument(t, 3);
    // Just the version word is checked at first: a wrong version gives EINVAL even when the rest
    // of the record is unreadable.
    if (!theFuse->validateSubjectRange(t, request, 4, true, false))
        return failSyscall(isError, EFAULT);
    // Commands above 8 end here with a plain EINVAL; 0 to 7 pass and are refused as unserved
    // further down.
    if (loadSubjectU32(request) != kNfsctlVersion || cmd > kNfsctlGetfs)
        return failSyscall(isError, EINVAL);
    // An unwritable answer is not an error yet; the result only decides which address the host
    // call receives.
    const bool answerWritable =
        theFuse->validateSubjectRange(t, answer, kFileHandleSize, false, true);
    if (cmd != kNfsctlGetfs)
        return failSyscall(isError, refuseUnserved(EINVAL, "nfsservctl command %u", cmd));
    if (!theFuse->validateSubjectRange(t, request, kSubjectGetfsSize, true, false))
        return failSyscall(isError, EFAULT);
    if (loadSubjectU16(request + kSubjectFamily) != 2)  // AF_INET
        return failSyscall(isError, EPROTONOSUPPORT);

    // The fields filled in below end at 1052 + 4 = 1056; everything else stays zero.
    alignas(8) uint8_t hostRequest[2048] = {};
    const uint32_t version = kNfsctlVersion;
    memcpy(hostRequest, &version, 4);
    const uint16_t family = 2;
    memcpy(hostRequest + kHostFamily, &family, 2);
    // The port and address are in network order on both sides.
    copySubjectToTarget(request + kSubjectPortAndAddress, hostRequest + kHostPortAndAddress, 6);
    copySubjectToTarget(request + kSubjectPath, hostRequest + kHostPath, kNfsPathLength);
    // A number, unlike the address and path bytes above, so it is loaded in the subject's byte
    // order and stored in the host's.
    const uint32_t maxLength = loadSubjectU32(request + kSubjectMaxLength);
    memcpy(hostRequest + kHostMaxLength, &maxLength, 4);

    CommonKnfsdFh handle = {};
    // A writable answer is collected in `handle` first, because its size word must change byte
    // order on the way to the subject.
    void* hostAnswer = answerWritable ? static_cast<void*>(&handle) : subjectToHostAddress(t, answer);
    bool failed = false;
    uint64_t result = fileSystemHost(&failed, SYS_nfsservctl, kNfsctlGetfs, hostWord(hostRequest),
                                     hostWord(hostAnswer));
    if (failed)
        return passHostResult(isError, failed, result);
    putKnfsdFh(reinterpret_cast<CommonKnfsdFh*>(uintptr_t(answer)), &handle);
    return SyscallReturn(result);
}
