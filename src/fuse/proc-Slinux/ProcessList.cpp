#include "fuse/proc-Slinux/ProcessList.h"

#include <unistd.h>

// STAND-IN until the daemon channel lists the translator processes: the own process alone.
pid_t* buildProcessPidList(uint32_t* count)
{
    pid_t* pids = new pid_t[1];
    pids[0] = getpid();
    *count = 1;
    return pids;
}
