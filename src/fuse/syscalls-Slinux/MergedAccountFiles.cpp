// The merge functions of the four account-file kinds: passwd and group decide a shared name by
// the ids, shadow and gshadow by whose passwords the subject is to see.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/syscalls-Slinux/AccountLineMerge.h"

void PasswdFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    mergeAccountLines(passwdFormat, world, host, false);
}

void GroupFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    mergeAccountLines(groupFormat, world, host, false);
}

void ShadowFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    mergeAccountLines(shadowFormat, world, host, FU_HAVE_SEPARATE_PASSWORDS);
}

void GroupShadowFileDescriptor::mergeLines(TextFileBuffer* world, TextFileBuffer* host)
{
    mergeAccountLines(groupShadowFormat, world, host, FU_HAVE_SEPARATE_PASSWORDS);
}
