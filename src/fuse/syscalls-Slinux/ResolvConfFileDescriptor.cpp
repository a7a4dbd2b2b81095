// The resolver kind: the subject's "/etc/resolv.conf" reads as the host's own resolver file,
// read whole at open. The world's copy must exist and is what the descriptor and the path calls
// name, but its bytes are never shown, and nothing the subject does changes either file.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/TextFileBuffer.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/CachedDescriptorText.h"
#include "fuse/syscalls-Slinux/HostSideFiles.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/PinnedHostPath.h"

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

namespace {

// An open takes a descriptor on the world's copy, then reads the host's resolver text and records
// it under that descriptor through cachedText. Reads and seeks work on that record alone, so a
// later change of the host's file does not reach a descriptor already open. The stat calls go to
// the world's copy, then have the size replaced and the write bits removed; access and the mode
// calls refuse writing before they reach it. A descriptor opened earlier gets its text from
// handlePreviouslyOpenedFile instead. resolvConfOperation gives out the handlers by slot, and each
// handler that can fail reports it through its bool flag.
constexpr int32_t kResolvConfType = 61;
constexpr mode_t kWriteBits = 0222;

// Without the host's resolver text (none at open, or a descriptor without an entry) the file
// reads as empty, as a resolver file the host does not have.
void warnNoText()
{
    refuseUnserved(0, "resolver file without the host's text, read as empty");
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The host's resolver file, behind the test seam of the host-side files.
void hostResolverPath(char* out, size_t size)
{
    // With a root of "/tmp/h" this gives "/tmp/h/etc/resolv.conf"; a path longer than the buffer
    // is cut, still terminated.
    snprintf(out, size, "%s/etc/resolv.conf", hostSideFileRoot);
}

// The host's resolver text (new[]), or null.
char* readHostResolver(size_t* length)
{
    char path[BaseFuse::kPathBufferSize];
    hostResolverPath(path, sizeof path);
    TextFileBuffer text;
    // Close-on-exec keeps this short-lived descriptor out of a program that another thread may
    // start meanwhile.
    text.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (text.fd < 0)
        return nullptr;
    uint32_t error = 0;
    const bool read = text.readWholeFile(&error);
    ::close(text.fd);
    *length = read ? size_t(text.length) : 0;
    return read ? text.data : nullptr;
}

// Opening for writing or truncation is refused; what lstat tells decides the errno.
int refusalOfWritingOpen(const char* path, int flags)
{
    const int access = flags & O_ACCMODE;
    if (!(flags & O_TRUNC) && access == O_RDONLY)
        return 0;
    struct stat st;
    // lstat does not follow a last link, so a dangling link counts as an existing file here.
    if (::lstat(path, &st) == 0)
        return EACCES;
    if (errno != ENOENT)
        return errno;
    if (!(flags & O_CREAT))
        return ENOENT;
    // A read-only O_CREAT|O_TRUNC goes on, and the open without O_CREAT finds nothing.
    return access != O_RDONLY ? EACCES : 0;
}

// Computes in unsigned 64 bits, where wrapping is defined, and rejects a result with the top bit
// set. With 100 bytes of text, SEEK_END and -30 give 70; from offset 10, SEEK_CUR and -20 wrap to
// a value that reads as -10 and is refused. A target past the end is allowed.
bool seekTarget(const cachedText::Snapshot& now, int64_t offset, int whence, uint64_t* target)
{
    switch (whence) {
    case SEEK_SET: *target = uint64_t(offset); break;
    case SEEK_CUR: *target = now.offset + uint64_t(offset); break;
    case SEEK_END: *target = (now.cached ? now.size : 0) + uint64_t(offset); break;
    default: return false;
    }
    return int64_t(*target) >= 0;
}

struct Resolv {
    static SyscallReturn doOpen(ThreadContext* t, bool* e, const char* path, int flags, int mode)
    {
        if (int refused = refusalOfWritingOpen(path, flags))
            return failSyscall(e, refused);
        // Creation goes: only the access mode, truncation and close-on-exec reach the host.
        const int hostFlags = flags & (O_ACCMODE | O_TRUNC | O_CLOEXEC);
        PinnedHostPath pin(path, PinnedHostPath::forOpenFlags(hostFlags));
        if (pin.error() != 0)
            return failSyscall(e, pin.error());
        // The int arguments are sign-extended so that the negative AT_FDCWD stays negative in its
        // 64-bit register.
        const SyscallReturn fd = SyscallReturn(rawHostSyscall(
            e, SYS_openat, uint64_t(int64_t(AT_FDCWD)), word(pin.path()),
            uint64_t(int64_t(pin.openFlags(hostFlags))), uint64_t(int64_t(mode))));
        if (*e)
            return fd;
        // From here on the host descriptor exists, so each failing path must close it or it would
        // leak.
        if (!descriptorEntries::isInTable(t->descriptorTable, fd)) {
            ::close(fd);
            return failSyscall(e, EMFILE);
        }
        size_t length = 0;
        char* text = readHostResolver(&length);
        if (text == nullptr) {
            ::close(fd);
            return failSyscall(e, EACCES);
        }
        const bool recorded =
            cachedText::recordWithText(t, fd, kResolvConfType, path, text, length);
        // Released whether or not the recording worked, hence before the result is tested.
        delete[] text;
        if (!recorded) {
            ::close(fd);
            return failSyscall(e, ENOMEM);
        }
        FileIdentityTable::resetEntry(&identityTable, fd, 0);
        return fd;
    }
    static SyscallReturn doRead(ThreadContext* t, bool*, int fd, void* buffer, size_t count)
    {
        size_t copied = 0;
        // True with position 0 reads at the descriptor's own offset; doPread passes false and the
        // caller's position instead, leaving that offset alone.
        if (!cachedText::copyOut(t, fd, buffer, count, true, 0, &copied)) {
            warnNoText();
            return 0;
        }
        return SyscallReturn(copied);
    }
    static SyscallReturn doPread(ThreadContext* t, bool* e, int fd, void* buffer, size_t count,
                                 int64_t at)
    {
        if (at < 0)
            return failSyscall(e, EINVAL);
        size_t copied = 0;
        if (!cachedText::copyOut(t, fd, buffer, count, false, uint64_t(at), &copied)) {
            warnNoText();
            return 0;
        }
        return SyscallReturn(copied);
    }
    // Shared by doLseek and doLlseek. The offset is stored only after the target is accepted, so a
    // refused seek leaves the old one; on failure target may hold a rejected value, and callers
    // must check the flag before using it.
    static SyscallReturn seek(ThreadContext* t, bool* e, int fd, int64_t offset, int whence,
                              uint64_t* target)
    {
        const cachedText::Snapshot now = cachedText::look(t, fd);
        if (!now.found)
            warnNoText();
        if (!seekTarget(now, offset, whence, target))
            return failSyscall(e, EINVAL);
        cachedText::setOffset(t, fd, *target);
        return 0;
    }
    static SyscallReturn doLseek(ThreadContext* t, bool* e, int fd, long offset, int whence)
    {
        uint64_t target = 0;
        const SyscallReturn result = seek(t, e, fd, offset, whence, &target);
        return *e ? result : SyscallReturn(target);
    }
    static SyscallReturn doLlseek(ThreadContext* t, bool* e, int fd, uint64_t offset,
                                  uint64_t* result, unsigned int whence)
    {
        uint64_t target = 0;
        const SyscallReturn answer = seek(t, e, fd, int64_t(offset), int(whence), &target);
        // The subject's result is written on success only.
        if (!*e)
            *result = target;
        return answer;
    }
    static SyscallReturn doFstat64(ThreadContext* t, bool* e, int fd, TargetStat64* st)
    {
        if (::fstat(fd, st) != 0)
            return failSyscall(e, errno);
        const cachedText::Snapshot now = cachedText::look(t, fd);
        if (!now.cached)
            warnNoText();
        // The size is that of the text held for this descriptor, so it agrees with what reads
        // deliver; statPath takes the host file's present size, which may differ by then.
        st->st_size = now.cached ? off_t(now.size) : 0;
        // Clears the write bits and keeps the type bits: 0100644 becomes 0100444.
        st->st_mode &= ~kWriteBits;
        return 0;
    }
    static SyscallReturn statPath(bool* e, const char* path, TargetStat64* st, bool follow)
    {
        // Owner, times, inode and type come from the world's copy, so a path that is missing there
        // fails even if the host has a resolver file.
        if ((follow ? ::stat(path, st) : ::lstat(path, st)) != 0)
            return failSyscall(e, errno);
        char host[BaseFuse::kPathBufferSize];
        hostResolverPath(host, sizeof host);
        struct stat hostStat;
        if (::stat(host, &hostStat) == 0)
            st->st_size = hostStat.st_size;
        st->st_mode &= ~kWriteBits;
        return 0;
    }
    static SyscallReturn doStat64(ThreadContext*, bool* e, const char* path, TargetStat64* st)
    {
        return statPath(e, path, st, true);
    }
    static SyscallReturn doLstat64(ThreadContext*, bool* e, const char* path, TargetStat64* st)
    {
        return statPath(e, path, st, false);
    }
    static SyscallReturn doAccess(ThreadContext*, bool* e, const char* path, int mode, int)
    {
        // Tested before the path is looked up: R_OK|W_OK is refused as a whole, without asking the
        // host.
        if (mode & W_OK)
            return failSyscall(e, EACCES);
        PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
        if (pin.error() != 0)
            return failSyscall(e, pin.error());
        return SyscallReturn(rawHostSyscall(e, SYS_faccessat, uint64_t(int64_t(AT_FDCWD)),
                                            word(pin.path()), uint64_t(int64_t(mode))));
    }
    static SyscallReturn doChmod(ThreadContext*, bool* e, const char* path, int mode)
    {
        // One write bit is enough to refuse: 0644 & 0222 leaves 0200. A mode such as 0444 passes
        // and is set on the world's copy.
        if (mode & int(kWriteBits))
            return failSyscall(e, EPERM);
        PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
        if (pin.error() != 0)
            return failSyscall(e, pin.error());
        return SyscallReturn(rawHostSyscall(e, SYS_fchmodat, uint64_t(int64_t(AT_FDCWD)),
                                            word(pin.path()), uint64_t(int64_t(mode))));
    }
    static SyscallReturn doFchmod(ThreadContext*, bool* e, int fd, int mode)
    {
        if (mode & int(kWriteBits))
            return failSyscall(e, EPERM);
        return SyscallReturn(
            rawHostSyscall(e, SYS_fchmod, uint64_t(int64_t(fd)), uint64_t(int64_t(mode))));
    }
};

} // namespace

// Gives a descriptor that did not come through doOpen its text, starting at offset 0. Without the
// host's text it only warns, and reads then find nothing to copy.
void ResolvConfFileDescriptor::handlePreviouslyOpenedFile(ThreadContext* t, unsigned int fd)
{
    size_t length = 0;
    char* text = readHostResolver(&length);
    if (text == nullptr) {
        warnNoText();
        return;
    }
    // The block comes from malloc, unlike the new[] text, and is handed over to
    // cachedText::replace, so it is not freed here. The extra byte keeps an empty text from asking
    // for malloc(0), which may return null.
    uint8_t* block = static_cast<uint8_t*>(malloc(length + 1));
    if (block != nullptr) {
        memcpy(block, text, length);
        cachedText::replace(t, int(fd), block, length, false, 0);
    }
    delete[] text;
}

// The slot in each template argument must match its case, since it selects the signature the
// handler is checked against. Slots without a case, writing among them, yield null.
SpecialFileMethod resolvConfOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&Resolv::doOpen);
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&Resolv::doRead);
    case FILE_PREAD64: return asSpecialFileMethod<FILE_PREAD64>(&Resolv::doPread);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&Resolv::doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&Resolv::doLlseek);
    case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&Resolv::doStat64);
    case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&Resolv::doLstat64);
    case FILE_FSTAT64: return asSpecialFileMethod<FILE_FSTAT64>(&Resolv::doFstat64);
    case FILE_ACCESS: return asSpecialFileMethod<FILE_ACCESS>(&Resolv::doAccess);
    case FILE_CHMOD: return asSpecialFileMethod<FILE_CHMOD>(&Resolv::doChmod);
    case FILE_FCHMOD: return asSpecialFileMethod<FILE_FCHMOD>(&Resolv::doFchmod);
    default: return nullptr;
    }
}
