// The file operations that act on the real host descriptor or path, for the slots an emulated
// kind does not emulate. Each makes one host system call and passes host records through
// unchanged; the unjailed forms act on the path behind the world root. Host errors come back as
// the errno with the error flag set.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NATIVEFILEDESCRIPTOR_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NATIVEFILEDESCRIPTOR_H

#include "fuse/Slinux/FileSyscallType.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

// Declares host-backed operations with one calling pattern: the thread and the error flag come
// first, then the operation's own arguments. Descriptor forms take a host descriptor number, path
// forms take path text, and the Unjailed forms take a path from which the world root is cut. The
// thread matters where the descriptor table changes or a lock may wait; many descriptor forms
// ignore it. A caller tests the error flag before it reads the return value, which is either a
// result or a positive errno.
class ThreadContext;

// Holds no state and has only static members, so each can be used as an ordinary function pointer
// in a table of operations. A change of signature here therefore has to be matched by any table
// slot that holds the function.
class NativeFileDescriptor {
public:
    // Descriptor-table changes follow the host call: dup shares the entry, dup2 and close drop
    // the replaced or closed one (both under the table's lock, across the host call).
    static SyscallReturn doDup(ThreadContext* t, bool* isError, int fd);
    // Equal numbers leave the table as it is. If t is null or has no table, only the host call is
    // made.
    static SyscallReturn doDup2(ThreadContext* t, bool* isError, int oldFd, int newFd);
    // Like doDup2, takes the table's lock itself, so the caller must not already hold it.
    static SyscallReturn doClose(ThreadContext* t, bool* isError, int fd);
    // Opens the path behind the world root; the entry (type 0) keeps the full path.
    static SyscallReturn doOpenUnjailed(ThreadContext* t, bool* isError, const char* path,
                                        int flags, int mode);

