// Liveness tests of processes and of translator processes' sockets.
#include "daemonProtocol/ProcessLiveness.h"

#include "daemonProtocol/DaemonPaths.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

bool isProcessGone(int pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

char processStateLetter(int pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    FILE* file = fopen(path, "re");
    // A stat file hidden from this account (hidepid) says nothing: only the kernel's ESRCH does.
    if (file == nullptr)
        return isProcessGone(pid) ? 'X' : '?';
    char line[512] = {};
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    const char* close = read ? strrchr(line, ')') : nullptr;
    char state = 'X';
    if (close == nullptr || sscanf(close + 1, " %c", &state) != 1)
        return 'X';
    return state;
}

bool isProcessZombie(int pid)
{
    const char state = processStateLetter(pid);
    return state == 'Z' || (state == 'X' && isProcessGone(pid));
}

int pidFromSocketName(const char* name, bool skipDirectory)
{
    if (skipDirectory)
        name += daemonPaths.clientDirectoryLength;
    return static_cast<int>(strtol(name, nullptr, 10));
}

namespace {

bool listed(Lite_Array<int32_t>& pids, int32_t pid)
{
    for (uint32_t i = 0; i < pids.count(); i++)
        if (pids[i] == pid)
            return true;
    return false;
}

} // namespace

Lite_Array<int32_t>* listLiveClientPids(int ownPid)
{
    Lite_Array<int32_t>* pids = new Lite_Array<int32_t>(200);
    DIR* directory = opendir(daemonPaths.clientDirectory);
    if (directory == nullptr) {
        pids->addItem(ownPid);
        return pids;
    }
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        int pid = pidFromSocketName(entry->d_name, false);
        // kill(0, 0) names the process group: a name that is no pid is no client. A pid whose
        // own name another account took has a second entry: it is listed once.
        if (pid > 0 && !isProcessGone(pid) && !listed(*pids, pid))
            pids->addItem(pid);
    }
    closedir(directory);
    return pids;
}

bool hasClientSocket(int pid)
{
    DIR* directory = opendir(daemonPaths.clientDirectory);
    if (directory == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = readdir(directory)) {
        if (pid <= 0 || entry->d_name[0] == '.' || pidFromSocketName(entry->d_name, false) != pid)
            continue;
        found = kill(pid, 0) == 0 || errno != ESRCH;
        break;
    }
    closedir(directory);
    return found;
}
