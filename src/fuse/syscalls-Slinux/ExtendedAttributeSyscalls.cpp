// The twelve extended-attribute calls: a file named by a path (the last link followed or not) or
// by a descriptor, a name, and a value or list buffer staged between subject memory and the
// host. A descriptor kind's own operation answers where it has one; otherwise the host does.
// Sizes follow the kernel's limits: a value above 64 KiB is refused before anything is staged,
// and get and list never stage (nor ask the host for) more than 64 KiB.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/FileSystemHostCall.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"
#include "fuse/common/PinnedHostPath.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

#include <type_traits>

namespace {

// Largest value or list handled in one call. InputValue refuses more with E2BIG, while
// OutputBuffer cuts a larger request down to this size, since a get or list may offer more room
// than the answer can need.
constexpr uint32_t kLargestValue = 65536;  // the kernel's XATTR_SIZE_MAX
constexpr size_t kLongestName = 255;       // and XATTR_NAME_MAX

// How a call names its file. The first two forms take a path as argument 1 and differ in whether a
// final symlink is followed. ByDescriptor takes an fd there, so no path is resolved, and the
// jailed buffer of the calling function stays unset and must not be read.
enum class Named { Following, NotFollowing, ByDescriptor };

// Arguments count from 1 here: 1 is the path or descriptor and 2 the name. Get and set then have
// the value at 3 and its size at 4, with the set flags at 5. The list calls have no name, so their
// buffer is 2 and its size 3.
uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// 0 or the errno: a name the kernel would not take (longer than 255 bytes) is ERANGE.
int readName(ThreadContext* t, uint32_t address, SubjectPathArgument* name)
{
    int error = name->read(t, address);
    // A name of 255 bytes passes and one of 256 gives ERANGE. ENAMETOOLONG from the read itself is
    // turned into the same answer, so the caller sees one errno however long the name is. An empty
    // name is not refused here.
    if (error == ENAMETOOLONG || (error == 0 && strlen(name->text()) > kLongestName))
        return ERANGE;
    return error;
}

// The file of a path form, jailed; 0 or the errno.
int resolveFile(ThreadContext* t, uint32_t address, Named how, char* jailed)
{
    // The path object lives only for this call; what the callers keep is the result in jailed,
    // which must hold kPathBufferSize bytes. Only Following resolves the last link, so
    // ByDescriptor must not come here.
    SubjectPathArgument path;
    return path.resolve(t, address, jailed, how == Named::Following);
}

// An output buffer (get, list): staged when the subject's size, as a signed value, is not
// negative; the subject's range must then be writable. The host never hears of more than it
// may write, so the size handed on is clamped too.
class OutputBuffer {
public:
    // 0 or EFAULT.
    int stage(ThreadContext* t, uint32_t subjectAddress, uint32_t subjectSize)
    {
        thread = t;
        address = subjectAddress;
        size = subjectSize;
        if (int32_t(subjectSize) <= 0 || subjectAddress == 0)
            return 0;
        // A request for 100000 bytes becomes 65536, and from here on the range check, the
        // allocation and the size handed to the operation or host all use the clamped number. Only
        // the first 65536 bytes of the subject's buffer therefore have to be writable.
        if (size > kLargestValue)
            size = kLargestValue;
        if (!theFuse->validateSubjectRange(t, address, size, false, true))
            return EFAULT;
        host = allocateTargetIoBuffer(t, address, size);
        // Nothing is marked as staged on this path, so the destructor has nothing to release.
        if (host == nullptr)
            return ENOMEM;
        staged = true;
        return 0;
    }
    // The result's bytes back into subject memory (none for a size of 0 or a failure).
    SyscallReturn finish(bool* isError, SyscallReturn result)
    {
        // The result doubles as the number of bytes to bring back, so this must run after the
        // operation or host call has set both result and isError.
        if (staged)
            copyTargetIoBufferToSubject(thread, host, address, size == 0 ? 0 : result, isError);
        // The copy ends the buffer's use; clearing the flag keeps the destructor from releasing it
        // a second time.
        staged = false;
        return result;
    }
    ~OutputBuffer()
    {
        // Reached with the flag still set only when a caller leaves between stage and finish, for
        // example when pinning the path fails. The buffer is then released and no result is copied
        // to the subject.
        if (staged)
            freeTargetIoBuffer(thread, host);
    }

