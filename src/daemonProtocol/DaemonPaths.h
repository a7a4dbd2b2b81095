// The fixed paths of heliart-daemon: its socket, the directory of the translators' sockets,
// its lock file, its log file and its block cache's directory. A build may place them below a prefix (a test build uses a
// short directory of its own); a production build has none.
#ifndef HELIART_DAEMONPROTOCOL_DAEMONPATHS_H
#define HELIART_DAEMONPROTOCOL_DAEMONPATHS_H

#include <stddef.h>

// sockaddr_un's path field; a path needs its NUL inside it.
constexpr size_t kSocketPathSize = 108;
constexpr size_t kFilePathSize = 4096;
// bind and sendmsg are always given the whole sockaddr_un.
constexpr unsigned kSocketAddressLength = 110;

struct DaemonPaths {
    char socketPath[kSocketPathSize];
    size_t socketPathLength;
    // Ends in "/"; its length includes that "/".
    char clientDirectory[kSocketPathSize];
    size_t clientDirectoryLength;
    char lockPath[kFilePathSize];
    char logPath[kFilePathSize];
    // The block cache's directory.
    char cacheDirectory[kFilePathSize];
};

extern DaemonPaths daemonPaths;

// The build's prefix of every daemon path ("" in production).
const char* daemonPathPrefix();
// The prefix this process uses: in a build tree, an absolute HELIART_DAEMON_PREFIX of the
// environment moves it; otherwise the build's.
const char* daemonPathPrefixInUse();

// Fills daemonPaths below the build's prefix (in a build tree, HELIART_DAEMON_PREFIX may name
// another); false when a path does not fit.
bool makeDaemonPaths();
// The same below another prefix (tests put the daemon's files in a scratch directory).
bool makeDaemonPathsUnder(const char* prefix);

// The socket path of the translator process `pid`: the client directory and the decimal pid.
// False when it would not fit in `size` bytes.
bool clientSocketPath(int pid, char* path, size_t size);

#endif
