// STAND-IN: the own process is the one whose thread group holds the pid (a tgkill probe with
// signal 0); every other pid counts as a host process.
#include "fuse/Slinux/ProcessInformation.h"

#include <sys/syscall.h>
#include <unistd.h>

void ProcessInformation::resolveRelation(ProcessInformation* owner)
{
    if (owner->relation != -1)
        return;
    const int32_t own = int32_t(getpid());
    if (owner->pid != 1 && syscall(SYS_tgkill, own, owner->pid, 0) == 0) {
        owner->threadGroupId = own;
        owner->relation = 0;
    } else {
        owner->relation = 2;
    }
}
