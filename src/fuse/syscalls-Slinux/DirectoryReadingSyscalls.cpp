// getdents, getdents64 and readdir: the host's records rewritten in the subject's layouts at the
// same offsets; an escape symlink's entry shows the host object it stands for.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr uint64_t kReiserfsMagic = 0x52654973;
constexpr uint8_t kSymlinkType = 10;  // DT_LNK

enum class Form { Getdents, Getdents64, Readdir };

uint64_t load64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }
uint16_t load16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
void put(uint8_t* p, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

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

// The inode (and for getdents64 the type) of the host object an escape symlink stands for.
bool escapeTarget(const char* directory, const char* name, uint64_t* inode, uint8_t* type)
{
    struct stat target;
    if (directory == nullptr || !isEscapeSymlinkEntry(directory, name, &target))
        return false;
    *inode = target.st_ino;
    *type = uint8_t((target.st_mode >> 12) & 0xF);
    return true;
}

void convertGetdents(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory)
{
    for (uint32_t offset = 0; offset + 18 < total;) {
        const uint8_t* record = host + offset;
        const uint16_t length = load16(record + 16);
        if (length < 20 || offset + length > total)
            break;
        const char* name = reinterpret_cast<const char*>(record + 18);
        const size_t nameLength = strnlen(name, length - 19);
        uint64_t inode = load64(record);
        uint8_t ignored;
        escapeTarget(directory, name, &inode, &ignored);
        uint8_t* subject = out + offset;
        memset(subject, 0, length);
        put(subject, inode, 4);
        put(subject + 4, load64(record + 8), 4);
        put(subject + 8, length, 2);
        memcpy(subject + 10, name, nameLength);
        subject[length - 1] = record[length - 1];  // the type byte ends both records
        offset += length;
    }
}

void convertGetdents64(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory,
                       uint64_t magic)
{
    const bool everyEntry = magic == 0 || magic == kReiserfsMagic;
    for (uint32_t offset = 0; offset + 19 < total;) {
        const uint8_t* record = host + offset;
        const uint16_t length = load16(record + 16);
        if (length < 20 || offset + length > total)
            break;
        const char* name = reinterpret_cast<const char*>(record + 19);
        uint64_t inode = load64(record);
        uint8_t type = record[18];
        if (everyEntry || type == kSymlinkType) {
            uint8_t targetType = type;
            if (escapeTarget(directory, name, &inode, &targetType) && !everyEntry)
                type = targetType;
        }
        uint8_t* subject = out + offset;
        memcpy(subject, record, length);
        put(subject, inode, 8);
        put(subject + 8, load64(record + 8), 8);
        put(subject + 16, length, 2);
        subject[18] = type;
        offset += length;
    }
}

uint32_t convertReaddir(const uint8_t* host, uint8_t* out, uint32_t count, const char* directory)
{
    const uint16_t nameLength = load16(host + 16);
    const uint32_t size = 10 + uint32_t(nameLength) + 1;
    if (size > count)
        return 0;
    const char* name = reinterpret_cast<const char*>(host + 18);
    uint64_t inode = load64(host);
    uint8_t ignored;
    escapeTarget(directory, name, &inode, &ignored);
    put(out, inode, 4);
    put(out + 4, load64(host + 8), 4);
    put(out + 8, nameLength, 2);
    memcpy(out + 10, name, nameLength);
    out[10 + nameLength] = '\0';
    return size;
}

SyscallReturn readDirectory(ThreadContext* t, bool* isError, Form form)
{
    const int fd = int(subjectConventions->getSyscallArg(t, 1));
    const uint32_t address = subjectConventions->getSyscallArg(t, 2);
    const uint32_t count = subjectConventions->getSyscallArg(t, 3);
    // readdir's count is not a size: its one record is checked as it is written.
    const uint32_t checked = form == Form::Readdir ? 1 : count;
    if (!theFuse->validateSubjectRange(t, address, checked, false, true)) {
        *isError = true;
        return EFAULT;
    }
    const uint32_t hostSize = form == Form::Readdir ? 18 + 256 + 8 : count;
    uint8_t* host = allocateMemory<uint8_t>(hostSize);
    const FileSyscallType slot = form == Form::Getdents     ? FILE_GETDENTS
                                 : form == Form::Getdents64 ? FILE_GETDENTS64
                                                            : FILE_READDIR;
    SyscallReturn result;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd)) {
        result = form == Form::Getdents
                     ? asFileOperation<FILE_GETDENTS>(method)(t, isError, fd, host, count)
                 : form == Form::Getdents64
                     ? asFileOperation<FILE_GETDENTS64>(method)(t, isError, fd, host, count)
                     : asFileOperation<FILE_READDIR>(method)(t, isError, fd, host, count);
    } else {
        const uint64_t number = form == Form::Getdents     ? SYS_getdents
                                : form == Form::Getdents64 ? SYS_getdents64
                                                           : SYS_readdir;
        result = SyscallReturn(rawHostSyscall(isError, number, uint64_t(int64_t(fd)),
                                              reinterpret_cast<uint64_t>(host), count));
    }
    if (!*isError && result > 0) {
        uint64_t magic = 0;
        char* directory = directoryOf(t, fd, &magic);
        uint8_t* out = allocateMemory<uint8_t>(hostSize);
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
        free(directory);
    }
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
