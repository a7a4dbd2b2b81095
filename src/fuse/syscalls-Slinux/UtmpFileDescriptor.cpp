// The utmp and wtmp kind: "/var/run/utmp" and "/var/log/wtmp" are the host's own files, shared
// with native programs, so every 384-byte login record is converted between the i386 and the
// host byte order on its way. The subject's position is kept in the descriptor's entry so that
// reads and writes stay on whole records. Renames, removals, owners and modes of the two files
// are refused or answered without effect.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/HostSideFiles.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/UtmpRecords.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Supplies the file operations of the two login files, which utmpOperation hands out by slot.
// Opening, stat calls and time changes turn the jailed name into the host file and then ask the
// host. Open records the descriptor with offset 0; seeks, reads and writes then move that offset
// along with the host's position, under the table's entriesLock. Reads fetch whole records around
// the requested range and convert them in a buffer, while writes convert first and send whole
// records only. Operations that would change an owner, a mode or a name are mostly answered here,
// without a host call that changes the file.
constexpr int32_t kUtmpType = 7;
// The owner -1 of a chown call, as the unsigned argument carries it.
constexpr uint32_t kUnchangedOwner = 0xFFFFFFFFu;

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
// Sign extension matters for negative arguments: AT_FDCWD, which is -100, must fill all 64 bits of
// the host's argument.
uint64_t word(int64_t value) { return uint64_t(value); }

// The entry's offset under the table's lock (0 without an entry).
uint64_t entryOffset(ThreadContext* t, int fd)
{
    FileDescriptorTable* table = t->descriptorTable;
    uint64_t offset = 0;
    SpinLock::lock(&table->entriesLock, t);
    // Both tests are needed: the number may lie outside the table, or its slot may be empty
    // because the descriptor was closed meanwhile.
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] != nullptr)
        offset = table->entries[fd]->offset;
    SpinLock::unlock(&table->entriesLock, t);
    return offset;
}

// Moves the entry's offset by `offset` when `add` is set, otherwise replaces it. The sum is formed
// under the lock, so two threads advancing the same entry do not lose a step. Without an entry
// nothing is stored.
void setEntryOffset(ThreadContext* t, int fd, uint64_t offset, bool add)
{
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] != nullptr)
        table->entries[fd]->offset = add ? table->entries[fd]->offset + offset : offset;
    SpinLock::unlock(&table->entriesLock, t);
}

// The host file behind a jailed path; 0 or ENAMETOOLONG.
int hostFile(const char* jailed, char* out)
{
    // The caller's buffer must hold BaseFuse::kPathBufferSize bytes, since that size is passed on
    // whatever `out` points to.
    return hostSideFilePath(jailed, out, BaseFuse::kPathBufferSize) ? 0 : ENAMETOOLONG;
}

// Accepts a login file's name both with the subject world's root in front and as the subject sees
// it. With a root of "/world", "/world/var/run/utmp" is compared as "/var/run/utmp"; a path not
// below the root is compared unchanged.
bool isLoginFile(const char* jailed)
{
    // Taken before the root and its length are read and held until the return, so the guard covers
    // both reads.
    RootReadGuard guard;
    const char* rest =
        pathBelowPrefix(jailed, BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT),
                        BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT));
    const char* view = rest != nullptr ? rest : jailed;
    return pathsEqualCollapsingSlashes(view, "/var/run/utmp") ||
           pathsEqualCollapsingSlashes(view, "/var/log/wtmp");
}

// Records are converted whole: a write that does not start on a record or holds no whole
// record cannot be converted and is refused.
SyscallReturn partialRecord(bool* isError)
{
    return failSyscall(isError, refuseUnserved(EINVAL, "login-file write of a partial record"));
}

