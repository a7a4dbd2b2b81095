// The platform entries of the auxiliary vector, which need the process object's list.
#include "fuse/Slinux/SubjectConventions.h"

#include "fuse/Slinux-Sx86/Fuse.h"

namespace {

char platformText[] = "i686";

} // namespace

void SubjectConventions::addPlatformAuxvEntries(ThreadContext*, Fuse* fuse)
{
    fuse->addAuxvEntry(AuxvEntry::kPlatform, reinterpret_cast<uint64_t>(platformText));
    fuse->addAuxvEntry(16, kPlatformHwcap); // AT_HWCAP
}
