// Host operations on paths for the emulated kinds' tables: on the jailed path, or (unjailed) on
// the path behind the world root.
#include "fuse/syscalls-Slinux/NativeFileDescriptor.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include "platform/HostSyscall.h"

#include <sys/syscall.h>

namespace {

// Carries out path operations on the host. An operation pins its path with pinned() and makes the
// host call on the pinned spelling inside a lambda, through host() or through a wrapper such as
// hostTruncate. The Unjailed forms cut the world root off the path with unjailed() and then run
// the jailed form, so they are pinned in the same way. A result has two parts: the returned
// SyscallReturn holds the value or the errno, and the bool tells which of the two it is.
uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
// An int is cast to long before it gets here, so its sign is kept across all 64 bits: -1 becomes
// 0xffffffffffffffff, not 0x00000000ffffffff.
uint64_t word(long value) { return uint64_t(value); }

// Arguments a call does not take stay 0. Five are enough for the calls below: setxattr and
// lsetxattr take the most and use exactly five.
SyscallReturn host(bool* isError, uint64_t number, uint64_t a1 = 0, uint64_t a2 = 0,
                   uint64_t a3 = 0, uint64_t a4 = 0, uint64_t a5 = 0)
{
    return SyscallReturn(rawHostSyscall(isError, number, a1, a2, a3, a4, a5));
}

// For calls that act on the name itself, such as lstat, unlink and rename. The choice must agree
// with the host call it is paired with: a followed link would make lstat describe the link's
// target.
constexpr PinnedHostPath::LastComponent kKeep = PinnedHostPath::KEEP_LAST;
// For calls that act on what a final link leads to, such as stat, chmod and truncate.
constexpr PinnedHostPath::LastComponent kFollow = PinnedHostPath::FOLLOW_LAST;

// The host call on the pinned form of a jailed path: no directory of it can have become a
// link out of the world since the walk. A pin that fails answers its errno.
template <typename Call>
SyscallReturn pinned(bool* isError, const char* path, PinnedHostPath::LastComponent last,
                     Call call)
{
    // The pin is a local, so it still exists while the call runs. The pointer from pin.path() must
    // not be kept beyond the lambda.
    PinnedHostPath pin(path, last);
    // Checked before pin.path() is used: after a failed pin the host call is not made at all.
    if (pin.error() != 0) {
        *isError = true;
        return SyscallReturn(pin.error());
    }
    // From here on the flag is the call's business; pinned() writes it only when the pin fails.
    return call(pin.path());
}

// The path behind the world root (the jailed paths these get always begin with it).
const char* unjailed(const char* path)
{
    // A path outside the root comes back unchanged, which matters for link texts, as they may say
    // anything.
    if (!BaseFuse::isPathInSubjectWorld(path, BaseFuse::WORLD_ROOT))
        return path;
    // The result points into the caller's string, so nothing is allocated and it lives as long as
    // that string.
    return path + BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
}

} // namespace

typedef NativeFileDescriptor N;

