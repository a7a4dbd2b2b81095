// Where a translator process's socket is. Its name in the shared client directory is its pid;
// another account may have taken that name first (the directory is everyone's), and the
// process then binds "<pid>.<random>" instead. A socket counts only when its owner is one of
// the process's own accounts (or root).
#ifndef HELIART_DAEMONPROTOCOL_PEERSOCKETADDRESS_H
#define HELIART_DAEMONPROTOCOL_PEERSOCKETADDRESS_H

#include <stddef.h>
#include <sys/types.h>

// The socket path of process `pid` into `path`: its own name, or the other name it bound
// when its own was taken. False when only another account's entry stands for it (nobody to
// send to). Where the process's accounts cannot be read (/proc mounted hidepid), its own name
// is taken as it is.
bool peerSocketPath(int pid, char* path, size_t size);

// The other name for `pid`'s socket: the client directory, the pid, "." and 16 hex digits of
// `random`.
bool alternativeSocketPath(int pid, unsigned long long random, char* path, size_t size);

// Whether the directory entry `name` (no directory) is `pid`'s own or other name.
bool namesSocketOf(const char* name, int pid);

#endif
