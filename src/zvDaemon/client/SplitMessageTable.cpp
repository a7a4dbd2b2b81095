// Reassembly of split messages.
#include "zvDaemon/client/SplitMessageTable.h"

#include <stdlib.h>
#include <string.h>

SplitMessageTable::Partial* SplitMessageTable::find(const ReceivedMessage* piece)
{
    const DaemonMessageHeader* header = piece->header;
    for (Partial* partial = head_; partial; partial = partial->next) {
        const DaemonMessageHeader* held = partial->message->header;
        if (held->requestID == header->requestID &&
            partial->message->credentials.pid == piece->credentials.pid &&
            held->clientIdSeconds == header->clientIdSeconds &&
            held->clientIdNanoseconds == header->clientIdNanoseconds)
            return partial;
    }
    return nullptr;
}

void SplitMessageTable::remove(Partial* partial)
{
    for (Partial** link = &head_; *link; link = &(*link)->next)
        if (*link == partial) {
            *link = partial->next;
            break;
        }
    ReceivedMessage::destroy(partial->message);
    free(partial);
}

SplitMessageTable::Outcome SplitMessageTable::add(ReceivedMessage* piece, int64_t nowNs,
                                                  ReceivedMessage** whole)
{
    *whole = nullptr;
    const DaemonMessageHeader* header = piece->header;
    size_t chunk = piece->size - kDaemonHeaderSize;
    Partial* partial = find(piece);
    if (partial == nullptr) {
        if (header->totalSize < kDaemonHeaderSize || header->totalSize > kLargestMessage) {
            ReceivedMessage::destroy(piece);
            return Dropped;
        }
        ReceivedMessage* message = ReceivedMessage::create(header->totalSize);
        partial = static_cast<Partial*>(malloc(sizeof(Partial)));
        if (message == nullptr || partial == nullptr) {
            ReceivedMessage::destroy(message);
            free(partial);
            ReceivedMessage::destroy(piece);
            return Dropped;
        }
        memcpy(message->buffer, piece->buffer, kDaemonHeaderSize);
        // Descriptors are not part of a reassembled message.
        message->header->descriptor = -1;
        message->size = kDaemonHeaderSize;
        message->credentials = piece->credentials;
        partial->message = message;
        partial->next = head_;
        head_ = partial;
    }
    const DaemonMessageHeader* held = partial->message->header;
    size_t total = held->totalSize;
    // The pieces of one message agree on its size and shape, and each lies inside it.
    bool fits = header->totalSize == held->totalSize && header->pieceCount == held->pieceCount &&
                header->service == held->service && header->code == held->code &&
                header->pieceOffset >= kDaemonHeaderSize && header->pieceOffset <= total &&
                chunk <= total - header->pieceOffset &&
                chunk <= total - partial->message->size;
    if (!fits) {
        remove(partial);
        ReceivedMessage::destroy(piece);
        return Dropped;
    }
    memcpy(partial->message->buffer + header->pieceOffset, piece->buffer + kDaemonHeaderSize,
           chunk);
    partial->message->size += chunk;
    partial->lastPieceNs = nowNs;
    ReceivedMessage::destroy(piece);
    if (partial->message->size != total)
        return Held;
    ReceivedMessage* message = partial->message;
    partial->message = nullptr;
    for (Partial** link = &head_; *link; link = &(*link)->next)
        if (*link == partial) {
            *link = partial->next;
            break;
        }
    free(partial);
    message->header->pieceCount = 1;
    message->header->pieceIndex = 1;
    *whole = message;
    return Complete;
}

void SplitMessageTable::expire(int64_t nowNs)
{
    Partial* partial = head_;
    while (partial) {
        Partial* next = partial->next;
        if (nowNs - partial->lastPieceNs > kAbandonAfterNs)
            remove(partial);
        partial = next;
    }
}

int SplitMessageTable::count() const
{
    int count = 0;
    for (Partial* partial = head_; partial; partial = partial->next)
        count++;
    return count;
}

void SplitMessageTable::clear()
{
    while (head_)
        remove(head_);
}