// The host's access takes a path and a mode but no flags, so the last argument is not forwarded.
SyscallReturn N::doAccess(ThreadContext*, bool* e, const char* p, int mode, int)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_access, word(q), word(long(mode))); });
}
// The kernel resolves the pinned path during the call, so the working directory stays set after
// the pin is gone. It belongs to the whole host process, unless threads have been separated from
// it.
SyscallReturn N::doChdir(ThreadContext*, bool* e, const char* p)
{
    return pinned(e, p, kFollow, [&](const char* q) { return host(e, SYS_chdir, word(q)); });
}
// The host kernel writes straight into st with no conversion here, so TargetStat64 must match the
// record that the host's stat fills.
SyscallReturn N::doStat64(ThreadContext*, bool* e, const char* p, TargetStat64* st)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_stat, word(q), word(st)); });
}
SyscallReturn N::doLstat64(ThreadContext*, bool* e, const char* p, TargetStat64* st)
{
    return pinned(e, p, kKeep,
                  [&](const char* q) { return host(e, SYS_lstat, word(q), word(st)); });
}
SyscallReturn N::doTruncate64(ThreadContext*, bool* e, const char* p, int64_t length)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return SyscallReturn(hostTruncate(e, q, length)); });
}
// The answer is the number of bytes stored, and readlink adds no terminating null. The last
// component has to be kept, since after following it there would be no link left to read.
SyscallReturn N::doReadlink(ThreadContext*, bool* e, const char* p, char* buffer, size_t size)
{
    return pinned(e, p, kKeep, [&](const char* q) {
        return host(e, SYS_readlink, word(q), word(buffer), size);
    });
}
// The second pin is made inside the first one's lambda, so both exist when link runs. If the
// second fails, its errno is the answer and no link is made. Keeping the last component of oldPath
// suits the Linux link call, which links a symbolic link itself and not its target.
SyscallReturn N::doLink(ThreadContext*, bool* e, const char* oldPath, const char* newPath)
{
    return pinned(e, oldPath, kKeep, [&](const char* from) {
        return pinned(e, newPath, kKeep,
                      [&](const char* to) { return host(e, SYS_link, word(from), word(to)); });
    });
}
// Nested as in doLink. Keeping both last components means that a link is renamed as a link, and
// that a link standing at newPath is replaced while its target stays.
SyscallReturn N::doRename(ThreadContext*, bool* e, const char* oldPath, const char* newPath)
{
    return pinned(e, oldPath, kKeep, [&](const char* from) {
        return pinned(e, newPath, kKeep,
                      [&](const char* to) { return host(e, SYS_rename, word(from), word(to)); });
    });
}
SyscallReturn N::doUnlink(ThreadContext*, bool* e, const char* p)
{
    return pinned(e, p, kKeep, [&](const char* q) { return host(e, SYS_unlink, word(q)); });
}
// The last component normally does not exist yet, so there is nothing to follow; an existing name,
// even a dangling link, gives EEXIST.
SyscallReturn N::doMkdir(ThreadContext*, bool* e, const char* p, int mode)
{
    return pinned(e, p, kKeep,
                  [&](const char* q) { return host(e, SYS_mkdir, word(q), word(long(mode))); });
}
SyscallReturn N::doRmdir(ThreadContext*, bool* e, const char* p)
{
    return pinned(e, p, kKeep, [&](const char* q) { return host(e, SYS_rmdir, word(q)); });
}
// The ids are widened without a sign: 0xffffffff arrives as 4294967295, whose low 32 bits chown
// still reads as "leave this id unchanged".
SyscallReturn N::doChown(ThreadContext*, bool* e, const char* p, uint32_t uid, uint32_t gid)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_chown, word(q), uid, gid); });
}
SyscallReturn N::doLchown(ThreadContext*, bool* e, const char* p, uint32_t uid, uint32_t gid)
{
    return pinned(e, p, kKeep,
                  [&](const char* q) { return host(e, SYS_lchown, word(q), uid, gid); });
}
// The mode carries the file type along with the permissions, and the device number is passed on as
// given, without re-encoding.
SyscallReturn N::doMknod(ThreadContext*, bool* e, const char* p, int mode, uint32_t device)
{
    return pinned(e, p, kKeep, [&](const char* q) {
        return host(e, SYS_mknod, word(q), word(long(mode)), device);
    });
}
SyscallReturn N::doChmod(ThreadContext*, bool* e, const char* p, int mode)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_chmod, word(q), word(long(mode))); });
}
// A null times becomes the argument 0, for which the kernel sets both times to the present.
SyscallReturn N::doUtimes(ThreadContext*, bool* e, const char* p, const struct timeval* times)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_utimes, word(q), word(times)); });
}
SyscallReturn N::doUtime(ThreadContext*, bool* e, const char* p, const struct utimbuf* times)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_utime, word(q), word(times)); });
}
// With size 0 the kernel writes nothing to value and answers the length needed, so a caller can
// ask first and fetch later.
SyscallReturn N::doGetxattr(ThreadContext*, bool* e, const char* p, const char* name, void* value,
                            size_t size)
{
    return pinned(e, p, kFollow, [&](const char* q) {
        return host(e, SYS_getxattr, word(q), word(name), word(value), size);
    });
}
SyscallReturn N::doLgetxattr(ThreadContext*, bool* e, const char* p, const char* name, void* value,
                             size_t size)
{
    return pinned(e, p, kKeep, [&](const char* q) {
        return host(e, SYS_lgetxattr, word(q), word(name), word(value), size);
    });
}
// The flags decide whether an attribute that exists already, or one that is missing, counts as an
// error; 0 accepts both.
SyscallReturn N::doSetxattr(ThreadContext*, bool* e, const char* p, const char* name,
                            const void* value, size_t size, int flags)
{
    return pinned(e, p, kFollow, [&](const char* q) {
        return host(e, SYS_setxattr, word(q), word(name), word(value), size, word(long(flags)));
    });
}
SyscallReturn N::doLsetxattr(ThreadContext*, bool* e, const char* p, const char* name,
                             const void* value, size_t size, int flags)
{
    return pinned(e, p, kKeep, [&](const char* q) {
        return host(e, SYS_lsetxattr, word(q), word(name), word(value), size, word(long(flags)));
    });
}
// The names arrive one after another, each ending in a null; size 0 asks for the total length.
SyscallReturn N::doListxattr(ThreadContext*, bool* e, const char* p, char* list, size_t size)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_listxattr, word(q), word(list), size); });
}
SyscallReturn N::doLlistxattr(ThreadContext*, bool* e, const char* p, char* list, size_t size)
{
    return pinned(e, p, kKeep, [&](const char* q) {
        return host(e, SYS_llistxattr, word(q), word(list), size);
    });
}
SyscallReturn N::doRemovexattr(ThreadContext*, bool* e, const char* p, const char* name)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return host(e, SYS_removexattr, word(q), word(name)); });
}
SyscallReturn N::doLremovexattr(ThreadContext*, bool* e, const char* p, const char* name)
{
    return pinned(e, p, kKeep,
                  [&](const char* q) { return host(e, SYS_lremovexattr, word(q), word(name)); });
}
SyscallReturn N::doTruncate(ThreadContext*, bool* e, const char* p, long length)
{
    return pinned(e, p, kFollow,
                  [&](const char* q) { return SyscallReturn(hostTruncate(e, q, length)); });
}
// Just linkPath is pinned. The text is stored as it stands and need not name anything that exists.
SyscallReturn N::doSymlink(ThreadContext*, bool* e, const char* text, const char* linkPath)
{
    return pinned(e, linkPath, kKeep,
                  [&](const char* q) { return host(e, SYS_symlink, word(text), word(q)); });
}
// The size of the record goes to the wrapper along with the buffer, ahead of it in the argument
// order.
SyscallReturn N::doStatfs64(ThreadContext*, bool* e, const char* p, size_t size, void* record)
{
    return pinned(e, p, kFollow,
                  [&](const char *q) { return SyscallReturn(hostStatfs64(e, q, size, record)); });
}

