// One outgoing datagram (or split message) while it is built and sent: the header, up to seven
// payload pieces, the destination and the control data that goes with it.
#ifndef HELIART_ZVDAEMON_CLIENT_MESSAGERECORD_H
#define HELIART_ZVDAEMON_CLIENT_MESSAGERECORD_H

#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

enum SendStatus {
    SendOK = 0,
    SendQueued = 1,
    SendFailed = 2,
    SendNoPeer = 3,
    SendInterrupted = 4,
};

// Room for one credentials message and one descriptor message.
constexpr size_t kSendControlSize = 32 + 24;

class MessageRecord {
public:
    static constexpr int kMaxPairs = 8;

    // Pair 0 is `header`, which the record does not own.
    explicit MessageRecord(DaemonMessageHeader* header);
    ~MessageRecord();
    MessageRecord(const MessageRecord&) = delete;
    MessageRecord& operator=(const MessageRecord&) = delete;

    DaemonMessageHeader* header() const
    {
        return static_cast<DaemonMessageHeader*>(pairs[0].iov_base);
    }
    // False (and nothing added) once all eight pairs are in use.
    bool addPayload(const void* bytes, size_t length);
    void setDestination(const sockaddr_un& address);
    // The control buffer, allocated on first use; false when memory ran out.
    bool ensureControl();
    // Adds this process's credentials once.
    bool addCredentials();
    // Adds the header's descriptor (when not -1) once.
    bool addDescriptor();
    // Copies the pair count and control length into the msghdr before a send.
    void prepare();

    msghdr message;
    iovec pairs[kMaxPairs];
    int pairCount;
    unsigned char* control;
    cmsghdr* cursor;
    size_t controlLength;
    size_t totalLength;
    bool credentialsAdded;
    bool descriptorAdded;
    sockaddr_un destination;
};

#endif
