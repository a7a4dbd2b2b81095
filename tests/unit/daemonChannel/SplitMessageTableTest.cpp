// Reassembly of split messages: per request and sender, and nothing kept of pieces that do not
// fit their message.
#include "zvDaemon/client/SplitMessageTable.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The size and offset are written as given, so a case can make them contradict the payload. Both
// count from the start of the message with its 88-byte header: a total of 108 with offset 88 and
// payload 10 covers bytes 88 to 97 and leaves 98 to 107 for a second piece.
struct Piece {
    int32_t credentialPid;
    uint64_t idSeconds;
    uint32_t totalSize;
    uint32_t pieceOffset;
    size_t payload;
    uint8_t fill;
};

// The caller hands the result to add and does not destroy it afterwards, whether it is held or
// dropped. Only a completed message comes back to be destroyed.
ReceivedMessage* makePiece(const Piece& p)
{
    ReceivedMessage* message = ReceivedMessage::create(88 + p.payload);
    initialiseMessageHeader(*message->header, SERVICE_VSMSG_DATA_REQ, CODE_DATA_REPLY, 1,
                            p.idSeconds, 0, 5);
    // Set on every piece, so a single one with a total of 108 can only be held.
    message->header->pieceCount = 2;
    message->header->totalSize = p.totalSize;
    message->header->pieceOffset = p.pieceOffset;
    memset(message->buffer + 88, p.fill, p.payload);
    // The sender as the table tells it apart, set apart from the identity words in the header.
    message->credentials.pid = p.credentialPid;
    return message;
}

TEST(SplitMessageTable, PiecesThatDoNotFitTheirMessageDropItWhole)
{
    // One byte over the limit, the smallest total that has to be refused.
    const uint32_t large = SplitMessageTable::kLargestMessage + 1;
    struct Case {
        const char* what;
        Piece first;
        Piece second;
    } cases[] = {
        {"a total below the header", {7, 1, 80, 88, 0, 1}, {7, 1, 80, 88, 0, 1}},
        {"a total beyond any message", {7, 1, large, 88, 10, 1}, {7, 1, large, 98, 10, 1}},
        {"a piece past the end", {7, 1, 108, 88, 10, 1}, {7, 1, 108, 100, 10, 2}},
        {"an offset inside the header", {7, 1, 108, 88, 10, 1}, {7, 1, 108, 40, 10, 2}},
        {"pieces that disagree on the size", {7, 1, 108, 88, 10, 1}, {7, 1, 118, 98, 10, 2}},
    };
    for (const Case& c : cases) {
        SplitMessageTable table;
        ReceivedMessage* whole = nullptr;
        // The result is left unchecked because the cases differ here: in the first two the first
        // piece already carries the bad total, in the other three it is a proper first half.
        table.add(makePiece(c.first), 0, &whole);
        // The third case ends at 100 + 10 = 110, past its total of 108. The fourth starts at 40,
        // below the 88 header bytes. The fifth claims 118 where the first piece said 108.
        EXPECT_EQ(table.add(makePiece(c.second), 0, &whole), SplitMessageTable::Dropped) << c.what;
        EXPECT_EQ(whole, nullptr) << c.what;
        // The good first half has to go as well, or a sender could leave it behind by following it
        // with a bad piece.
        EXPECT_EQ(table.count(), 0) << c.what;
    }
}