    // Null unless a buffer was staged. Callers test it to choose between the clamped size and the
    // subject's own.
    unsigned char* host = nullptr;
    uint32_t size = 0;

private:
    ThreadContext* thread = nullptr;
    uint32_t address = 0;
    // True from a successful allocation until finish; it records who still has to release the
    // buffer.
    bool staged = false;
};

// An input value (set).
class InputValue {
public:
    // 0 or the errno.
    int stage(ThreadContext* t, uint32_t subjectAddress, uint32_t subjectSize)
    {
        thread = t;
        // Tested before the address, so 65537 bytes give E2BIG even with a null pointer, while
        // exactly 65536 go on.
        if (subjectSize > kLargestValue)
            return E2BIG;
        // Nothing to copy: host stays null and the call goes on. An attribute with an empty value
        // is legal, so a size of 0 is no error.
        if (subjectAddress == 0 || subjectSize == 0)
            return 0;
        if (!theFuse->validateSubjectRange(t, subjectAddress, subjectSize, true, false))
            return EFAULT;
        host = allocateTargetIoBufferFromSubject(t, subjectAddress, subjectSize);
        return host == nullptr ? ENOMEM : 0;
    }
    // The value stays staged until the calling function returns, which covers the operation or
    // host call that reads it, and each early return too.
    ~InputValue()
    {
        if (host != nullptr)
            freeTargetIoBufferFromSubject(thread, host);
    }

    unsigned char* host = nullptr;

private:
    ThreadContext* thread = nullptr;
};

// Arguments a call does not use go to the host as 0, so the two-argument remove and the
// five-argument set share this one wrapper.
uint64_t host(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3 = 0,
              uint64_t a4 = 0, uint64_t a5 = 0)
{
    return fileSystemHost(isError, number, a1, a2, a3, a4, a5);
}

// Pinning has to treat the last component the way the call does: KEEP_LAST lets an l call reach a
// link itself rather than its target.
PinnedHostPath::LastComponent lastOf(Named how)
{
    return how == Named::Following ? PinnedHostPath::FOLLOW_LAST : PinnedHostPath::KEEP_LAST;
}

// Without a kind's operation an l form acts on what an escape symlink stands for: the host's
// own file, not the link at the world root.
void followEscapeSymlink(ThreadContext* t, Named how, char* jailed)
{
    // The path is rewritten in place, so this must come after the operation lookup, which goes by
    // the unrewritten path, and before the pin, which must see the new one. Following needs no
    // such step, as resolveFile was already told to follow the last link.
    if (how == Named::NotFollowing)
        readEscapeSymlink(t, jailed, jailed, int(BaseFuse::kPathBufferSize), nullptr);
}

// Null means that the file's kind has no operation of its own for this slot, and the caller turns
// to the host. The slot also fixes the pointer type, so a call with the wrong arguments does not
// compile.
template <FileSyscallType slot>
typename FileOperation<slot>::Pointer pathOperation(const char* jailed)
{
    SpecialFileMethod method = getSpecialFileMethodForPath(slot, jailed);
    return method != nullptr ? asFileOperation<slot>(method) : nullptr;
}

// The descriptor counterpart of pathOperation, with the same meaning of null.
template <FileSyscallType slot>
typename FileOperation<slot>::Pointer descriptorOperation(ThreadContext* t, int fd)
{
    SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd);
    return method != nullptr ? asFileOperation<slot>(method) : nullptr;
}

template <FileSyscallType pathSlot, FileSyscallType linkSlot>
typename FileOperation<pathSlot>::Pointer operationOf(const char* jailed, Named how)
{
    // One call site uses the pointer for both slots, so a signature changed for only one of them
    // is stopped here at compile time.
    static_assert(std::is_same<typename FileOperation<pathSlot>::Pointer,
                               typename FileOperation<linkSlot>::Pointer>::value,
                  "both path forms take the same arguments");
    return how == Named::Following ? pathOperation<pathSlot>(jailed)
                                   : pathOperation<linkSlot>(jailed);
}

