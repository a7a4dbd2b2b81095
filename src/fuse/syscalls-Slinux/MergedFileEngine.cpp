#include "fuse/syscalls-Slinux/MergedFileEngine.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/TextFileBuffer.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/CachedDescriptorText.h"
#include "fuse/syscalls-Slinux/HostSideFiles.h"
#include "fuse/syscalls-Slinux/MappedDescriptor.h"
#include "fuse/syscalls-Slinux/MergedCopyLines.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/PinnedHostPath.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

// The merged text lives in memory: a write or truncation that would make it larger is refused
// as too large a file.
constexpr uint64_t kLargestMergedText = uint64_t(64) << 20;

[[noreturn]] void unimplemented(const ReportState& where)
{
    reportUnimplementedSection(where);
    abort();  // not reached: the report ends the process
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The host's F_GETFL of fd; -1 when the descriptor is not open.
int statusFlags(int fd) { return ::fcntl(fd, F_GETFL); }

int accessMode(int fd)
{
    const int flags = statusFlags(fd);
    return flags < 0 ? -1 : (flags & O_ACCMODE);
}

// All `size` bytes at `at` (or, with `at` negative, where the descriptor writes); 0 or errno.
int writeAll(int fd, const uint8_t* bytes, uint64_t size, int64_t at)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t wrote = at < 0 ? ::write(fd, bytes + done, size_t(size - done))
                                     : ::pwrite(fd, bytes + done, size_t(size - done),
                                                off_t(uint64_t(at) + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        if (wrote == 0)
            return EIO;
        done += uint64_t(wrote);
    }
    return 0;
}

// The world copy becomes exactly `text`. A descriptor opened O_APPEND writes only at the end of
// the file whatever offset it is given, so its copy is emptied first and written from there;
// otherwise the text goes over the old one and the tail beyond it is cut, so that no moment
// leaves the copy without its lines.
int storeWholeText(int fd, const uint8_t* text, uint64_t size)
{
    if (statusFlags(fd) & O_APPEND) {
        if (::ftruncate(fd, 0) != 0)
            return errno;
        return writeAll(fd, text, size, -1);
    }
    if (int error = writeAll(fd, text, size, 0))
        return error;
    return ::ftruncate(fd, off_t(size)) != 0 ? errno : 0;
}

// The world copy opened for reading by its path, through the pinned walk: as text the host
// would follow a directory of the path that became a link meanwhile, and read a file outside
// the world into the merged text. The descriptor, or -1 with errno.
int openWorldCopy(const char* path)
{
    PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0) {
        errno = pin.error();
        return -1;
    }
    return ::open(pin.path(), O_RDONLY | O_CLOEXEC);
}

// The world copy's present text, read whole from the descriptor, or from its path when the
// descriptor is write-only; 0 or errno.
int readCopy(ThreadContext* t, int fd, std::string* text)
{
    int reader = fd;
    if (accessMode(fd) == O_WRONLY) {
        char* path = copyMappedFilePath(t, fd);
        reader = path != nullptr ? openWorldCopy(path) : -1;
        free(path);
        if (reader < 0)
            return path != nullptr ? errno : EBADF;
    }
    char chunk[4096];
    int error = 0;
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(reader, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        text->append(chunk, size_t(got));
        at += got;
    }
    if (reader != fd)
        ::close(reader);
    return error;
}

