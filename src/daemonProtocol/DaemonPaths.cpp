// The daemon's paths, built once by the channel and by the daemon.
#include "daemonProtocol/DaemonPaths.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef HELIART_DAEMON_PREFIX
#define HELIART_DAEMON_PREFIX ""
#endif

DaemonPaths daemonPaths;

namespace {

// Writes prefix + tail into buffer; false when more than `maxLength` characters.
bool joinPath(char* buffer, size_t bufferSize, size_t maxLength, const char* prefix,
              const char* tail)
{
    int length = snprintf(buffer, bufferSize, "%s%s", prefix, tail);
    if (length < 0 || static_cast<size_t>(length) > maxLength) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

} // namespace

const char* daemonPathPrefix() { return HELIART_DAEMON_PREFIX; }

const char* daemonPathPrefixInUse()
{
    // A build tree's daemon lies below a directory of its own, and its tests may move it to
    // another one (an absolute path). An installed build has no prefix and never takes its
    // daemon's address from the environment.
    const char* prefix = HELIART_DAEMON_PREFIX;
    const char* moved = prefix[0] != '\0' ? getenv("HELIART_DAEMON_PREFIX") : nullptr;
    return moved != nullptr && moved[0] == '/' ? moved : prefix;
}

bool makeDaemonPaths()
{
    return makeDaemonPathsUnder(daemonPathPrefixInUse());
}

bool makeDaemonPathsUnder(const char* prefix)
{
    DaemonPaths& p = daemonPaths;
    memset(&p, 0, sizeof(p));
    if (!joinPath(p.socketPath, sizeof(p.socketPath), kSocketPathSize - 1, prefix,
                  "/var/opt/heliart/daemon/heliart-daemons"))
        return false;
    // One character less: the "/" appended below must still fit with its NUL.
    if (!joinPath(p.clientDirectory, sizeof(p.clientDirectory), kSocketPathSize - 2, prefix,
                  "/var/opt/heliart/daemon/heliart-daemon"))
        return false;
    if (!joinPath(p.lockPath, sizeof(p.lockPath), kFilePathSize - 1, prefix,
                  "/var/opt/heliart/daemon/heliart-daemon.lock"))
        return false;
    if (!joinPath(p.logPath, sizeof(p.logPath), kFilePathSize - 1, prefix,
                  "/var/opt/heliart/daemon/heliart-daemon.log"))
        return false;
    if (!joinPath(p.cacheDirectory, sizeof(p.cacheDirectory), kFilePathSize - 1, prefix,
                  "/var/opt/heliart/daemon/cache"))
        return false;
    p.socketPathLength = strlen(p.socketPath);
    strcat(p.clientDirectory, "/");
    p.clientDirectoryLength = strlen(p.clientDirectory);
    return true;
}

bool clientSocketPath(int pid, char* path, size_t size)
{
    int length = snprintf(path, size, "%s%d", daemonPaths.clientDirectory, pid);
    return length >= 0 && static_cast<size_t>(length) < size;
}