    // Most path forms from here on have an Unjailed twin further down with the same parameters.
    // The extended attribute calls and doTruncate have none, and doOpenUnjailed has no plain
    // counterpart.
    static SyscallReturn doAccess(ThreadContext* t, bool* isError, const char* path, int mode,
                                  int flags);
    static SyscallReturn doChdir(ThreadContext* t, bool* isError, const char* path);
    // Reads once into host memory. The result may be smaller than count, and 0 means end of file;
    // a caller that needs every byte has to repeat the call.
    static SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer,
                                size_t count);
    // A short write is reported by its count and not continued.
    static SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void* buffer,
                                 size_t count);
    // Offset and returned position are both long, which is 64 bits wide on the host.
    static SyscallReturn doLseek(ThreadContext* t, bool* isError, int fd, long offset,
                                 int whence);
    // The position is stored in result only on success, so a caller must not read it after an
    // error unless it set it beforehand.
    static SyscallReturn doLlseek(ThreadContext* t, bool* isError, int fd, uint64_t offset,
                                  uint64_t* result, unsigned int whence);
    static SyscallReturn doStat64(ThreadContext* t, bool* isError, const char* path,
                                  TargetStat64* st);
    // Differs from doStat64 in the last component: lstat describes a symbolic link itself and not
    // what it points to.
    static SyscallReturn doLstat64(ThreadContext* t, bool* isError, const char* path,
                                   TargetStat64* st);
    // st is filled by the kernel in place and is not converted afterwards; a subject's own layout
    // has to be produced by the caller.
    static SyscallReturn doFstat64(ThreadContext* t, bool* isError, int fd, TargetStat64* st);
    // Shares one body with doFcntl, so a change to the handling of a command affects both.
    static SyscallReturn doFcntl64(ThreadContext* t, bool* isError, int fd, int cmd, long arg);
    static SyscallReturn doFcntl(ThreadContext* t, bool* isError, int fd, int cmd, long arg);
    // count is the buffer's size in bytes, not a number of entries. The result is the bytes
    // filled, and 0 marks the end of the directory. Each call moves the descriptor's position on.
    static SyscallReturn doGetdents64(ThreadContext* t, bool* isError, int fd, void* buffer,
                                      unsigned int count);
    // Takes a length of fixed 64-bit width, where doTruncate takes a long; on a 64-bit host both
    // cover the same range.
    static SyscallReturn doTruncate64(ThreadContext* t, bool* isError, const char* path,
                                      int64_t length);
    // The record differs from that of doGetdents64: the older form keeps the entry's type in the
    // last byte of the record, the newer one in front of the name. Buffers of the two cannot be
    // read by the same code.
    static SyscallReturn doGetdents(ThreadContext* t, bool* isError, int fd, void* buffer,
                                    unsigned int count);
    // The host's readlink returns a length and adds no terminating null, so the buffer is not a C
    // string until the caller ends it.
    static SyscallReturn doReadlink(ThreadContext* t, bool* isError, const char* path,
                                    char* buffer, size_t size);
    static SyscallReturn doLink(ThreadContext* t, bool* isError, const char* oldPath,
                                const char* newPath);
    static SyscallReturn doRename(ThreadContext* t, bool* isError, const char* oldPath,
                                  const char* newPath);
    static SyscallReturn doUnlink(ThreadContext* t, bool* isError, const char* path);
    static SyscallReturn doMkdir(ThreadContext* t, bool* isError, const char* path, int mode);
    static SyscallReturn doRmdir(ThreadContext* t, bool* isError, const char* path);
    static SyscallReturn doChown(ThreadContext* t, bool* isError, const char* path,
                                 uint32_t uid, uint32_t gid);
    // lchown changes a symbolic link itself, where chown changes its target.
    static SyscallReturn doLchown(ThreadContext* t, bool* isError, const char* path,
                                  uint32_t uid, uint32_t gid);
    // An id of 0xFFFFFFFF leaves that owner or group as it was.
    static SyscallReturn doFchown(ThreadContext* t, bool* isError, int fd, uint32_t uid,
                                  uint32_t gid);
    static SyscallReturn doMknod(ThreadContext* t, bool* isError, const char* path, int mode,
                                 uint32_t device);
    static SyscallReturn doChmod(ThreadContext* t, bool* isError, const char* path, int mode);
    static SyscallReturn doFchmod(ThreadContext* t, bool* isError, int fd, int mode);
    // Delivers a single entry per call, unlike the getdents forms, which fill the buffer with as
    // many as fit.
    static SyscallReturn doReaddir(ThreadContext* t, bool* isError, int fd, void* dirent,
                                   unsigned int count);
    // Naming the type with struct lets this header do without its definition; a caller that builds
    // the value needs the system header.
    static SyscallReturn doUtimes(ThreadContext* t, bool* isError, const char* path,
                                  const struct timeval* times);
    static SyscallReturn doUtime(ThreadContext* t, bool* isError, const char* path,
                                 const struct utimbuf* times);
    static SyscallReturn doGetxattr(ThreadContext* t, bool* isError, const char* path,
                                    const char* name, void* value, size_t size);
    static SyscallReturn doLgetxattr(ThreadContext* t, bool* isError, const char* path,
                                     const char* name, void* value, size_t size);
    // With size 0 the host returns the length of the value and writes nothing, so a caller can ask
    // first and allocate afterwards. A buffer that is too small gives ERANGE.
    static SyscallReturn doFgetxattr(ThreadContext* t, bool* isError, int fd, const char* name,
                                     void* value, size_t size);
    static SyscallReturn doSetxattr(ThreadContext* t, bool* isError, const char* path,
                                    const char* name, const void* value, size_t size, int flags);
    static SyscallReturn doLsetxattr(ThreadContext* t, bool* isError, const char* path,
                                     const char* name, const void* value, size_t size,
                                     int flags);
    // Flags of 0 create the attribute or replace it. The host's XATTR_CREATE fails if the name
    // exists, and XATTR_REPLACE fails if it does not.
    static SyscallReturn doFsetxattr(ThreadContext* t, bool* isError, int fd, const char* name,
                                     const void* value, size_t size, int flags);
    static SyscallReturn doListxattr(ThreadContext* t, bool* isError, const char* path,
                                     char* list, size_t size);
    static SyscallReturn doLlistxattr(ThreadContext* t, bool* isError, const char* path,
                                      char* list, size_t size);
    // The list is a run of names, each ended by a null byte, and the result counts those bytes:
    // "user.a" and "user.b" together give 14.
    static SyscallReturn doFlistxattr(ThreadContext* t, bool* isError, int fd, char* list,
                                      size_t size);
    static SyscallReturn doRemovexattr(ThreadContext* t, bool* isError, const char* path,
                                       const char* name);
    static SyscallReturn doLremovexattr(ThreadContext* t, bool* isError, const char* path,
                                        const char* name);
    static SyscallReturn doFremovexattr(ThreadContext* t, bool* isError, int fd,
                                        const char* name);
    static SyscallReturn doTruncate(ThreadContext* t, bool* isError, const char* path,
                                    long length);
    // Changes the host process's working directory and touches no table entry.
    static SyscallReturn doFchdir(ThreadContext* t, bool* isError, int fd);
    // linkText is the content of the new link and need not name anything that exists; linkPath is
    // where the link is made.
    static SyscallReturn doSymlink(ThreadContext* t, bool* isError, const char* linkText,
                                   const char* linkPath);
    static SyscallReturn doStatfs64(ThreadContext* t, bool* isError, const char* path,
                                    size_t size, void* record);
    // size comes before the record, in the order of the 32-bit statfs64 call, which states the
    // size of its record.
    static SyscallReturn doFstatfs64(ThreadContext* t, bool* isError, int fd, size_t size,
                                     void* record);

    // From here on the path is given in full, world root included, and the operation falls on what
    // follows the root. A path that does not begin with the root must not be passed, as the cut
    // goes by length in doOpenUnjailed.
    static SyscallReturn doAccessUnjailed(ThreadContext* t, bool* isError, const char* path,
                                          int mode, int flags);
    static SyscallReturn doChdirUnjailed(ThreadContext* t, bool* isError, const char* path);
    static SyscallReturn doStat64Unjailed(ThreadContext* t, bool* isError, const char* path,
                                          TargetStat64* st);
    static SyscallReturn doLstat64Unjailed(ThreadContext* t, bool* isError, const char* path,
                                           TargetStat64* st);
    static SyscallReturn doTruncate64Unjailed(ThreadContext* t, bool* isError, const char* path,
                                              int64_t length);
    static SyscallReturn doReadlinkUnjailed(ThreadContext* t, bool* isError, const char* path,
                                            char* buffer, size_t size);
    // Both names are full paths; neither is relative to the other or to a descriptor.
    static SyscallReturn doLinkUnjailed(ThreadContext* t, bool* isError, const char* oldPath,
                                        const char* newPath);
    static SyscallReturn doRenameUnjailed(ThreadContext* t, bool* isError, const char* oldPath,
                                          const char* newPath);
    static SyscallReturn doUnlinkUnjailed(ThreadContext* t, bool* isError, const char* path);
    static SyscallReturn doMkdirUnjailed(ThreadContext* t, bool* isError, const char* path,
                                         int mode);
    static SyscallReturn doRmdirUnjailed(ThreadContext* t, bool* isError, const char* path);
    static SyscallReturn doChownUnjailed(ThreadContext* t, bool* isError, const char* path,
                                         uint32_t uid, uint32_t gid);
    static SyscallReturn doLchownUnjailed(ThreadContext* t, bool* isError, const char* path,
                                          uint32_t uid, uint32_t gid);
    static SyscallReturn doMknodUnjailed(ThreadContext* t, bool* isError, const char* path,
                                         int mode, uint32_t device);
    static SyscallReturn doChmodUnjailed(ThreadContext* t, bool* isError, const char* path,
                                         int mode);
    static SyscallReturn doUtimesUnjailed(ThreadContext* t, bool* isError, const char* path,
                                          const struct timeval* times);
    static SyscallReturn doUtimeUnjailed(ThreadContext* t, bool* isError, const char* path,
                                         const struct utimbuf* times);
    // A link text is cut only when it begins with the world root.
    static SyscallReturn doSymlinkUnjailed(ThreadContext* t, bool* isError,
                                           const char* linkText, const char* linkPath);
    static SyscallReturn doStatfs64Unjailed(ThreadContext* t, bool* isError, const char* path,
                                            size_t size, void* record);

    // Any slot: EOPNOTSUPP.
    template <typename... Args>
    static SyscallReturn doNotSupported(ThreadContext*, bool* isError, Args...)
    {
        *isError = true;
        // The argument types are deduced from the slot's signature, so one body fits slots of
        // differing parameters. The arguments are ignored and output buffers stay untouched; only
        // the flag and the positive errno tell the caller what happened.
        return EOPNOTSUPP;
    }
};

// fcntl on the host descriptor (host command numbers; locks already in host form). F_DUPFD and
// F_DUPFD_CLOEXEC share the descriptor's entry; the lock commands give way to subject signals.
// Commands outside the table answer EINVAL.
SyscallReturn doNativeFcntl64(ThreadContext* t, bool* isError, int fd, int cmd, long arg);

#endif