// The world copy takes the program's lines of the merged `text`: the lines the host's file
// contributed (kept beside the text since the merge) are left out, so that none of the host's
// records, its password hashes among them, is ever copied into the world.
int storeProgramText(ThreadContext* t, int fd, const uint8_t* text, uint64_t size)
{
    uint64_t hostSize = 0;
    uint8_t* host = cachedText::copySecond(t, fd, &hostSize);
    if (host == nullptr)
        return storeWholeText(fd, text, size);
    std::string copy;
    int error = readCopy(t, fd, &copy);
    if (error == 0) {
        const std::string kept =
            programLinesOf(reinterpret_cast<const char*>(text), size_t(size), copy.data(),
                           copy.size(), reinterpret_cast<const char*>(host), size_t(hostSize));
        error = storeWholeText(fd, reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    }
    free(host);
    return error;
}

// The new offset of a seek; false for an unknown whence. SEEK_END counts from the merged text's
// end, which is what fstat, read and mmap show; without a text, from the copy's size.
bool seekTarget(int fd, const cachedText::Snapshot& now, int64_t offset, int whence,
                uint64_t* target)
{
    uint64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = now.offset; break;
    case SEEK_END:
        if (now.cached) {
            base = now.size;
        } else {
            struct stat st;
            base = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
        }
        break;
    default: return false;
    }
    *target = base + uint64_t(offset);
    return true;
}

SyscallReturn seekTo(ThreadContext* t, bool* isError, int fd, int64_t offset, int whence,
                     uint64_t* target)
{
    const cachedText::Snapshot now = cachedText::look(t, fd);
    if (!now.found)
        return failSyscall(isError, EBADF);
    if (!seekTarget(fd, now, offset, whence, target))
        return failSyscall(isError, EINVAL);
    cachedText::setOffset(t, fd, *target);
    return 0;
}

// Maps the merged text through an unlinked temporary file that holds a copy of it: the subject
// maps what it reads, and a shared mapping's stores never reach the copy or the text.
SyscallReturn doGenericMmap(ThreadContext* t, bool* isError, const MappingArguments& call,
                            bool pageUnits)
{
    uint64_t size = 0;
    uint8_t* text = cachedText::copyBlock(t, call.descriptor, 0, &size);
    if (text == nullptr) {
        if (!cachedText::look(t, call.descriptor).cached)
            return failSyscall(isError, refuseUnserved(ENODEV, "mapping a merged file without its text"));
        return failSyscall(isError, ENOMEM);
    }
    char* path = copyMappedFilePath(t, call.descriptor);
    MappingArguments temporary = call;
    temporary.descriptor = createTemporaryFileForMapping(call.descriptor,
                                                         reinterpret_cast<char*>(text), size);
    free(text);
    const SyscallReturn result = mapHostFileDescriptor(t, isError, temporary, pageUnits, path);
    free(path);
    if (temporary.descriptor >= 0)
        ::close(temporary.descriptor);
    return result;
}

} // namespace

char* AbstractMergeFileDescriptor::readMergedData(ThreadContext*, MergeFunction merge, int fd,
                                                  const char* path, size_t* out,
                                                  CachedFileContent* hostText)
{
    if (hostText != nullptr)
        *hostText = CachedFileContent{nullptr, 0};
    TextFileBuffer world;
    const bool openedHere = fd < 0;
    world.fd = openedHere ? openWorldCopy(path) : fd;
    if (world.fd < 0) {
        *out = size_t(errno);
        return nullptr;
    }
    uint32_t error = 0;
    const bool worldRead = world.readWholeFile(&error);
    if (openedHere)
        ::close(world.fd);
    else
        ::lseek(fd, 0, SEEK_SET);
    if (!worldRead) {
        *out = error;
        return nullptr;
    }
    char hostPath[BaseFuse::kPathBufferSize];
    TextFileBuffer host;
    if (hostSideFilePath(path, hostPath, sizeof hostPath))
        host.fd = ::open(hostPath, O_RDONLY | O_CLOEXEC);
    const bool hostRead = host.fd >= 0 && host.readWholeFile(&error);
    if (host.fd >= 0)
        ::close(host.fd);
    if (!hostRead) {
        *out = size_t(world.length);
        return world.data;
    }
    if (hostText != nullptr) {
        hostText->bytes = static_cast<uint8_t*>(malloc(size_t(host.length) + 1));
        if (hostText->bytes != nullptr) {
            memcpy(hostText->bytes, host.data, size_t(host.length));
            hostText->size = host.length;
        }
    }
    merge(&world, &host);
    delete[] world.data;
    *out = size_t(host.length);
    return host.data;
}