// Operations that need no record conversion. They are static, keep no state of their own and
// signal failure through `e`; the descriptor's position lives in the table entry.
struct Utmp {
    // Opens the host file with the caller's flags and mode, then enters the descriptor under the
    // utmp type with offset 0, the position from which doRead and doWrite count.
    static SyscallReturn doOpen(ThreadContext* t, bool* e, const char* jailed, int flags, int mode)
    {
        char path[BaseFuse::kPathBufferSize];
        if (int error = hostFile(jailed, path))
            return failSyscall(e, error);
        const SyscallReturn fd = SyscallReturn(rawHostSyscall(e, SYS_openat, word(int64_t(AT_FDCWD)),
                                                              word(path), word(int64_t(flags)),
                                                              word(int64_t(mode))));
        if (*e)
            return fd;
        // A descriptor the table cannot record would lose its position: refuse it.
        if (!descriptorEntries::isInTable(t->descriptorTable, fd)) {
            // The close gets a flag of its own, so its outcome cannot mix with the EMFILE reported
            // for the open.
            bool ignored = false;
            rawHostSyscall(&ignored, SYS_close, word(int64_t(fd)));
            return failSyscall(e, EMFILE);
        }
        descriptorEntries::record(t, fd, kUtmpType, jailed, 0);
        FileIdentityTable::resetEntry(&identityTable, fd, 0);
        return fd;
    }
    // The host does the seek and so resolves `whence`; the entry then takes the resulting absolute
    // position. A failed seek leaves the entry as it was.
    static SyscallReturn doLseek(ThreadContext* t, bool* e, int fd, long offset, int whence)
    {
        int64_t position = 0;
        const uint64_t result = hostLseek(e, fd, offset, &position, whence);
        if (*e)
            return SyscallReturn(result);
        setEntryOffset(t, fd, uint64_t(position), false);
        return SyscallReturn(position);
    }
    // Differs from doLseek only in its answer: the position goes through `result` and the return
    // value is 0. On failure neither `result` nor the entry is written.
    static SyscallReturn doLlseek(ThreadContext* t, bool* e, int fd, uint64_t offset,
                                  uint64_t* result, unsigned int whence)
    {
        int64_t position = 0;
        const uint64_t answer = hostLseek(e, fd, int64_t(offset), &position, int(whence));
        if (*e)
            return SyscallReturn(answer);
        *result = uint64_t(position);
        setEntryOffset(t, fd, uint64_t(position), false);
        return 0;
    }
    // The host kernel fills `st` directly. doChmod and doFchmod pass a plain struct stat here and
    // to doFstat64, so TargetStat64 has to stay compatible with the host's own layout.
    static SyscallReturn doStat64(ThreadContext*, bool* e, const char* jailed, TargetStat64* st)
    {
        char path[BaseFuse::kPathBufferSize];
        if (int error = hostFile(jailed, path))
            return failSyscall(e, error);
        return SyscallReturn(rawHostSyscall(e, SYS_stat, word(path), word(st)));
    }
    // Only the last name is treated differently from doStat64: if the host file is itself a
    // symbolic link, the link is described and not its target.
    static SyscallReturn doLstat64(ThreadContext*, bool* e, const char* jailed, TargetStat64* st)
    {
        char path[BaseFuse::kPathBufferSize];
        if (int error = hostFile(jailed, path))
            return failSyscall(e, error);
        return SyscallReturn(rawHostSyscall(e, SYS_lstat, word(path), word(st)));
    }
    static SyscallReturn doFstat64(ThreadContext*, bool* e, int fd, TargetStat64* st)
    {
        return SyscallReturn(rawHostSyscall(e, SYS_fstat, word(int64_t(fd)), word(st)));
    }
    static SyscallReturn doStatfs64(ThreadContext*, bool* e, const char* jailed, size_t size,
                                    void* buffer)
    {
        char path[BaseFuse::kPathBufferSize];
        if (int error = hostFile(jailed, path))
            return failSyscall(e, error);
        return SyscallReturn(hostStatfs64(e, path, size, buffer));
    }
    static SyscallReturn doFstatfs64(ThreadContext*, bool* e, int fd, size_t size, void* buffer)
    {
        return SyscallReturn(hostFstatfs64(e, fd, size, buffer));
    }
    // A null `times` reaches the host as 0, which utimes takes as the current time. doUtime relies
    // on the same rule.
    static SyscallReturn doUtimes(ThreadContext*, bool* e, const char* jailed,
                                  const struct timeval* times)
    {
        char path[BaseFuse::kPathBufferSize];
        if (int error = hostFile(jailed, path))
            return failSyscall(e, error);
        return SyscallReturn(rawHostSyscall(e, SYS_utimes, word(path), word(times)));
    }
    static SyscallReturn doUtime(ThreadContext*, bool* e, const char* jailed,
                                 const struct utimbuf* times)
    {
        char path[BaseFuse::kPathBufferSize];
        if (int error = hostFile(jailed, path))
            return failSyscall(e, error);
        return SyscallReturn(rawHostSyscall(e, SYS_utime, word(path), word(times)));
    }
    // Owners never change: -1 asks for nothing, root is told it worked, others are refused.
    static SyscallReturn ownerAnswer(bool* e, uint32_t owner)
    {
        if (owner == kUnchangedOwner || geteuid() == 0)
            return 0;
        return failSyscall(e, EPERM);
    }
    // The group is ignored, so a request that changes only the group, with owner -1, is answered 0
    // without effect for every user.
    static SyscallReturn doChown(ThreadContext*, bool* e, const char*, uint32_t owner, uint32_t)
    {
        return ownerAnswer(e, owner);
    }
    static SyscallReturn doFchown(ThreadContext*, bool* e, int, uint32_t owner, uint32_t)
    {
        return ownerAnswer(e, owner);
    }
    // Modes never change: the owner is told it worked.
    static SyscallReturn modeAnswer(bool* e, const struct stat& st)
    {
        return geteuid() == st.st_uid ? 0 : failSyscall(e, EPERM);
    }
    // The stat call comes first for two reasons: it gives the owner that modeAnswer compares with
    // the effective user, and it lets a missing file report its own error. The requested mode is
    // not used.
    static SyscallReturn doChmod(ThreadContext* t, bool* e, const char* jailed, int)
    {
        struct stat st;
        const SyscallReturn result = doStat64(t, e, jailed, &st);
        return *e ? result : modeAnswer(e, st);
    }
    static SyscallReturn doFchmod(ThreadContext* t, bool* e, int fd, int)
    {
        struct stat st;
        const SyscallReturn result = doFstat64(t, e, fd, &st);
        return *e ? result : modeAnswer(e, st);
    }
    // Refused for every user, root included, and without looking whether the file exists.
    static SyscallReturn doUnlink(ThreadContext*, bool* e, const char*)
    {
        return failSyscall(e, EPERM);
    }
    static SyscallReturn doChdir(ThreadContext*, bool* e, const char*)
    {
        return failSyscall(e, ENOTDIR);
    }
    // Fails in either case; the lookup only chooses the error number. Whatever makes access fail,
    // not just a missing file, counts as absent.
    static SyscallReturn existsOr(bool* e, const char* jailed, int present, int absent)
    {
        return failSyscall(e, access(jailed, F_OK) == 0 ? present : absent);
    }
    // A name already there gives EEXIST, as mkdir would; a missing one gives EPERM, so no
    // directory can take a login file's place. doMknod answers alike.
    static SyscallReturn doMkdir(ThreadContext*, bool* e, const char* jailed, int)
    {
        return existsOr(e, jailed, EEXIST, EPERM);
    }
    static SyscallReturn doMknod(ThreadContext*, bool* e, const char* jailed, int, uint32_t)
    {
        return existsOr(e, jailed, EEXIST, EPERM);
    }
    // The login files are no directories, hence ENOTDIR when the name exists.
    static SyscallReturn doRmdir(ThreadContext*, bool* e, const char* jailed)
    {
        return existsOr(e, jailed, ENOTDIR, ENOENT);
    }
    // Moving a login file away is refused; moving another file onto one is answered as done
    // and changes neither.
    static SyscallReturn doRename(ThreadContext*, bool* e, const char* from, const char*)
    {
        return isLoginFile(from) ? failSyscall(e, EACCES) : 0;
    }
    // `text` is what the link will contain and `link` is the new name. A link that points to a
    // login file is harmless to it and is made by the host with the text unchanged; otherwise the
    // new name is taken to be the login file's and the call fails.
    static SyscallReturn doSymlink(ThreadContext*, bool* e, const char* text, const char* link)
    {
        if (isLoginFile(text))
            return SyscallReturn(rawHostSyscall(e, SYS_symlink, word(text), word(link)));
        return existsOr(e, link, EEXIST, EPERM);
    }
};

} // namespace

