// Reassembly of split messages.
#include "zvDaemon/client/SplitMessageTable.h"

#include <stdlib.h>
#include <string.h>

// Joins pieces of split messages in a fixed set of slots. add finds the slot a piece belongs to,
// or reserves one within the limits on memory and on each sender, then copies the piece to its
// stated offset and hands out the message once enough bytes are in. count_ and bytes_ follow the
// occupied slots and are lowered only in release. The table takes no lock of its own.
SplitMessageTable::SplitMessageTable() : slots_(), count_(0), bytes_(0)
{
}

// Request numbers from different senders may coincide, so the pid and both halves of the client id
// must match too.
SplitMessageTable::Partial* SplitMessageTable::find(const ReceivedMessage* piece)
{
    const DaemonMessageHeader* header = piece->header;
    for (Partial& partial : slots_) {
        if (partial.message == nullptr)
            continue;
        const DaemonMessageHeader* held = partial.message->header;
        if (held->requestID == header->requestID &&
            partial.message->credentials.pid == piece->credentials.pid &&
            held->clientIdSeconds == header->clientIdSeconds &&
            held->clientIdNanoseconds == header->clientIdNanoseconds)
            return &partial;
    }
    return nullptr;
}

// Limits are charged with the announced total, not the bytes received so far, because the full
// buffer is allocated at the first piece. Null also means that every slot is taken. The slot is
// not marked here; it becomes occupied when add stores a message in it.
SplitMessageTable::Partial* SplitMessageTable::reserve(int32_t pid, size_t size)
{
    if (bytes_ + size > kMaxBytes)
        return nullptr;
    Partial* free = nullptr;
    int fromSender = 0;
    size_t senderBytes = 0;
    for (Partial& partial : slots_) {
        if (partial.message == nullptr) {
            if (free == nullptr)
                free = &partial;
        } else if (partial.message->credentials.pid == pid) {
            fromSender++;
            senderBytes += partial.message->header->totalSize;
        }
    }
    if (fromSender >= kMaxPerSender || senderBytes + size > kMaxBytesPerSender)
        return nullptr;
    return free;
}

void SplitMessageTable::release(Partial* partial, bool destroy)
{
    // The size is read from the message's header, so this must come before the message is
    // destroyed. With destroy false the caller must already have saved the pointer.
    bytes_ -= partial->message->header->totalSize;
    count_--;
    if (destroy)
        ReceivedMessage::destroy(partial->message);
    partial->message = nullptr;
}

SplitMessageTable::Outcome SplitMessageTable::add(ReceivedMessage* piece, int64_t nowNs,
                                                  ReceivedMessage** whole)
{
    *whole = nullptr;
    const DaemonMessageHeader* header = piece->header;
    // Needs a piece of at least kDaemonHeaderSize bytes. add takes ownership of the piece and
    // destroys it on every path.
    size_t chunk = piece->size - kDaemonHeaderSize;
    Partial* partial = find(piece);
    if (partial == nullptr) {
        if (header->totalSize < kDaemonHeaderSize || header->totalSize > kLargestMessage) {
            ReceivedMessage::destroy(piece);
            return Dropped;
        }
        partial = reserve(piece->credentials.pid, header->totalSize);
        ReceivedMessage* message =
            partial != nullptr ? ReceivedMessage::create(header->totalSize) : nullptr;
        if (message == nullptr) {
            ReceivedMessage::destroy(piece);
            return Dropped;
        }
        // The copied header carries the piece's descriptor number. Were it kept, destroying the
        // piece and later the message would close the same number twice.
        memcpy(message->buffer, piece->buffer, kDaemonHeaderSize);
        // Descriptors are not part of a reassembled message.
        message->header->descriptor = -1;
        // While the message is partial, size counts the bytes filled in, not the buffer's length.
        // With 1000 bytes after the header, pieces of 600 and 400 raise it to header + 600, then
        // header + 1000, which equals the total.
        message->size = kDaemonHeaderSize;
        message->credentials = piece->credentials;
        partial->message = message;
        partial->lastPieceNs = nowNs;
        count_++;
        bytes_ += header->totalSize;
    }
    const DaemonMessageHeader* held = partial->message->header;
    // The offset is compared with the total before being subtracted from it, so the subtraction
    // can't wrap. A first piece takes the same test against its own copied header.
    size_t total = held->totalSize;
    // The pieces of one message agree on its size and shape, and each lies inside it.
    bool fits = header->totalSize == held->totalSize && header->pieceCount == held->pieceCount &&
                header->service == held->service && header->code == held->code &&
                header->pieceOffset >= kDaemonHeaderSize && header->pieceOffset <= total &&
                chunk <= total - header->pieceOffset &&
                chunk <= total - partial->message->size;
    // One misfit discards everything collected for the message, not just this piece.
    if (!fits) {
        release(partial, true);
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
    release(partial, false);
    // The header now describes an unsplit message.
    message->header->pieceCount = 1;
    message->header->pieceIndex = 1;
    *whole = message;
    return Complete;
}

// Each accepted piece renews the time, so only a gap longer than kAbandonAfterNs ends a message; a
// gap of exactly that length does not.
void SplitMessageTable::expire(int64_t nowNs)
{
    for (Partial& partial : slots_)
        if (partial.message != nullptr && nowNs - partial.lastPieceNs > kAbandonAfterNs)
            release(&partial, true);
}

// Going through release brings count_ and bytes_ back down along with the slots.
void SplitMessageTable::clear()
{
    for (Partial& partial : slots_)
        if (partial.message != nullptr)
            release(&partial, true);
}
