// Splitting and reassembly of daemon messages.
#include "daemonProtocol/MessagePieces.h"

#include <stdlib.h>
#include <string.h>

// A message exactly as large as the limit counts as too large: 1000 bytes with a limit of 1000 is
// split.
bool messageNeedsSplitting(size_t totalSize, size_t largestDatagram)
{
    return totalSize >= largestDatagram;
}

bool splitMessage(const DaemonMessageHeader& header, const iovec* pieces, int pieceCount,
                  size_t largestDatagram, PieceSink sink, void* context)
{
    if (largestDatagram == 0)
        return false;
    size_t payload = 0;
    for (int i = 0; i < pieceCount; i++)
        payload += pieces[i].iov_len;
    size_t total = kDaemonHeaderSize + payload;
    DaemonMessageHeader chunkHeader = header;
    // This sets the chunk limit and need not equal the number of chunks sent. A single 2000-byte
    // piece with a limit of 1000 gives 3 here and chunks of at most 666, so 666, 666, 666 and 2 go
    // out, the last with index 4. The receiver therefore counts bytes, not pieces.
    chunkHeader.pieceCount = static_cast<uint32_t>(payload / largestDatagram + 1);
    size_t chunkLimit = payload / chunkHeader.pieceCount;
    // A zero limit would keep the inner loop from ever advancing. An empty payload reaches the end
    // without a call to the sink and returns true.
    if (chunkLimit == 0)
        chunkLimit = payload ? payload : 1;
    chunkHeader.totalSize = static_cast<uint32_t>(total);
    size_t sent = 0;
    uint32_t index = 1;
    for (int i = 0; i < pieceCount; i++) {
        const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].iov_base);
        size_t left = pieces[i].iov_len;
        while (left > 0) {
            size_t chunk = left < chunkLimit ? left : chunkLimit;
            chunkHeader.pieceIndex = index++;
            // Offsets count from the start of the whole message, so the first chunk is at 88, and
            // one after 666 payload bytes is at 754.
            chunkHeader.pieceOffset = static_cast<uint32_t>(kDaemonHeaderSize + sent);
            // Chunks handed over before the sink stops are not taken back.
            if (!sink(context, chunkHeader, bytes, chunk))
                return false;
            bytes += chunk;
            left -= chunk;
            sent += chunk;
        }
    }
    return true;
}

MessageReassembler::~MessageReassembler()
{
    // remove() unlinks the head and so moves pending_ on, which ends the loop.
    while (pending_)
        remove(pending_);
}

int MessageReassembler::pendingCount() const
{
    int count = 0;
    for (Pending* p = pending_; p; p = p->next)
        count++;
    return count;
}

// The request number alone may repeat between senders, so pid and both identity words must match
// too.
MessageReassembler::Pending* MessageReassembler::find(const DaemonMessageHeader& header)
{
    for (Pending* p = pending_; p; p = p->next)
        if (p->requestID == header.requestID && p->senderPid == header.senderPid &&
            p->idSeconds == header.clientIdSeconds && p->idNanoseconds == header.clientIdNanoseconds)
            return p;
    return nullptr;
}

void MessageReassembler::remove(Pending* pending)
{
    // Walking the links rather than the nodes lets the head be unlinked like any other entry.
    Pending** link = &pending_;
    while (*link && *link != pending)
        link = &(*link)->next;
    if (*link)
        *link = pending->next;
    free(pending->buffer);
    delete pending;
}

MessageReassembler::Result MessageReassembler::accept(const uint8_t* datagram, size_t size,
                                                      uint8_t** message, size_t* messageSize,
                                                      bool* ownsMessage)
{
    *ownsMessage = false;
    if (size < kDaemonHeaderSize)
        return REJECTED;
    DaemonMessageHeader header;
    // Copied out because the datagram buffer need not be aligned for the header's 64-bit fields.
    memcpy(&header, datagram, sizeof(header));
    if (header.pieceCount < 2) {
        *message = const_cast<uint8_t*>(datagram);
        *messageSize = size;
        return WHOLE;
    }
    size_t chunk = size - kDaemonHeaderSize;
    Pending* pending = find(header);
    if (pending == nullptr) {
        // Whichever piece arrives first fixes the message size. A total below 88 could not even
        // hold the header copied in below.
        if (header.totalSize < kDaemonHeaderSize)
            return REJECTED;
        // held starts at the header size, so it reaches totalSize once the payload bytes are
        // counted in.
        pending = new Pending{pending_, header.requestID, header.senderPid,
                              header.clientIdSeconds, header.clientIdNanoseconds,
                              static_cast<uint8_t*>(malloc(header.totalSize)), header.totalSize,
                              kDaemonHeaderSize};
        if (pending->buffer == nullptr) {
            delete pending;
            return REJECTED;
        }
        memcpy(pending->buffer, datagram, kDaemonHeaderSize);
        pending_ = pending;
    }
    // A piece must lie inside its message's payload; anything else drops the whole message.
    if (header.pieceOffset < kDaemonHeaderSize || header.pieceOffset > pending->totalSize ||
        chunk > pending->totalSize - header.pieceOffset ||
        chunk > pending->totalSize - pending->held) {
        // The offset is compared with totalSize before being subtracted from it, so the unsigned
        // difference cannot wrap. With a total of 2088, a piece at offset 2086 may carry at most 2
        // bytes.
        remove(pending);
        return REJECTED;
    }
    memcpy(pending->buffer + header.pieceOffset, datagram + kDaemonHeaderSize, chunk);
    pending->held += chunk;
    if (pending->held != pending->totalSize)
        return HELD;
    uint8_t* whole = pending->buffer;
    *messageSize = pending->totalSize;
    // Detaches the buffer first, since remove() frees whatever the entry still holds; the caller
    // owns it from here.
    pending->buffer = nullptr;
    remove(pending);
    DaemonMessageHeader* wholeHeader = reinterpret_cast<DaemonMessageHeader*>(whole);
    // Marks the message as whole for later readers; its other header fields stay those of the
    // piece that arrived first.
    wholeHeader->pieceCount = 1;
    wholeHeader->pieceIndex = 1;
    *message = whole;
    *ownsMessage = true;
    return WHOLE;
}