TEST(SplitMessageTable, TwoSendersOfOneRequestNumberAreKeptApart)
{
    SplitMessageTable table;
    ReceivedMessage* whole = nullptr;
    // Same request number and identity words: only the credential pid tells them apart.
    EXPECT_EQ(table.add(makePiece({7, 1, 108, 88, 10, 0xAA}), 0, &whole), SplitMessageTable::Held);
    // This piece covers bytes 98 to 107, just what the message of pid 7 lacks. Were the two
    // senders taken for one, the result would be Complete.
    EXPECT_EQ(table.add(makePiece({8, 1, 108, 98, 10, 0xBB}), 0, &whole), SplitMessageTable::Held);
    EXPECT_EQ(table.count(), 2);
    // The message of pid 7 ends with its own second half, so byte 98 must read 0xCC and not the
    // 0xBB that pid 8 sent for the same place.
    ASSERT_EQ(table.add(makePiece({7, 1, 108, 98, 10, 0xCC}), 0, &whole),
              SplitMessageTable::Complete);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->size, 108u);
    EXPECT_EQ(whole->credentials.pid, 7);
    // The joined message reads as one that was never split.
    EXPECT_EQ(whole->header->pieceCount, 1u);
    EXPECT_EQ(whole->buffer[88], 0xAA);
    EXPECT_EQ(whole->buffer[98], 0xCC);
    ReceivedMessage::destroy(whole);
    // The half from pid 8 is still waiting.
    EXPECT_EQ(table.count(), 1);
}

TEST(SplitMessageTable, AMessageLeftIncompleteIsGivenUpAfterItsTimeOut)
{
    SplitMessageTable table;
    ReceivedMessage* whole = nullptr;
    table.add(makePiece({7, 1, 108, 88, 10, 1}), 1000, &whole);
    // An age of exactly the limit is still kept; one nanosecond more, in the second call, gives
    // the message up.
    table.expire(1000 + SplitMessageTable::kAbandonAfterNs);
    EXPECT_EQ(table.count(), 1);
    table.expire(1001 + SplitMessageTable::kAbandonAfterNs);
    EXPECT_EQ(table.count(), 0);
}

// Gives a first half with its own request number, so that one sender can open many messages. The
// payload stays at 10 bytes however large the claimed total is.
ReceivedMessage* numberedPiece(int32_t pid, uint64_t requestID, uint32_t totalSize)
{
    ReceivedMessage* piece = makePiece({pid, 1, totalSize, 88, 10, 1});
    piece->header->requestID = requestID;
    return piece;
}

// A sender that opens message after message and never ends one keeps only a few; all senders
// together stay within the slots and the byte budget; an ended message makes room again.
TEST(SplitMessageTable, EachSenderHoldsAFewPartialMessagesAndAllOfThemABudget)
{
    SplitMessageTable table;
    ReceivedMessage* whole = nullptr;
    for (int i = 0; i < 1000; i++)
        table.add(numberedPiece(7, uint64_t(100 + i), 108), 0, &whole);
    // Newcomers are refused and the oldest kept, so request 100 is still held when its second half
    // comes further down.
    EXPECT_EQ(table.count(), SplitMessageTable::kMaxPerSender);
    EXPECT_EQ(table.add(numberedPiece(7, 5000, 108), 0, &whole), SplitMessageTable::Dropped);

    // Three hundred attempts at the largest size. Which limit stops them first depends on the
    // constants, so only the upper bounds are checked, and that at least one was held.
    int held = 0;
    for (int pid = 1000; pid < 1100; pid++)
        for (int i = 0; i < 3; i++)
            if (table.add(numberedPiece(pid, uint64_t(i + 1), SplitMessageTable::kLargestMessage),
                          0, &whole) == SplitMessageTable::Held)
                held++;
    EXPECT_GT(held, 0);
    EXPECT_LE(table.count(), SplitMessageTable::kSlots);
    EXPECT_LE(table.bytesHeld(), SplitMessageTable::kMaxBytes);
    EXPECT_EQ(whole, nullptr);

    // One of the first sender's messages ends: the sender may open another.
    ReceivedMessage* last = numberedPiece(7, 100, 108);
    // Moved from 88 to 98, the ten bytes become the second half of request 100 and fill the
    // message to 108.
    last->header->pieceOffset = 98;
    ASSERT_EQ(table.add(last, 0, &whole), SplitMessageTable::Complete);
    ReceivedMessage::destroy(whole);
    EXPECT_EQ(table.add(numberedPiece(7, 5001, 108), 0, &whole), SplitMessageTable::Held);
    table.clear();
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.bytesHeld(), 0u);
}

} // namespace
