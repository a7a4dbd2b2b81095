// The namespace calls, plain and *at: link, unlink, rename, mkdir, rmdir, mknod, symlink and
// readlink. A plain call is its *at form relative to the working directory.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/PathCallBodies.h"

#include <fcntl.h>

namespace {

// Unpacks the subject's 32-bit system call arguments and hands them to shared bodies such as
// linkPathsAt and unlinkPathAt. A plain call supplies AT_FDCWD where its *at form reads a
// directory descriptor, so both reach the same body. Path arguments are passed on as subject
// addresses; nothing here reads the text behind them. Nothing is kept between calls, and a body's
// result and error flag go back to the caller unchanged.
constexpr uint32_t kRemoveDirectory = 0x200;

uint32_t argument(ThreadContext* t, unsigned index)
{
    // Handlers count from 1: index 1 is the call's first argument.
    return subjectConventions->getSyscallArg(t, index);
}

// The cast restores the sign: a subject's AT_FDCWD (-100) arrives as 0xFFFFFF9C and must compare
// equal to the host's constant.
int dirfdArgument(ThreadContext* t, unsigned index) { return int(argument(t, index)); }

} // namespace

SyscallReturn SyscallHandler::link(ThreadContext* t, bool* isError)
{
    // Flags of 0 leave out AT_SYMLINK_FOLLOW, which a plain link has no way to ask for.
    return linkPathsAt(t, isError, AT_FDCWD, argument(t, 1), AT_FDCWD, argument(t, 2), 0);
}

SyscallReturn SyscallHandler::linkat(ThreadContext* t, bool* isError)
{
    // The flags word goes on as the subject gave it; no bit is checked or dropped here.
    return linkPathsAt(t, isError, dirfdArgument(t, 1), argument(t, 2), dirfdArgument(t, 3),
                       argument(t, 4), argument(t, 5));
}

SyscallReturn SyscallHandler::unlink(ThreadContext* t, bool* isError)
{
    return unlinkPathAt(t, isError, AT_FDCWD, argument(t, 1), 0);
}

SyscallReturn SyscallHandler::rmdir(ThreadContext* t, bool* isError)
{
    // Only the flag separates this from unlink: with 0 the same body removes a name that is not a
    // directory.
    return unlinkPathAt(t, isError, AT_FDCWD, argument(t, 1), kRemoveDirectory);
}

SyscallReturn SyscallHandler::unlinkat(ThreadContext* t, bool* isError)
{
    // The subject's own flags choose between the unlink and the rmdir behaviour.
    return unlinkPathAt(t, isError, dirfdArgument(t, 1), argument(t, 2), argument(t, 3));
}

SyscallReturn SyscallHandler::rename(ThreadContext* t, bool* isError)
{
    return renamePathsAt(t, isError, AT_FDCWD, argument(t, 1), AT_FDCWD, argument(t, 2));
}

SyscallReturn SyscallHandler::renameat(ThreadContext* t, bool* isError)
{
    return renamePathsAt(t, isError, dirfdArgument(t, 1), argument(t, 2), dirfdArgument(t, 3),
                         argument(t, 4));
}

SyscallReturn SyscallHandler::mkdir(ThreadContext* t, bool* isError)
{
    return mkdirPathAt(t, isError, AT_FDCWD, argument(t, 1), int(argument(t, 2)));
}

SyscallReturn SyscallHandler::mkdirat(ThreadContext* t, bool* isError)
{
    return mkdirPathAt(t, isError, dirfdArgument(t, 1), argument(t, 2), int(argument(t, 3)));
}

SyscallReturn SyscallHandler::mknod(ThreadContext* t, bool* isError)
{
    // The mode becomes an int, while the device number stays an unsigned 32-bit word.
    return mknodPathAt(t, isError, AT_FDCWD, argument(t, 1), int(argument(t, 2)),
                       argument(t, 3));
}

SyscallReturn SyscallHandler::mknodat(ThreadContext* t, bool* isError)
{
    return mknodPathAt(t, isError, dirfdArgument(t, 1), argument(t, 2), int(argument(t, 3)),
                       argument(t, 4));
}

SyscallReturn SyscallHandler::symlink(ThreadContext* t, bool* isError)
{
    // The link text comes first and has no directory descriptor of its own; AT_FDCWD applies only
    // to the place of the new link.
    return symlinkPathAt(t, isError, argument(t, 1), AT_FDCWD, argument(t, 2));
}

SyscallReturn SyscallHandler::symlinkat(ThreadContext* t, bool* isError)
{
    // The descriptor sits between the two addresses because it belongs to the third argument, the
    // link's path, and not to the text.
    return symlinkPathAt(t, isError, argument(t, 1), dirfdArgument(t, 2), argument(t, 3));
}

SyscallReturn SyscallHandler::readlink(ThreadContext* t, bool* isError)
{
    // The size is signed: 0xFFFFFFFF from the subject becomes -1, not a buffer of four gigabytes.
    return readlinkPathAt(t, isError, AT_FDCWD, argument(t, 1), argument(t, 2),
                          int32_t(argument(t, 3)));
}

SyscallReturn SyscallHandler::readlinkat(ThreadContext* t, bool* isError)
{
    return readlinkPathAt(t, isError, dirfdArgument(t, 1), argument(t, 2), argument(t, 3),
                          int32_t(argument(t, 4)));
}
