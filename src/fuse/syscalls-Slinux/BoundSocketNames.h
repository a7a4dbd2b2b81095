// The names local sockets were bound by through pinned paths, and the world paths they stand
// for.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_BOUNDSOCKETNAMES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_BOUNDSOCKETNAMES_H

#include <stddef.h>

// bind makes the socket's file through a descriptor of its directory, so the host keeps the
// pinned form (/proc/self/fd/N/name) as the socket's name. The world path it stood for is
// kept here, by the socket and by the pinned name, and put back wherever the host shows the
// name (getsockname, and the peer's name in accept, getpeername and recvfrom within the
// process). A pinned name bound by another process shows as its last component.
namespace boundSocketNames {

// The prefix of every pinned bound name.
constexpr const char kPinnedPrefix[] = "/proc/self/fd/";

bool isPinned(const char* hostName);
// After `socketFd` was bound to `pinnedName` in place of `hostPath`.
void record(int socketFd, const char* pinnedName, const char* hostPath);
// The host path behind the pinned name `socketFd` is bound to: true and the path in `out`.
bool hostPathOfSocket(int socketFd, const char* pinnedName, char* out, size_t size);
// The host path a pinned name stands for: the one recorded last with that name, or else its
// last component. False when it does not fit.
bool hostPathOfName(const char* pinnedName, char* out, size_t size);

// Held across fork, so that the child never starts with the table locked by another thread.
void holdForFork();
void releaseAfterFork();

} // namespace boundSocketNames

#endif
