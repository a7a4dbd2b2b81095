// pipe and pipe2: both ends get entries of type 5 named after the host pipe.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// Pairs one flag bit as the subject passes it with the bit the host knows for the same flag.
struct PipeFlag {
    uint32_t subject;
    uint32_t host;
};

// The two numberings differ only for O_DIRECT: a subject's 040000 must reach the host as 0400000,
// since the same bit means another flag there.
const PipeFlag kPipeFlags[] = {
    {02000000, 02000000},  // O_CLOEXEC
    {04000, 04000},        // O_NONBLOCK
    {040000, 0400000},     // O_DIRECT
};

SyscallReturn makePipe(ThreadContext* t, bool* isError, uint32_t address, uint32_t flags)
{
    uint64_t hostFlags = 0;
    for (const PipeFlag& flag : kPipeFlags) {
        if (flags & flag.subject) {
            hostFlags |= flag.host;
            // Each known bit is taken out once translated, so whatever is left is a flag this call
            // does not know. 02004000 ends at 0 and goes on; 02000001 leaves 1 and is refused
            // before a pipe exists.
            flags &= ~flag.subject;
        }
    }
    if (flags != 0) {
        *isError = true;
        return EINVAL;
    }
    // Both descriptors are stored: the whole pair must be writable before the pipe is made.
    if (!theFuse->validateSubjectRange(t, address, 8, false, true)) {
        *isError = true;
        return EFAULT;
    }
    int ends[2];
    SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_pipe2, reinterpret_cast<uint64_t>(ends), hostFlags));
    // The result is then the host's error number, and the subject's memory is still untouched.
    if (*isError)
        return result;
    // An end above a full table: both closed again, as at the limit (see keepOpenedInTable).
    for (int end : ends) {
        // Without a descriptor table there is no limit to test. One end outside the table is
        // enough to give up both, so the subject never gets half a pipe.
        if (t->descriptorTable != nullptr && !descriptorEntries::isInTable(t->descriptorTable, end)) {
            // The closes report into their own flag, so they cannot change the EMFILE answer.
            bool ignored = false;
            rawHostSyscall(&ignored, SYS_close, uint64_t(ends[0]));
            rawHostSyscall(&ignored, SYS_close, uint64_t(ends[1]));
            *isError = true;
            return EMFILE;
        }
    }
    // The read end goes to the first word and the write end to the one after it, which together
    // are the 8 bytes checked above.
    storeSubjectU32(address, uint32_t(ends[0]));
    storeSubjectU32(address + 4, uint32_t(ends[1]));
    for (int end : ends) {
        char name[BaseFuse::kPathBufferSize];
        getNameFromAnonymousDescriptor(end, name, sizeof name);
        descriptorEntries::record(t, end, FD_TYPE_FIFO, name, 0);
    }
    return result;
}

} // namespace

SyscallReturn SyscallHandler::pipe(ThreadContext* t, bool* isError)
{
    // With no flags the translation loop matches nothing and the host makes a plain pipe.
    return makePipe(t, isError, subjectConventions->getSyscallArg(t, 1), 0);
}

SyscallReturn SyscallHandler::pipe2(ThreadContext* t, bool* isError)
{
    return makePipe(t, isError, subjectConventions->getSyscallArg(t, 1),
                    subjectConventions->getSyscallArg(t, 2));
}
