// A datagram (or a reassembled split message) as the listener received it, and the handlers
// that serve other translator processes' data requests.
#ifndef HELIART_ZVDAEMON_CLIENT_RECEIVEDMESSAGE_H
#define HELIART_ZVDAEMON_CLIENT_RECEIVEDMESSAGE_H

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <stdint.h>

class ThreadContext;

struct ReceivedMessage {
    // A message of `size` bytes, its buffer allocated here; credentials start as this
    // process's own effective ids. Null when memory ran out.
    static ReceivedMessage* create(size_t size);
    // Frees the buffer, closes a descriptor that arrived with it and nobody took, and the
    // record itself.
    static void destroy(ReceivedMessage* message);

    DaemonMessageHeader* header;
    uint8_t* buffer;
    size_t size;
    ReceivedCredentials credentials;
};

// Serves one kind of data request (service 3000) on the listener thread. The listener deletes
// the message afterwards; a handler that keeps a passed descriptor sets the header's
// `descriptor` to -1.
class PacketHandler {
public:
    virtual void handlePacket(ThreadContext* listenerContext, ReceivedMessage* message) = 0;
    virtual ~PacketHandler() {}
};

#endif