// Conversion works on whole records, so the range is widened to record bounds, read, converted and
// then cut. With 384-byte records, offset 400 and count 100 give start 384 and end 883 / 384 * 384
// = 768: one record is read, and the caller's bytes begin 16 bytes into it.
SyscallReturn UtmpFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd, void* buffer,
                                         size_t count)
{
    const uint64_t offset = entryOffset(t, fd);
    const uint64_t start = offset / kUtmpRecordSize * kUtmpRecordSize;
    const uint64_t end =
        (offset + count + kUtmpRecordSize - 1) / kUtmpRecordSize * kUtmpRecordSize;
    const size_t size = size_t(end - start);
    // A count of 0 on a record boundary makes size 0, and malloc(0) may return null, which would
    // pass for ENOMEM; the extra byte prevents that.
    uint8_t* host = static_cast<uint8_t*>(malloc(size + 1));
    uint8_t* converted = static_cast<uint8_t*>(malloc(size + 1));
    if (host == nullptr || converted == nullptr) {
        // One of the two may have been allocated; free ignores the null one.
        free(host);
        free(converted);
        return failSyscall(isError, ENOMEM);
    }
    // pread64 reads at the widened start and leaves the host's position alone, so the position can
    // be advanced below by just the bytes handed out.
    const uint64_t got = rawHostSyscall(isError, SYS_pread64, word(int64_t(fd)), word(host),
                                        size, start);
    if (*isError) {
        free(host);
        free(converted);
        return SyscallReturn(got);
    }
    // A file that ends within a record: the whole records are converted, the rest given as it is.
    const uint64_t whole = got / kUtmpRecordSize * kUtmpRecordSize;
    convertUtmpRecords(host, converted, whole / kUtmpRecordSize);
    // Both buffers use the same offsets, so the unconverted tail lands right behind the last
    // converted record.
    memcpy(converted + whole, host + whole, size_t(got - whole));
    // Past the end of the file nothing is left to give.
    const uint64_t skip = offset - start;
    const uint64_t result = got == size ? count : (got > skip ? got - skip : 0);
    memcpy(buffer, converted + skip, result);
    free(host);
    free(converted);
    if (result > 0) {
        // The host's position has to follow the entry's, because doWrite writes at the host's
        // position but checks the entry's. Nothing moves when no bytes were given.
        lseek(fd, off_t(result), SEEK_CUR);
        setEntryOffset(t, fd, result, true);
    }
    return SyscallReturn(result);
}

