// The translator processes are the ones with a socket in the daemon's client directory.
#include "fuse/proc-Slinux/ProcessList.h"

#include "daemonProtocol/ProcessLiveness.h"

#include <unistd.h>

pid_t* buildProcessPidList(uint32_t* count)
{
    const pid_t own = getpid();
    Lite_Array<int32_t>* live = listLiveClientPids(int(own));
    uint32_t found = live ? live->count() : 0;
    pid_t* pids = new pid_t[found + 1];
    uint32_t used = 0;
    bool ownListed = false;
    for (uint32_t i = 0; i < found; ++i) {
        pids[used++] = pid_t((*live)[i]);
        ownListed = ownListed || (*live)[i] == own;
    }
    // A process without a socket yet (or whose directory cannot be read) still sees itself.
    if (!ownListed)
        pids[used++] = own;
    delete live;
    *count = used;
    return pids;
}