SyscallReturn N::doAccessUnjailed(ThreadContext *t, bool *e, const char *p, int mode, int flags)
{
    return doAccess(t, e, unjailed(p), mode, flags);
}
SyscallReturn N::doChdirUnjailed(ThreadContext* t, bool* e, const char* p)
{
    return doChdir(t, e, unjailed(p));
}
SyscallReturn N::doStat64Unjailed(ThreadContext* t, bool* e, const char* p, TargetStat64* st)
{
    return doStat64(t, e, unjailed(p), st);
}
SyscallReturn N::doLstat64Unjailed(ThreadContext* t, bool* e, const char* p, TargetStat64* st)
{
    return doLstat64(t, e, unjailed(p), st);
}
SyscallReturn N::doTruncate64Unjailed(ThreadContext* t, bool* e, const char* p, int64_t length)
{
    return doTruncate64(t, e, unjailed(p), length);
}
SyscallReturn N::doReadlinkUnjailed(ThreadContext* t, bool* e, const char* p, char* buffer,
                                    size_t size)
{
    return doReadlink(t, e, unjailed(p), buffer, size);
}
// Each path is stripped on its own, so one may lie in the world root and the other not.
SyscallReturn N::doLinkUnjailed(ThreadContext* t, bool* e, const char* oldPath,
                                const char* newPath)
{
    return doLink(t, e, unjailed(oldPath), unjailed(newPath));
}
SyscallReturn N::doRenameUnjailed(ThreadContext* t, bool* e, const char* oldPath,
                                  const char* newPath)
{
    return doRename(t, e, unjailed(oldPath), unjailed(newPath));
}
SyscallReturn N::doUnlinkUnjailed(ThreadContext* t, bool* e, const char* p)
{
    return doUnlink(t, e, unjailed(p));
}
SyscallReturn N::doMkdirUnjailed(ThreadContext* t, bool* e, const char* p, int mode)
{
    return doMkdir(t, e, unjailed(p), mode);
}
SyscallReturn N::doRmdirUnjailed(ThreadContext* t, bool* e, const char* p)
{
    return doRmdir(t, e, unjailed(p));
}
SyscallReturn N::doChownUnjailed(ThreadContext* t, bool* e, const char* p, uint32_t uid,
                                 uint32_t gid)
{
    return doChown(t, e, unjailed(p), uid, gid);
}
SyscallReturn N::doLchownUnjailed(ThreadContext* t, bool* e, const char* p, uint32_t uid,
                                  uint32_t gid)
{
    return doLchown(t, e, unjailed(p), uid, gid);
}
SyscallReturn N::doMknodUnjailed(ThreadContext* t, bool* e, const char* p, int mode,
                                 uint32_t device)
{
    return doMknod(t, e, unjailed(p), mode, device);
}
SyscallReturn N::doChmodUnjailed(ThreadContext* t, bool* e, const char* p, int mode)
{
    return doChmod(t, e, unjailed(p), mode);
}
SyscallReturn N::doUtimesUnjailed(ThreadContext* t, bool* e, const char* p,
                                  const struct timeval* times)
{
    return doUtimes(t, e, unjailed(p), times);
}
SyscallReturn N::doUtimeUnjailed(ThreadContext* t, bool* e, const char* p,
                                 const struct utimbuf* times)
{
    return doUtime(t, e, unjailed(p), times);
}
// The text is stripped too, unlike in doSymlink: a text that begins with the world root is stored
// without it, and other texts are stored unchanged.
SyscallReturn N::doSymlinkUnjailed(ThreadContext* t, bool* e, const char* text,
                                   const char* linkPath)
{
    return doSymlink(t, e, unjailed(text), unjailed(linkPath));
}
SyscallReturn N::doStatfs64Unjailed(ThreadContext* t, bool* e, const char* p, size_t size,
                                    void* record)
{
    return doStatfs64(t, e, unjailed(p), size, record);
}