// The order of checks decides which errno a call with several faults gets: an unreadable path
// address first, then the name, then the descriptor or path, and last the output buffer. With a
// bad name and a missing file, the name's error is the one reported.
SyscallReturn getAttribute(ThreadContext* t, bool* isError, Named how, uint64_t hostCall)
{
    SubjectPathArgument name;
    char jailed[BaseFuse::kPathBufferSize];
    const int fd = int(argument(t, 1));
    if (how != Named::ByDescriptor) {
        // Only the address is tested here; the path itself is read and resolved after the name.
        if (!theFuse->validateSubjectAddress(t, argument(t, 1), true, false))
            return failSyscall(isError, EFAULT);
    }
    if (int error = readName(t, argument(t, 2), &name))
        return failSyscall(isError, error);
    // As the kernel: the name before the descriptor.
    if (how == Named::ByDescriptor && !isProgramDescriptor(t, fd))
        return failSyscall(isError, EBADF);
    if (how != Named::ByDescriptor) {
        if (int error = resolveFile(t, argument(t, 1), how, jailed))
            return failSyscall(isError, error);
    }
    OutputBuffer value;
    if (int error = value.stage(t, argument(t, 3), argument(t, 4)))
        return failSyscall(isError, error);
    // A size of 0 stages nothing, so the operation or host gets a null buffer and 0, the usual way
    // to ask how long the value is. With a staged buffer the clamped size must be used, since the
    // buffer is no longer than that.
    const size_t size = value.host != nullptr ? value.size : argument(t, 4);
    SyscallReturn result;
    if (how == Named::ByDescriptor) {
        if (auto operation = descriptorOperation<FILE_FGETXATTR>(t, fd))
            result = operation(t, isError, fd, name.text(), value.host, size);
        else
            result = SyscallReturn(host(isError, hostCall, hostWord(fd), hostWord(name.text()),
                                        hostWord(value.host), size));
    } else if (auto operation = operationOf<FILE_GETXATTR, FILE_LGETXATTR>(jailed, how)) {
        result = operation(t, isError, jailed, name.text(), value.host, size);
    } else {
        followEscapeSymlink(t, how, jailed);
        // The pin must stay alive until the host call returns, because pin.path() is what the host
        // is given.
        PinnedHostPath pin(jailed, lastOf(how));
        if (pin.error() != 0)
            return failSyscall(isError, pin.error());
        result = SyscallReturn(host(isError, hostCall, hostWord(pin.path()), hostWord(name.text()),
                                    hostWord(value.host), size));
    }
    // Failed results from the operation or the host pass through here as well, so the buffer is
    // released on both outcomes.
    return value.finish(isError, result);
}

// Checks run in the order flags, path address, name, value, then descriptor or path. A value that
// is too large is thus reported as E2BIG even when the file does not exist.
SyscallReturn setAttribute(ThreadContext* t, bool* isError, Named how, uint64_t hostCall)
{
    SubjectPathArgument name;
    char jailed[BaseFuse::kPathBufferSize];
    const int fd = int(argument(t, 1));
    // As the kernel: flags other than XATTR_CREATE and XATTR_REPLACE before anything is read.
    if ((argument(t, 5) & ~3u) != 0)
        return failSyscall(isError, EINVAL);
    if (how != Named::ByDescriptor) {
        if (!theFuse->validateSubjectAddress(t, argument(t, 1), true, false))
            return failSyscall(isError, EFAULT);
    }
    if (int error = readName(t, argument(t, 2), &name))
        return failSyscall(isError, error);
    InputValue value;
    const uint32_t size = argument(t, 4);
    const int flags = int(argument(t, 5));
    if (int error = value.stage(t, argument(t, 3), size))
        return failSyscall(isError, error);
    if (how == Named::ByDescriptor) {
        // As the kernel: the name and the value before the descriptor.
        if (!isProgramDescriptor(t, fd))
            return failSyscall(isError, EBADF);
        if (auto operation = descriptorOperation<FILE_FSETXATTR>(t, fd))
            return operation(t, isError, fd, name.text(), value.host, size, flags);
        return SyscallReturn(host(isError, hostCall, hostWord(fd), hostWord(name.text()),
                                  hostWord(value.host), size, hostWord(flags)));
    }
    if (int error = resolveFile(t, argument(t, 1), how, jailed))
        return failSyscall(isError, error);
    // Nothing has to be copied back after a set, so the result is returned directly and the
    // destructor of value releases the staged bytes.
    if (auto operation = operationOf<FILE_SETXATTR, FILE_LSETXATTR>(jailed, how))
        return operation(t, isError, jailed, name.text(), value.host, size, flags);
    followEscapeSymlink(t, how, jailed);
    PinnedHostPath pin(jailed, lastOf(how));
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    return SyscallReturn(host(isError, hostCall, hostWord(pin.path()), hostWord(name.text()),
                              hostWord(value.host), size, hostWord(flags)));
}

// Without a name to read, the path is resolved first, so a missing file is reported ahead of an
// unwritable buffer. The rest runs as in getAttribute, with the list of names in place of the
// value.
SyscallReturn listAttributes(ThreadContext* t, bool* isError, Named how, uint64_t hostCall)
{
    char jailed[BaseFuse::kPathBufferSize];
    const int fd = int(argument(t, 1));
    if (how != Named::ByDescriptor) {
        if (int error = resolveFile(t, argument(t, 1), how, jailed))
            return failSyscall(isError, error);
    }
    OutputBuffer list;
    if (int error = list.stage(t, argument(t, 2), argument(t, 3)))
        return failSyscall(isError, error);
    // As for a value: size 0 with no buffer asks for the length of the list.
    const size_t size = list.host != nullptr ? list.size : argument(t, 3);
    char* buffer = reinterpret_cast<char*>(list.host);
    SyscallReturn result;
    if (how == Named::ByDescriptor) {
        if (auto operation = descriptorOperation<FILE_FLISTXATTR>(t, fd))
            result = operation(t, isError, fd, buffer, size);
        else
            result = SyscallReturn(host(isError, hostCall, hostWord(fd), hostWord(buffer), size));
    } else if (auto operation = operationOf<FILE_LISTXATTR, FILE_LLISTXATTR>(jailed, how)) {
        result = operation(t, isError, jailed, buffer, size);
    } else {
        followEscapeSymlink(t, how, jailed);
        PinnedHostPath pin(jailed, lastOf(how));
        if (pin.error() != 0)
            return failSyscall(isError, pin.error());
        result = SyscallReturn(
            host(isError, hostCall, hostWord(pin.path()), hostWord(buffer), size));
    }
    return list.finish(isError, result);
}

