// How the daemon answers: every reply leaves on the daemon socket with the daemon's
// credentials.
#ifndef HELIART_DAEMON_DAEMONREPLIES_H
#define HELIART_DAEMON_DAEMONREPLIES_H

#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>

// The daemon socket's descriptor (-1 before it is opened).
extern int daemonSocket;

ssize_t sendReply(const sockaddr_un& address, const DaemonMessageHeader& header, int flags);
ssize_t sendStatusReply(const sockaddr_un& address, DaemonMessageHeader& header, int32_t status,
                        int flags = 0);
ssize_t sendReplyWithFD(const sockaddr_un& address, const DaemonMessageHeader& header,
                        int descriptor, int flags, bool retry);
// How many sends were given the grace of a full receiver's queue (a receiver whose queue
// stayed full through one gets none for a while).
uint64_t repliesGivenGrace();
// Header and payload pieces in one datagram.
ssize_t sendMessageRecord(const sockaddr_un& address, const iovec* pieces, int pieceCount,
                          int flags);

// A reply to `request`: its identity and request number, the daemon's pid, the given service
// and code, no arguments.
void initialiseReply(DaemonMessageHeader& reply, const DaemonMessageHeader& request,
                     uint32_t service, int32_t code);
// A message the daemon starts itself: the unset identity and request number 0.
void initialiseNotice(DaemonMessageHeader& notice, uint32_t service, int32_t code);
// The address of translator process `pid`'s socket; false when it does not fit.
bool clientAddress(int pid, sockaddr_un* address);

#endif
