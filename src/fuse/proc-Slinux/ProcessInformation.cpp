// Which process a /proc path names and how it relates to the caller.
#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/proc-Slinux/RemoteProcRequests.h"

#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char* statusRoot = "/proc";
pid_t listenerThread = 0;

// EPERM: the thread is there, in that group, and another account's.
bool tgkillProbe(pid_t group, pid_t tid)
{
    return syscall(SYS_tgkill, group, tid, 0) == 0 || errno == EPERM;
}

bool hostProcessGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

int32_t stateCode(char letter)
{
    static const char letters[] = "RSTZDX";
    const char* found = letter ? strchr(letters, letter) : nullptr;
    return found ? int32_t(found - letters) : -1;
}

// The value after "<field>:" at a line start, null when the text has no such line. Fields are
// found by name: the order of the status lines differs between kernels.
const char* fieldValue(const char* text, const char* field)
{
    size_t length = strlen(field);
    const char* line = text;
    while (*line) {
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            const char* value = line + length + 1;
            while (*value == ' ' || *value == '\t')
                ++value;
            return value;
        }
        const char* lineFeed = strchr(line, '\n');
        if (!lineFeed)
            break;
        line = lineFeed + 1;
    }
    return nullptr;
}

} // namespace

void setProcessStatusRoot(const char* root) { statusRoot = root; }
void setListenerThreadId(pid_t tid) { listenerThread = tid; }

int32_t ProcessInformation::readHostStatus(pid_t pid, int32_t* hostState)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%d/status", statusRoot, int(pid));
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        // A status hidden from this account (hidepid) is no sign of an end.
        if (errno == ENOENT && hostProcessGone(pid))
            *hostState = 5;
        return -1;
    }
    char text[4097];
    ssize_t got = read(fd, text, 4096);
    close(fd);
    if (got < 0)
        return -1;
    text[got] = '\0';
    const char* state = fieldValue(text, "State");
    *hostState = state ? stateCode(*state) : -1;
    const char* group = fieldValue(text, "Tgid");
    return group ? int32_t(strtol(group, nullptr, 10)) : -1;
}

void ProcessInformation::resolveHostState(ProcessInformation* owner)
{
    if (owner->hostState != -1)
        return;
    int32_t group = readHostStatus(owner->pid, &owner->hostState);
    if (owner->threadGroupId == -1)
        owner->threadGroupId = group;
}

void ProcessInformation::resolveThreadGroup(ProcessInformation* owner, pid_t* ownPid)
{
    if (owner->threadGroupId != -1) {
        if (ownPid)
            *ownPid = getpid();
        return;
    }
    if (listenerThread != 0 && owner->pid == listenerThread)
        return;
    const pid_t own = getpid();
    if (ownPid)
        *ownPid = own;
    if (owner->pid == own) {
        owner->threadGroupId = own;
        return;
    }
    if (owner->pid > 0 && tgkillProbe(owner->pid, owner->pid)) {
        owner->threadGroupId = owner->pid;
        return;
    }
    int32_t group = readHostStatus(owner->pid, &owner->hostState);
    if (group != -1) {
        owner->threadGroupId = group;
        return;
    }
    // A thread whose status this account cannot read is looked for in this process alone;
    // elsewhere it stays of no known group: trying every pid as its group would take millions
    // of calls.
    if (owner->pid > 0 && syscall(SYS_tgkill, own, owner->pid, 0) == 0)
        owner->threadGroupId = own;
}

void ProcessInformation::resolveRelation(ProcessInformation* owner)
{
    if (owner->relation != -1)
        return;
    if (owner->pid == 1) {
        owner->relation = 2;
        return;
    }
    pid_t own = 0;
    resolveThreadGroup(owner, &own);
    if (owner->threadGroupId == -1)
        return;
    if (owner->cloneKind == 2) {
        owner->relation =
            threadManager && threadManager->findContextByTid(uint32_t(owner->pid)) ? 0 : 1;
        return;
    }
    owner->relation = owner->threadGroupId == own ? 0 : 1;
    // A live process with no translator (no client socket) has nothing to hide or answer: the
    // host's view of it, as of pid 1. A zombie's or a gone one's socket may be gone with it.
    if (owner->relation == 1 && !remoteProc::reachable(owner)) {
        resolveHostState(owner);
        if (owner->hostState != 3 && owner->hostState != 5)
            owner->relation = 2;
    }
}
