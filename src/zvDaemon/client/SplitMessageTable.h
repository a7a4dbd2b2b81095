// Split messages being put together on the listener: pieces are kept per request number and
// sender (the credential pid and the header's identity words) until every byte is there.
#ifndef HELIART_ZVDAEMON_CLIENT_SPLITMESSAGETABLE_H
#define HELIART_ZVDAEMON_CLIENT_SPLITMESSAGETABLE_H

#include "zvDaemon/client/ReceivedMessage.h"

#include <stdint.h>

class SplitMessageTable {
public:
    // Well over the largest message of the protocol; a larger announced size is a forgery.
    static constexpr uint32_t kLargestMessage = 1u << 20;
    // A message whose sender stopped sending pieces is given up after this long.
    static constexpr int64_t kAbandonAfterNs = int64_t(10) * 1000000000;

    enum Outcome { Held, Complete, Dropped };

    SplitMessageTable() : head_(nullptr) {}
    ~SplitMessageTable() { clear(); }
    SplitMessageTable(const SplitMessageTable&) = delete;
    SplitMessageTable& operator=(const SplitMessageTable&) = delete;

    // Takes the piece (it is destroyed here). On Complete, *whole is the reassembled message,
    // with pieceCount and pieceIndex 1 and the credentials of its first piece.
    Outcome add(ReceivedMessage* piece, int64_t nowNs, ReceivedMessage** whole);
    // Frees the partial messages not continued since `nowNs - kAbandonAfterNs`.
    void expire(int64_t nowNs);
    int count() const;
    void clear();

private:
    struct Partial {
        Partial* next;
        ReceivedMessage* message;
        int64_t lastPieceNs;
    };
    Partial* find(const ReceivedMessage* piece);
    void remove(Partial* partial);

    Partial* head_;
};

#endif
