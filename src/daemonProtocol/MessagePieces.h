// Messages too large for one datagram: the sender cuts the payload into chunks that each go
// with a copy of the header; the receiver puts them together again by their offsets.
#ifndef HELIART_DAEMONPROTOCOL_MESSAGEPIECES_H
#define HELIART_DAEMONPROTOCOL_MESSAGEPIECES_H

#include "daemonProtocol/DaemonMessageHeader.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

// Receives one datagram of a split message: its header and one chunk. Returns false to stop.
typedef bool (*PieceSink)(void* context, const DaemonMessageHeader& header, const void* chunk,
                          size_t chunkSize);

// True when a message of `totalSize` bytes (header included) must be split for datagrams of at
// most `largestDatagram` bytes.
bool messageNeedsSplitting(size_t totalSize, size_t largestDatagram);

// Cuts the payload pieces into chunks (never joining two pieces) and hands each, with its
// header, to `sink`. Returns false when the sink stopped or the sizes make no sense.
bool splitMessage(const DaemonMessageHeader& header, const iovec* pieces, int pieceCount,
                  size_t largestDatagram, PieceSink sink, void* context);

// Collects the pieces of split messages per request and sender.
class MessageReassembler {
public:
    enum Result { WHOLE, HELD, REJECTED };

    MessageReassembler() {}
    ~MessageReassembler();
    MessageReassembler(const MessageReassembler&) = delete;
    MessageReassembler& operator=(const MessageReassembler&) = delete;

    // Takes one datagram (header and payload). A whole message is returned as it stands, with
    // `*message` pointing into `datagram`; a last piece returns the assembled message in a new
    // buffer that the caller frees with free(). A piece whose offsets do not fit its message is
    // rejected and nothing of it is kept.
    Result accept(const uint8_t* datagram, size_t size, uint8_t** message, size_t* messageSize,
                  bool* ownsMessage);
    int pendingCount() const;

private:
    struct Pending {
        Pending* next;
        uint64_t requestID;
        int32_t senderPid;
        uint64_t idSeconds;
        uint64_t idNanoseconds;
        uint8_t* buffer;
        size_t totalSize;
        size_t held;
    };
    Pending* find(const DaemonMessageHeader& header);
    void remove(Pending* pending);

    Pending* pending_ = nullptr;
};

#endif