size_t AbstractMergeFileDescriptor::getMergedSizeFromPath(ThreadContext* thread, bool* failed,
                                                          MergeFunction merge, const char* path)
{
    size_t length = 0;
    char* text = readMergedData(thread, merge, -1, path, &length);
    *failed = text == nullptr;
    delete[] text;
    return *failed ? 0 : length;
}

SyscallReturn AbstractMergeFileDescriptor::openMerged(ThreadContext* t, bool* isError,
                                                      const char* path, int flags, int mode,
                                                      int32_t type, MergeFunction merge)
{
    // Creation and truncation act on the world's copy.
    PinnedHostPath pin(path, PinnedHostPath::forOpenFlags(flags));
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    const SyscallReturn fd = SyscallReturn(rawHostSyscall(
        isError, SYS_openat, uint64_t(int64_t(AT_FDCWD)), word(pin.path()),
        uint64_t(int64_t(pin.openFlags(flags))), uint64_t(int64_t(mode))));
    if (*isError)
        return fd;
    // Without an entry the merged text would have nowhere to live.
    if (!descriptorEntries::isInTable(t->descriptorTable, fd)) {
        ::close(fd);
        return failSyscall(isError, EMFILE);
    }
    size_t length = 0;
    CachedFileContent hostText;
    char* text = readMergedData(t, merge, (flags & O_ACCMODE) == O_WRONLY ? -1 : fd, path,
                                &length, &hostText);
    const bool recorded = cachedText::recordWithText(t, fd, type, path, text, length) &&
                          cachedText::replaceSecond(t, fd, hostText.bytes, hostText.size);
    delete[] text;
    if (!recorded) {
        ::close(fd);
        return failSyscall(isError, ENOMEM);
    }
    FileIdentityTable::resetEntry(&identityTable, fd, 0);
    return fd;
}

SyscallReturn AbstractMergeFileDescriptor::statMerged(ThreadContext* t, bool* isError,
                                                      const char* path, TargetStat64* st,
                                                      bool followLink, MergeFunction merge)
{
    PinnedHostPath pin(path,
                       followLink ? PinnedHostPath::FOLLOW_LAST : PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    if ((followLink ? ::stat(pin.path(), st) : ::lstat(pin.path(), st)) != 0)
        return failSyscall(isError, errno);
    bool failed = false;
    const size_t size = getMergedSizeFromPath(t, &failed, merge, path);
    if (!failed)
        st->st_size = off_t(size);
    return 0;
}

void AbstractMergeFileDescriptor::adoptMerged(ThreadContext* t, unsigned int fd,
                                              MergeFunction merge)
{
    // Start-up still has one thread: the entry is read without the lock.
    FileDescriptorTable* table = t->descriptorTable;
    if (!descriptorEntries::isInTable(table, int(fd)) || table->entries[fd] == nullptr)
        return;
    FileDescriptorEntry* entry = table->entries[fd];
    if (!entry->pathFixed)
        getDescriptorPath(int(fd), &entry->hostPath);
    if (entry->hostPath == nullptr)
        return;
    const int mode = accessMode(int(fd));
    size_t length = 0;
    CachedFileContent hostText;
    char* text = readMergedData(t, merge, mode == O_WRONLY ? -1 : int(fd), entry->hostPath,
                                &length, &hostText);
    if (text == nullptr)
        return;
    uint8_t* block = static_cast<uint8_t*>(malloc(length + 1));
    if (block != nullptr) {
        memcpy(block, text, length);
        cachedText::replace(t, int(fd), block, length, false, 0);
    }
    cachedText::replaceSecond(t, int(fd), hostText.bytes, hostText.size);
    delete[] text;
}

SyscallReturn AbstractMergeFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd,
                                                  void* buffer, size_t count)
{
    const int mode = accessMode(fd);
    if (mode < 0 || mode == O_WRONLY)
        return failSyscall(isError, EBADF);
    size_t copied = 0;
    if (cachedText::copyOut(t, fd, buffer, count, true, 0, &copied))
        return SyscallReturn(copied);
    // No merged text (the copy could not be read at open): the copy itself, at the offset.
    const cachedText::Snapshot now = cachedText::look(t, fd);
    const ssize_t got = ::pread(fd, buffer, count, off_t(now.offset));
    if (got < 0)
        return failSyscall(isError, errno);
    cachedText::setOffset(t, fd, now.offset + uint64_t(got));
    return SyscallReturn(got);
}

