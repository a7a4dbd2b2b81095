// getdents, getdents64 and readdir: the host's records rewritten in the subject's layouts at the
// same offsets; an escape symlink's entry shows the host object it stands for, and the fdinfo
// entries of the translator's own descriptors are left out.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/DirectoryRecords.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "fuse/syscalls-Slinux/TranslatorDescriptorInfo.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

enum class Form { Getdents, Getdents64, Readdir };

// The directory's path (a copy, caller frees; null without an entry) and its file-system magic.
char* directoryOf(ThreadContext* t, int fd, uint64_t* magic)
{
    FileDescriptorTable* table = t->descriptorTable;
    char* path = nullptr;
    *magic = 0;
    if (table == nullptr)
        return path;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] != nullptr) {
        FileDescriptorEntry* entry = table->entries[fd];
        if (!entry->pathFixed)
            getDescriptorPath(fd, &entry->hostPath);
        path = entry->hostPath ? strdup(entry->hostPath) : nullptr;
        *magic = entry->fileSystemMagic;
    }
    SpinLock::unlock(&table->entriesLock, t);
    return path;
}

// One read of the host's records into `host`: the kind's own, or the host call's.
SyscallReturn readHostRecords(ThreadContext* t, bool* isError, int fd, uint8_t* host,
                              uint32_t count, Form form)
{
    const FileSyscallType slot = form == Form::Getdents     ? FILE_GETDENTS
                                 : form == Form::Getdents64 ? FILE_GETDENTS64
                                                            : FILE_READDIR;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd)) {
        return form == Form::Getdents
                   ? asFileOperation<FILE_GETDENTS>(method)(t, isError, fd, host, count)
               : form == Form::Getdents64
                   ? asFileOperation<FILE_GETDENTS64>(method)(t, isError, fd, host, count)
                   : asFileOperation<FILE_READDIR>(method)(t, isError, fd, host, count);
    }
    const uint64_t number = form == Form::Getdents     ? SYS_getdents
                            : form == Form::Getdents64 ? SYS_getdents64
                                                       : SYS_readdir;
    return SyscallReturn(rawHostSyscall(isError, number, uint64_t(int64_t(fd)),
                                        reinterpret_cast<uint64_t>(host), count));
}

SyscallReturn readDirectory(ThreadContext* t, bool* isError, Form form)
{
    const int fd = int(subjectConventions->getSyscallArg(t, 1));
    const uint32_t address = subjectConventions->getSyscallArg(t, 2);
    const uint32_t count = subjectConventions->getSyscallArg(t, 3);
    // readdir's count is not a size: its one record is checked as it is written.
    const uint32_t checked = form == Form::Readdir ? 1 : count;
    if (!subjectHoldsDescriptor(t, fd)) {
        *isError = true;
        return EBADF;
    }
    if (!theFuse->validateSubjectRange(t, address, checked, false, true)) {
        *isError = true;
        return EFAULT;
    }
    const uint32_t hostSize = form == Form::Readdir ? 18 + 256 + 8 : count;
    uint8_t* host = allocateMemory<uint8_t>(hostSize);
    if (host == nullptr) {
        *isError = true;
        return ENOMEM;
    }
    uint64_t magic = 0;
    char* directory = directoryOf(t, fd, &magic);
    // A listing of the process's fdinfo reads on past records that are all the translator's.
    const bool dropsTranslatorNumbers = listsTranslatorDescriptorInfo(fd, directory);
    SyscallReturn result;
    for (;;) {
        result = readHostRecords(t, isError, fd, host, count, form);
        if (*isError || result <= 0 || !dropsTranslatorNumbers)
            break;
        if (form == Form::Readdir) {
            if (!isTranslatorDescriptorName(reinterpret_cast<const char*>(host + 18)))
                break;
            continue;
        }
        result = SyscallReturn(
            dropTranslatorDescriptorRecords(host, uint32_t(result), form == Form::Getdents64));
        if (result != 0)
            break;
    }
    if (!*isError && result > 0) {
        uint8_t* out = allocateMemory<uint8_t>(hostSize);
        if (out == nullptr) {
            free(host);
            free(directory);
            *isError = true;
            return ENOMEM;
        }
        uint32_t written = uint32_t(result);
        if (form == Form::Getdents)
            convertGetdents(host, out, written, directory);
        else if (form == Form::Getdents64)
            convertGetdents64(host, out, written, directory, magic);
        else
            written = convertReaddir(host, out, hostSize, directory);
        if (form != Form::Readdir ||
            theFuse->validateSubjectRange(t, address, written, false, true)) {
            copyTargetToSubject(out, address, written);
        } else {
            *isError = true;
            result = EFAULT;
        }
        free(out);
    }
    free(directory);
    free(host);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::getdents(ThreadContext* t, bool* isError)
{
    return readDirectory(t, isError, Form::Getdents);
}

SyscallReturn SyscallHandler::getdents64(ThreadContext* t, bool* isError)
{
    return readDirectory(t, isError, Form::Getdents64);
}

SyscallReturn SyscallHandler::readdir(ThreadContext* t, bool* isError)
{
    return readDirectory(t, isError, Form::Readdir);
}
