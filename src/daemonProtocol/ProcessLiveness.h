// Whether a process, or a translator process with a socket in the client directory, still
// exists.
#ifndef HELIART_DAEMONPROTOCOL_PROCESSLIVENESS_H
#define HELIART_DAEMONPROTOCOL_PROCESSLIVENESS_H

#include "utility/pools/LiteArray.h"

#include <stdint.h>

// kill(pid, 0) fails with ESRCH.
bool isProcessGone(int pid);
// The state letter of the process's stat file: 'X' when the process is gone, '?' when its stat
// is hidden from this account (hidepid). The letter is the field after the command name's last
// closing parenthesis: the name may hold blanks and parentheses of its own.
char processStateLetter(int pid);
// The process's stat file shows state 'Z', or it has none and kill(pid, 0) fails with ESRCH.
// Gone or a zombie: a process whose stat this account may not read is neither.
bool isProcessZombie(int pid);
// The decimal value of a socket name, after the client directory when `skipDirectory`.
int pidFromSocketName(const char* name, bool skipDirectory);
// The pids of the client directory's sockets whose processes live, in directory order; only
// `ownPid` when the directory cannot be read. The caller deletes the list.
Lite_Array<int32_t>* listLiveClientPids(int ownPid);
// The client directory holds a socket named after `pid` and that process may still exist.
bool hasClientSocket(int pid);

#endif
