// One received datagram as the daemon keeps it until a service has handled it.
#ifndef HELIART_DAEMON_CLIENTMESSAGE_H
#define HELIART_DAEMON_CLIENTMESSAGE_H

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <sys/un.h>

struct ClientRecord;

struct ClientMessage {
    // The datagram (header, then payload): an owning buffer of `size` bytes.
    DaemonMessageHeader* header;
    size_t size;
    // Where every reply goes.
    sockaddr_un replyAddress;
    ReceivedCredentials credentials;
    // The sender's record; one reference belongs to this message.
    ClientRecord* client;

    const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(header) + kDaemonHeaderSize; }
    size_t payloadSize() const { return size - kDaemonHeaderSize; }
};

#endif