// Sends only the whole records of the request: a count of 1000 becomes 768 bytes, and the shorter
// result tells the caller that 232 bytes remain. Those alone would be refused, as they hold no
// whole record.
SyscallReturn UtmpFileDescriptor::doWrite(ThreadContext* t, bool* isError, int fd,
                                          const void* buffer, size_t count)
{
    // Tested before the record rule, since an empty write also has size 0 and would otherwise be
    // refused.
    if (count == 0)
        return 0;
    const size_t size = count / kUtmpRecordSize * kUtmpRecordSize;
    if (entryOffset(t, fd) % kUtmpRecordSize != 0 || size == 0)
        return partialRecord(isError);
    uint8_t* host = static_cast<uint8_t*>(malloc(size));
    if (host == nullptr)
        return failSyscall(isError, ENOMEM);
    // The conversion goes into a separate buffer because the subject's data is const and must stay
    // as it was.
    convertUtmpRecords(static_cast<const uint8_t*>(buffer), host, size / kUtmpRecordSize);
    const uint64_t written =
        rawHostSyscall(isError, SYS_write, word(int64_t(fd)), word(host), size);
    free(host);
    if (*isError)
        return SyscallReturn(written);
    // Advances by what the host really wrote. If that ends within a record, the entry is off a
    // boundary and the next write is refused until a seek or read restores one.
    setEntryOffset(t, fd, written, true);
    return SyscallReturn(written);
}

// Maps an operation slot to its function. A new operation needs a case here as well as its
// function, and asSpecialFileMethod must name the same slot as the case, since the pointer is
// stored in a common type and converted back by slot.
SpecialFileMethod utmpOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&Utmp::doOpen);
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&UtmpFileDescriptor::doRead);
    case FILE_WRITE: return asSpecialFileMethod<FILE_WRITE>(&UtmpFileDescriptor::doWrite);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&Utmp::doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&Utmp::doLlseek);
    case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&Utmp::doStat64);
    case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&Utmp::doLstat64);
    case FILE_FSTAT64: return asSpecialFileMethod<FILE_FSTAT64>(&Utmp::doFstat64);
    case FILE_STATFS64: return asSpecialFileMethod<FILE_STATFS64>(&Utmp::doStatfs64);
    case FILE_FSTATFS64: return asSpecialFileMethod<FILE_FSTATFS64>(&Utmp::doFstatfs64);
    case FILE_UTIMES: return asSpecialFileMethod<FILE_UTIMES>(&Utmp::doUtimes);
    case FILE_UTIME: return asSpecialFileMethod<FILE_UTIME>(&Utmp::doUtime);
    case FILE_CHOWN: return asSpecialFileMethod<FILE_CHOWN>(&Utmp::doChown);
    // Shares doChown: no owner is changed, so following a link or not makes no difference.
    case FILE_LCHOWN: return asSpecialFileMethod<FILE_LCHOWN>(&Utmp::doChown);
    case FILE_FCHOWN: return asSpecialFileMethod<FILE_FCHOWN>(&Utmp::doFchown);
    case FILE_CHMOD: return asSpecialFileMethod<FILE_CHMOD>(&Utmp::doChmod);
    case FILE_FCHMOD: return asSpecialFileMethod<FILE_FCHMOD>(&Utmp::doFchmod);
    case FILE_UNLINK: return asSpecialFileMethod<FILE_UNLINK>(&Utmp::doUnlink);
    case FILE_CHDIR: return asSpecialFileMethod<FILE_CHDIR>(&Utmp::doChdir);
    case FILE_MKDIR: return asSpecialFileMethod<FILE_MKDIR>(&Utmp::doMkdir);
    case FILE_MKNOD: return asSpecialFileMethod<FILE_MKNOD>(&Utmp::doMknod);
    case FILE_RMDIR: return asSpecialFileMethod<FILE_RMDIR>(&Utmp::doRmdir);
    case FILE_RENAME: return asSpecialFileMethod<FILE_RENAME>(&Utmp::doRename);
    case FILE_SYMLINK: return asSpecialFileMethod<FILE_SYMLINK>(&Utmp::doSymlink);
    // Null means this kind has no such operation; utimensat, for one, then goes on to the host
    // call.
    default: return nullptr;
    }
}