// The name is the only data read besides the path, and nothing is staged, so each branch can
// return its result at once.
SyscallReturn removeAttribute(ThreadContext* t, bool* isError, Named how, uint64_t hostCall)
{
    SubjectPathArgument name;
    char jailed[BaseFuse::kPathBufferSize];
    const int fd = int(argument(t, 1));
    if (how != Named::ByDescriptor) {
        if (!theFuse->validateSubjectAddress(t, argument(t, 1), true, false))
            return failSyscall(isError, EFAULT);
    }
    if (int error = readName(t, argument(t, 2), &name))
        return failSyscall(isError, error);
    if (how == Named::ByDescriptor) {
        // As the kernel: the name before the descriptor.
        if (!isProgramDescriptor(t, fd))
            return failSyscall(isError, EBADF);
        if (auto operation = descriptorOperation<FILE_FREMOVEXATTR>(t, fd))
            return operation(t, isError, fd, name.text());
        return SyscallReturn(host(isError, hostCall, hostWord(fd), hostWord(name.text())));
    }
    // Resolved only after the name was accepted, so a name that is too long gives ERANGE even for
    // a missing path.
    if (int error = resolveFile(t, argument(t, 1), how, jailed))
        return failSyscall(isError, error);
    if (auto operation = operationOf<FILE_REMOVEXATTR, FILE_LREMOVEXATTR>(jailed, how))
        return operation(t, isError, jailed, name.text());
    followEscapeSymlink(t, how, jailed);
    PinnedHostPath pin(jailed, lastOf(how));
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    return SyscallReturn(host(isError, hostCall, hostWord(pin.path()), hostWord(name.text())));
}

} // namespace

// Each handler pairs a form with the host call of the same form. The two must agree, since the
// form decides whether the host's first argument is a pinned path or a descriptor.
SyscallReturn SyscallHandler::Linux_setxattr(ThreadContext* t, bool* isError)
{
    return setAttribute(t, isError, Named::Following, SYS_setxattr);
}

SyscallReturn SyscallHandler::Linux_lsetxattr(ThreadContext* t, bool* isError)
{
    return setAttribute(t, isError, Named::NotFollowing, SYS_lsetxattr);
}

SyscallReturn SyscallHandler::Linux_fsetxattr(ThreadContext* t, bool* isError)
{
    return setAttribute(t, isError, Named::ByDescriptor, SYS_fsetxattr);
}

SyscallReturn SyscallHandler::Linux_getxattr(ThreadContext* t, bool* isError)
{
    return getAttribute(t, isError, Named::Following, SYS_getxattr);
}

SyscallReturn SyscallHandler::Linux_lgetxattr(ThreadContext* t, bool* isError)
{
    return getAttribute(t, isError, Named::NotFollowing, SYS_lgetxattr);
}

SyscallReturn SyscallHandler::Linux_fgetxattr(ThreadContext* t, bool* isError)
{
    return getAttribute(t, isError, Named::ByDescriptor, SYS_fgetxattr);
}

SyscallReturn SyscallHandler::Linux_listxattr(ThreadContext* t, bool* isError)
{
    return listAttributes(t, isError, Named::Following, SYS_listxattr);
}

SyscallReturn SyscallHandler::Linux_llistxattr(ThreadContext* t, bool* isError)
{
    return listAttributes(t, isError, Named::NotFollowing, SYS_llistxattr);
}

SyscallReturn SyscallHandler::Linux_flistxattr(ThreadContext* t, bool* isError)
{
    return listAttributes(t, isError, Named::ByDescriptor, SYS_flistxattr);
}

SyscallReturn SyscallHandler::Linux_removexattr(ThreadContext* t, bool* isError)
{
    return removeAttribute(t, isError, Named::Following, SYS_removexattr);
}

SyscallReturn SyscallHandler::Linux_lremovexattr(ThreadContext* t, bool* isError)
{
    return removeAttribute(t, isError, Named::NotFollowing, SYS_lremovexattr);
}

// The descriptor form gives the host the subject's fd number unchanged, once isProgramDescriptor
// has accepted it.
SyscallReturn SyscallHandler::Linux_fremovexattr(ThreadContext* t, bool* isError)
{
    return removeAttribute(t, isError, Named::ByDescriptor, SYS_fremovexattr);
}
