// Split messages being put together on the listener: pieces are kept per request number and
// sender (the credential pid and the header's identity words) until every byte is there.
#ifndef HELIART_ZVDAEMON_CLIENT_SPLITMESSAGETABLE_H
#define HELIART_ZVDAEMON_CLIENT_SPLITMESSAGETABLE_H

#include "zvDaemon/client/ReceivedMessage.h"

#include <stdint.h>

// Any local account can send pieces: the table holds a fixed number of partial messages, a
// few per sender, within a byte budget; a piece that would need more is dropped. A look-up
// compares at most kSlots entries, whatever a peer sends.
class SplitMessageTable {
public:
    // Well over the largest message of the protocol; a larger announced size is a forgery.
    static constexpr uint32_t kLargestMessage = 1u << 20;
    // A message whose sender stopped sending pieces is given up after this long.
    static constexpr int64_t kAbandonAfterNs = int64_t(10) * 1000000000;
    static constexpr int kSlots = 16;
    static constexpr int kMaxPerSender = 4;
    static constexpr size_t kMaxBytesPerSender = size_t(2) << 20;
    static constexpr size_t kMaxBytes = size_t(8) << 20;

    enum Outcome { Held, Complete, Dropped };

    SplitMessageTable();
    ~SplitMessageTable() { clear(); }
    SplitMessageTable(const SplitMessageTable&) = delete;
    SplitMessageTable& operator=(const SplitMessageTable&) = delete;

    // Takes the piece (it is destroyed here). On Complete, *whole is the reassembled message,
    // with pieceCount and pieceIndex 1 and the credentials of its first piece.
    Outcome add(ReceivedMessage* piece, int64_t nowNs, ReceivedMessage** whole);
    // Frees the partial messages not continued since `nowNs - kAbandonAfterNs`.
    void expire(int64_t nowNs);
    int count() const { return count_; }
    // The bytes held for partial messages.
    size_t bytesHeld() const { return bytes_; }
    void clear();

private:
    struct Partial {
        ReceivedMessage* message; // null: the slot is free
        int64_t lastPieceNs;
    };
    Partial* find(const ReceivedMessage* piece);
    // A free slot for a new message of `size` bytes from `pid`; null when over a bound.
    Partial* reserve(int32_t pid, size_t size);
    void release(Partial* partial, bool destroy);

    Partial slots_[kSlots];
    int count_;
    size_t bytes_;
};

#endif