SyscallReturn AbstractMergeFileDescriptor::doWrite(ThreadContext* t, bool* isError, int fd,
                                                   const void* buffer, size_t count)
{
    const int flags = statusFlags(fd);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return failSyscall(isError, EBADF);
    // Nothing to write changes nothing: the world's copy keeps its own text.
    if (count == 0)
        return 0;
    const cachedText::Snapshot now = cachedText::look(t, fd);
    if (!now.cached)
        return failSyscall(isError, refuseUnserved(EBADF, "merged-file write without its text"));
    // The kernel puts appended bytes at the end of the file, which here is the merged text's.
    const uint64_t at = (flags & O_APPEND) ? now.size : now.offset;
    if (at + count > kLargestMergedText)
        return failSyscall(isError, refuseUnserved(EFBIG, "merged file past %u bytes",
                                                   unsigned(kLargestMergedText)));
    uint64_t size = 0;
    uint8_t* text = cachedText::copyBlock(t, fd, at + count, &size);
    if (text == nullptr)
        return failSyscall(isError, ENOMEM);
    // A write past the end leaves a gap of zero bytes, as in any file.
    if (at > size)
        memset(text + size, 0, size_t(at - size));
    memcpy(text + at, buffer, count);
    if (at + count > size)
        size = at + count;
    if (int error = storeProgramText(t, fd, text, size)) {
        free(text);
        return failSyscall(isError, error);
    }
    cachedText::replace(t, fd, text, size, true, at + count);
    return SyscallReturn(count);
}

SyscallReturn AbstractMergeFileDescriptor::doLseek(ThreadContext* t, bool* isError, int fd,
                                                   long offset, int whence)
{
    uint64_t target = 0;
    const SyscallReturn result = seekTo(t, isError, fd, offset, whence, &target);
    return *isError ? result : SyscallReturn(target);
}

SyscallReturn AbstractMergeFileDescriptor::doLlseek(ThreadContext* t, bool* isError, int fd,
                                                    uint64_t offset, uint64_t* result,
                                                    unsigned int whence)
{
    uint64_t target = 0;
    const SyscallReturn answer = seekTo(t, isError, fd, int64_t(offset), int(whence), &target);
    if (!*isError)
        *result = target;
    return answer;
}

SyscallReturn AbstractMergeFileDescriptor::doFstat64(ThreadContext* t, bool* isError, int fd,
                                                     TargetStat64* st)
{
    if (::fstat(fd, st) != 0)
        return failSyscall(isError, errno);
    const cachedText::Snapshot now = cachedText::look(t, fd);
    if (now.cached)
        st->st_size = off_t(now.size);
    return 0;
}

