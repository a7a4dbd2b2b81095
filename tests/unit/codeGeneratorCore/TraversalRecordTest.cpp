// Traversal records: the chunked record pool, fresh record values, node and output lists.
#include "codeGenerator/common/TraversalOrdering.h"

#include <gtest/gtest.h>

namespace {

// Each test drives one container on its own and reads its state back: the pool that hands out
// records from chunks of a hundred, the list that holds its own walk position, and the output list
// that is walked from entry to entry.
TEST(TraversalRecords, TheHundredAndFirstRecordOpensASecondChunkAndResetKeepsOne)
{
    TraversalOrdering ordering;
    TraversalRecord* first = ordering.allocateTraversalRecord();
    for (int i = 1; i < 100; ++i)
        ordering.allocateTraversalRecord();
    EXPECT_EQ(1u, ordering.recordChunkCount());
    TraversalRecord* hundredAndFirst = ordering.allocateTraversalRecord();
    EXPECT_EQ(2u, ordering.recordChunkCount());
    // The address lies outside the first hundred records, so it belongs to another chunk.
    EXPECT_TRUE(hundredAndFirst < first || hundredAndFirst >= first + 100);

    ordering.resetRecordPool();
    EXPECT_EQ(1u, ordering.recordChunkCount());
    // The newest chunk stays: the next block starts at its first record.
    EXPECT_EQ(hundredAndFirst, ordering.allocateTraversalRecord());
}

TEST(TraversalRecords, AnAttachedRecordHasNoResultAndNoPreferredRegister)
{
    TraversalOrdering ordering;
    TraversalRecord* r = ordering.allocateTraversalRecord();
    // Stale values go in first, so the checks below show that attach overwrites what a reused
    // record held.
    r->resultReg = 5;
    r->resultTarget = 0;
    r->remainingUses = 9;
    r->attach(7);
    EXPECT_EQ(2046u, r->resultReg);
    EXPECT_EQ(181u, r->resultTarget);
    EXPECT_EQ(0, r->remainingUses);
    EXPECT_EQ(7, r->depth);
    EXPECT_EQ(nullptr, r->parents);
}

TEST(NodeLists, RemovingAMissingValueLeavesTheListAsItWas)
{
    NodeList list;
    list.append(3);
    list.append(5);
    list.pushHead(1);
    EXPECT_FALSE(list.remove(4));
    std::vector<uintptr_t> seen;
    // The list itself holds the position that next advances, so a second walk must begin with
    // first again.
    for (NodeList::Cell* c = list.first(); c; c = list.next())
        seen.push_back(c->value);
    EXPECT_EQ((std::vector<uintptr_t>{1, 3, 5}), seen);
    EXPECT_TRUE(list.remove(5));
    list.append(7); // the tail moved back when its cell went
    seen.clear();
    for (NodeList::Cell* c = list.first(); c; c = list.next())
        seen.push_back(c->value);
    EXPECT_EQ((std::vector<uintptr_t>{1, 3, 7}), seen);
    list.empty();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(list.contains(1));
}

TEST(OutputList, EntriesKeepTheirOrderAcrossChunks)
{
    OutputList out;
    std::vector<AbstractOperation*> nodes;
    for (uintptr_t i = 1; i <= 120; ++i) {
        // The pointers are made-up multiples of 16, compared but not dereferenced.
        nodes.push_back(reinterpret_cast<AbstractOperation*>(i * 16));
        out.append(nodes.back());
    }
    EXPECT_EQ(120u, out.count());
    size_t i = 0;
    for (OutputList::Entry* e = out.first(); e; e = out.after(e))
        ASSERT_EQ(nodes[i++], e->node);
    // Without this count, a walk that ended early would pass, since the loop compares just the
    // entries it reaches.
    EXPECT_EQ(120u, i);
    out.empty();
    EXPECT_EQ(nullptr, out.first());
}

} // namespace
