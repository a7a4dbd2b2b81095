// Replies whose receiver's queue stayed full through the grace: any local account can keep a
// client's socket full with datagrams of its own, and a reply dropped then fails the client's
// request. They are kept, a few per receiving account, and sent again by a thread of their own
// until they leave or their time is up.
#ifndef HELIART_DAEMON_REPLYRESENDER_H
#define HELIART_DAEMON_REPLYRESENDER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

class ReplyResender {
public:
    // Past these counts a reply is not kept: a receiver that never reads must not grow the
    // daemon, nor one account's receivers take the room of another's.
    static constexpr size_t kMaxKept = 512;
    static constexpr size_t kMaxPerAccount = 32;
    static constexpr size_t kLargestReply = 16384;
    // How long a kept reply is tried: past the clients' request time-outs.
    static constexpr int64_t kKeptNs = int64_t(5) * 1000000000;

    // Copies the datagram (its name, bytes and the daemon's credentials) to be sent again on
    // `socket`; false when it cannot be kept (a passed descriptor, too large, no room).
    static bool keep(int socket, const msghdr& msg);
    // Replies waiting to be sent again.
    static size_t waiting();
};

#endif
