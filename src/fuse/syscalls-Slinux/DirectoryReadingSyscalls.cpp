// getdents, getdents64 and readdir: the host's records rewritten in the subject's layouts at the
// same offsets, positions as a 32-bit caller sees them; an escape symlink's entry shows the host
// object it stands for, and the fdinfo entries of the translator's own descriptors are left out.
// getdents and readdir stop at an inode that does not fit their 32-bit field, and leave the
// position at that entry, as a 32-bit caller's calls do.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/DirectoryPositionForms.h"
#include "fuse/syscalls-Slinux/DirectoryRecords.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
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

FileSyscallType slotOf(Form form)
{
    return form == Form::Getdents     ? FILE_GETDENTS
           : form == Form::Getdents64 ? FILE_GETDENTS64
                                      : FILE_READDIR;
}

// readdir's one entry through getdents64, which every host serves (the old call is missing from
// some): the first record in the old layout {inode, its own position, name length, name}, the
// position then set just past it. 1, 0 at the end, or the errno.
SyscallReturn readOneHostEntry(bool* isError, int fd, uint8_t* host)
{
    int64_t own = 0;
    const uint64_t failure = hostLseek(isError, fd, 0, &own, SEEK_CUR);
    if (*isError)
        return SyscallReturn(failure);
    uint64_t records[64];  // room for the longest record
    const uint64_t got = rawHostSyscall(isError, SYS_getdents64, uint64_t(int64_t(fd)),
                                        reinterpret_cast<uint64_t>(records), sizeof records);
    if (*isError || got == 0)
        return SyscallReturn(got);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(records);
    uint64_t next = 0;
    uint16_t length = 0;
    memcpy(&next, first + 8, sizeof next);
    memcpy(&length, first + 16, sizeof length);
    const char* name = reinterpret_cast<const char*>(first + 19);
    const uint16_t nameLength = uint16_t(strnlen(name, length > 19 ? length - 19 : 0));
    if (length < 20 || length > got || nameLength > 255) {
        *isError = true;
        return EIO;
    }
    if (length < got) {
        int64_t ignored = 0;
        hostLseek(isError, fd, int64_t(next), &ignored, SEEK_SET);
        if (*isError)
            return EIO;
    }
    memcpy(host, first, 8);
    memcpy(host + 8, &own, 8);
    memcpy(host + 16, &nameLength, 2);
    memcpy(host + 18, name, nameLength);
    host[18 + nameLength] = '\0';
    return 1;
}

// One read of the host's records into `host`: the kind's own, or the host call's.
SyscallReturn readHostRecords(ThreadContext* t, bool* isError, int fd, uint8_t* host,
                              uint32_t count, Form form)
{
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slotOf(form), fd)) {
        return form == Form::Getdents
                   ? asFileOperation<FILE_GETDENTS>(method)(t, isError, fd, host, count)
               : form == Form::Getdents64
                   ? asFileOperation<FILE_GETDENTS64>(method)(t, isError, fd, host, count)
                   : asFileOperation<FILE_READDIR>(method)(t, isError, fd, host, count);
    }
    if (form == Form::Readdir)
        return readOneHostEntry(isError, fd, host);
    const uint64_t number = form == Form::Getdents ? SYS_getdents : SYS_getdents64;
    return SyscallReturn(rawHostSyscall(isError, number, uint64_t(int64_t(fd)),
                                        reinterpret_cast<uint64_t>(host), count));
}

// Seeks fd by the kind's own seek or the host's; false when that fails.
bool seekRecords(ThreadContext* t, int fd, int64_t offset, int whence, uint64_t* position)
{
    bool failed = false;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_LLSEEK, fd)) {
        asFileOperation<FILE_LLSEEK>(method)(t, &failed, fd, uint64_t(offset), position,
                                             unsigned(whence));
        return !failed;
    }
    int64_t hostPosition = 0;
    hostLseek(&failed, fd, offset, &hostPosition, whence);
    *position = uint64_t(hostPosition);
    return !failed;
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
    // As Linux: the records that fit before the first page that cannot be written are given;
    // none is EFAULT.
    uint32_t usable = count;
    if (!theFuse->validateSubjectRange(t, address, checked, false, true)) {
        usable = form == Form::Readdir
                     ? 0
                     : theFuse->usableSubjectPrefix(t, address, count, false, true);
        if (usable == 0) {
            *isError = true;
            return EFAULT;
        }
    }
    const uint32_t hostSize = form == Form::Readdir ? 18 + 256 + 8 : usable;
    uint8_t* host = allocateMemory<uint8_t>(hostSize);
    if (host == nullptr) {
        *isError = true;
        return ENOMEM;
    }
    uint64_t magic = 0;
    char* directory = directoryOf(t, fd, &magic);
    // A kind's own records keep their own positions.
    const DirectoryPositionForm positions =
        getSpecialFileMethodForDescriptor(t, slotOf(form), fd) != nullptr
            ? DirectoryPositionForm::Exact
            : directoryPositionFormOf(t, fd);
    // Where getdents goes back to when its first record cannot be shown.
    uint64_t before = 0;
    const bool knowsBefore = form == Form::Getdents && seekRecords(t, fd, 0, SEEK_CUR, &before);
    // A listing of the process's fdinfo reads on past records that are all the translator's.
    const bool dropsTranslatorNumbers = listsTranslatorDescriptorInfo(fd, directory);
    SyscallReturn result;
    for (;;) {
        result = readHostRecords(t, isError, fd, host, usable, form);
        // Not even the first record fits before the bad page.
        if (*isError && result == EINVAL && usable != count) {
            result = EFAULT;
            break;
        }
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
        bool overflowed = false;
        uint64_t resume = before;
        if (form == Form::Getdents) {
            written = convertGetdents(host, out, written, directory, positions, &overflowed,
                                      &resume);
        } else if (form == Form::Getdents64) {
            convertGetdents64(host, out, written, directory, magic, positions);
        } else {
            written = convertReaddir(host, out, hostSize, directory, positions, &overflowed);
            memcpy(&resume, host + 8, sizeof resume);
        }
        if (overflowed) {
            // The records not given are read again by the next call.
            uint64_t ignored = 0;
            if (form == Form::Readdir || written != 0 || knowsBefore)
                seekRecords(t, fd, int64_t(resume), SEEK_SET, &ignored);
        }
        if (form == Form::Getdents)
            result = SyscallReturn(written);
        if (overflowed && written == 0) {
            *isError = true;
            result = EOVERFLOW;
        } else if (form != Form::Readdir ||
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