SyscallReturn AbstractMergeFileDescriptor::doFtruncate(ThreadContext* t, bool* isError, int fd,
                                                       long length)
{
    const int mode = accessMode(fd);
    if (mode < 0 || mode == O_RDONLY)
        return failSyscall(isError, EBADF);
    if (length < 0)
        return failSyscall(isError, EINVAL);
    const cachedText::Snapshot now = cachedText::look(t, fd);
    if (!now.cached)
        return failSyscall(isError, refuseUnserved(EBADF, "merged-file truncation without its text"));
    if (uint64_t(length) > kLargestMergedText)
        return failSyscall(isError, refuseUnserved(EFBIG, "merged file past %u bytes",
                                                   unsigned(kLargestMergedText)));
    uint64_t size = 0;
    uint8_t* text = cachedText::copyBlock(t, fd, uint64_t(length), &size);
    if (text == nullptr)
        return failSyscall(isError, ENOMEM);
    // Growing adds zero bytes at the end.
    if (uint64_t(length) > size)
        memset(text + size, 0, size_t(uint64_t(length) - size));
    size = uint64_t(length);
    if (int error = storeProgramText(t, fd, text, size)) {
        free(text);
        return failSyscall(isError, error);
    }
    cachedText::replace(t, fd, text, size, false, 0);
    return 0;
}

SyscallReturn AbstractMergeFileDescriptor::doFtruncate64(ThreadContext* t, bool* isError, int fd,
                                                         int64_t length)
{
    if (length > int64_t(kLargestMergedText))
        return failSyscall(isError, refuseUnserved(EFBIG, "merged file past %u bytes",
                                                   unsigned(kLargestMergedText)));
    return doFtruncate(t, isError, fd, long(length));
}

SyscallReturn AbstractMergeFileDescriptor::doMmap(ThreadContext* t, bool* isError,
                                                  uint32_t address, uint32_t length, int prot,
                                                  int flags, int fd, uint64_t offset)
{
    const MappingArguments call{address, length, uint32_t(prot), uint32_t(flags), fd,
                                uint32_t(offset)};
    return doGenericMmap(t, isError, call, false);
}

SyscallReturn AbstractMergeFileDescriptor::doMmap2(ThreadContext* t, bool* isError,
                                                   uint32_t address, uint32_t length, int prot,
                                                   int flags, int fd, uint64_t offset)
{
    const MappingArguments call{address, length, uint32_t(prot), uint32_t(flags), fd,
                                uint32_t(offset)};
    return doGenericMmap(t, isError, call, true);
}

SpecialFileMethod AbstractMergeFileDescriptor::operation(FileSyscallType slot)
{
    typedef AbstractMergeFileDescriptor Engine;
    switch (slot) {
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&Engine::doRead);
    case FILE_WRITE: return asSpecialFileMethod<FILE_WRITE>(&Engine::doWrite);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&Engine::doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&Engine::doLlseek);
    case FILE_FSTAT64: return asSpecialFileMethod<FILE_FSTAT64>(&Engine::doFstat64);
    case FILE_FTRUNCATE: return asSpecialFileMethod<FILE_FTRUNCATE>(&Engine::doFtruncate);
    case FILE_FTRUNCATE64: return asSpecialFileMethod<FILE_FTRUNCATE64>(&Engine::doFtruncate64);
    case FILE_MMAP: return asSpecialFileMethod<FILE_MMAP>(&Engine::doMmap);
    case FILE_MMAP2: return asSpecialFileMethod<FILE_MMAP2>(&Engine::doMmap2);
    default: return nullptr;
    }
}

int createTemporaryFileForMapping(int fd, const char* data, size_t size)
{
    // mkstemp makes the file 0600 whatever the umask: the process-wide umask is left alone.
    char name[4096];
    strcpy(name, "/tmp/heliart-abstract-merge-XXXXXX");
    const int temporary = ::mkstemp(name);
    if (temporary < 0)
        unimplemented(HELIART_REPORT_STATE());
    if (::unlink(name) != 0 ||
        writeAll(temporary, reinterpret_cast<const uint8_t*>(data), size, 0) != 0)
        unimplemented(HELIART_REPORT_STATE());
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", temporary);
    const int mode = accessMode(fd);
    const int reopened = ::open(self, (mode < 0 ? O_RDONLY : mode) | O_CLOEXEC);
    ::close(temporary);
    return reopened;
}
