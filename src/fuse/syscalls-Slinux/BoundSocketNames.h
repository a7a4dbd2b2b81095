// The names local sockets were bound by through pinned paths, and the world paths they stand
// for.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_BOUNDSOCKETNAMES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_BOUNDSOCKETNAMES_H

#include <stddef.h>

// bind makes the socket's file through a descriptor of its directory, so the host keeps the
// pinned form (/proc/self/fd/N/name, or the last name alone where that is too long) as the
// socket's name. The program's own name (which Linux keeps and shows exactly as bound, a
// relative one too) is kept here, by the socket and by the host's name, and put back wherever
// the host shows the name (getsockname, and the peer's name in accept, getpeername and
// recvfrom within the process). A pinned name bound by another process shows as its last
// component.
namespace boundSocketNames {

// The prefix of every pinned bound name.
constexpr const char kPinnedPrefix[] = "/proc/self/fd/";

bool isPinned(const char* hostName);
// After `socketFd` was bound to `hostName` for the program's name `programName`.
void record(int socketFd, const char* hostName, const char* programName);
// The program's name `socketFd` was bound by as `hostName`: true and the name in `out`.
bool programNameOfSocket(int socketFd, const char* hostName, char* out, size_t size);
// The program's name behind the host's name of a socket of this process: the one recorded last
// with that host name, or else the last component of a pinned name. False for a name bound
// by no such record (or one that does not fit).
bool programNameOf(const char* hostName, char* out, size_t size);

// Held across fork, so that the child never starts with the table locked by another thread.
void holdForFork();
void releaseAfterFork();

} // namespace boundSocketNames

#endif
