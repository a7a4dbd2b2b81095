// The four account-file kinds: their merge functions (passwd and group decide a shared name by
// the ids, shadow and gshadow by whose passwords the subject is to see) and their own operations.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/syscalls-Slinux/AccountLineMerge.h"
#include "fuse/syscalls-Slinux/MergedFileEngine.h"

// Supplies the part of the merged account files that differs by kind: a merge function, a type
// code and the open, stat and lstat entry points, all run by AbstractMergeFileDescriptor. On an
// open, a stat or a start-up adoption the engine reads the world's copy and the host's file, then
// calls the kind's mergeLines on the two buffers. The result has to be left in the host buffer,
// because the engine frees the world's data afterwards and returns the host's data and length.
// When the host's file cannot be read, mergeLines is not called and the world's text stands alone.
void PasswdFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    // The constant false keeps passwd merging independent of FU_HAVE_SEPARATE_PASSWORDS, which is
    // consulted for the two shadow kinds only.
    mergeAccountLines(passwdFormat, world, host, false);
}

void GroupFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    mergeAccountLines(groupFormat, world, host, false);
}

// Must keep the same signature as the other kinds, since its address is handed to the engine as a
// MergeFunction and called there without an object.
void ShadowFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    mergeAccountLines(shadowFormat, world, host, FU_HAVE_SEPARATE_PASSWORDS);
}

void GroupShadowFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    // Takes the same switch as shadow, so that one setting decides for user and group passwords
    // alike.
    mergeAccountLines(groupShadowFormat, world, host, FU_HAVE_SEPARATE_PASSWORDS);
}

// Open, stat and lstat by path and the start-up adoption of each kind: the engine's, with the
// kind's type code and merge function.
#define HELIART_MERGED_KIND_OPERATIONS(Kind, typeCode)                                        \
    SyscallReturn Kind::doOpen(ThreadContext* t, bool* e, const char* path, int flags,        \
                               int mode)                                                      \
    {                                                                                         \
        return AbstractMergeFileDescriptor::openMerged(t, e, path, flags, mode, typeCode,     \
                                                       &Kind::mergeLines);                    \
    }                                                                                         \
    SyscallReturn Kind::doStat64(ThreadContext* t, bool* e, const char* path,                 \
                                 TargetStat64* st)                                            \
    {                                                                                         \
        return AbstractMergeFileDescriptor::statMerged(t, e, path, st, true,                  \
                                                       &Kind::mergeLines);                    \
    }                                                                                         \
    SyscallReturn Kind::doLstat64(ThreadContext* t, bool* e, const char* path,                \
                                  TargetStat64* st)                                           \
    {                                                                                         \
        return AbstractMergeFileDescriptor::statMerged(t, e, path, st, false,                 \
                                                       &Kind::mergeLines);                    \
    }                                                                                         \
    void Kind::handlePreviouslyOpenedFile(ThreadContext* t, unsigned int fd)                  \
    {                                                                                         \
        AbstractMergeFileDescriptor::adoptMerged(t, fd, &Kind::mergeLines);                   \
    }                                                                                         \
    SpecialFileMethod Kind::ownOperation(FileSyscallType slot)                                \
    {                                                                                         \
        switch (slot) {                                                                       \
        case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&Kind::doOpen);                 \
        case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&Kind::doStat64);           \
        case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&Kind::doLstat64);        \
        default: return nullptr;                                                              \
        }                                                                                     \
    }

// The number reaches openMerged alone, which records it with the descriptor: opening passwd passes
// 57, while stat and adoption pass just the merge function. ownOperation answers three slots and
// gives nullptr for others such as FILE_READ, which AbstractMergeFileDescriptor::operation serves
// for all four kinds.
HELIART_MERGED_KIND_OPERATIONS(PasswdFileDescriptor, 57)
HELIART_MERGED_KIND_OPERATIONS(GroupFileDescriptor, 58)
HELIART_MERGED_KIND_OPERATIONS(ShadowFileDescriptor, 59)
HELIART_MERGED_KIND_OPERATIONS(GroupShadowFileDescriptor, 60)
#undef HELIART_MERGED_KIND_OPERATIONS
