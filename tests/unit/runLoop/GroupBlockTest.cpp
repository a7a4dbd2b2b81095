// Group blocks over blocks of a test partition whose successors, counts and flags the test
// sets: the gathering's member rules, liveness against a plain fixpoint, and the attempts of the
// controller with failures forced by a translation double.
#include "RunLoopTestSupport.h"
#include "../fileCalls/LogCapture.h"

#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRContext.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/GroupBlock.h"
#include "runLoop/loop/BlockCounts.h"
#include "runLoop/loop/GroupBlockCounts.h"
#include "runLoop/loop/GroupShortCutMakers.h"
#include "runLoop/loop/SubjectCodeBackup.h"
#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "runLoop/loop/GlueEntries.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "runLoop/loop/GroupTranslationSteps.h"
#include "runLoop/loop/RunLoop.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <sys/mman.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Edges {
    BasicBlock* first = nullptr;
    BasicBlock* second = nullptr;
    uint32_t use[6] = {};
    uint32_t definition[6] = {};
};

// The front end and code generator of these tests: successors from a table, a fixed number of
// words per member, and failures the test forces attempt by attempt.
class TableSteps : public GroupTranslationSteps {
public:
    void analyse(ThreadContext*, BasicBlock* block, GroupBlockFacts* facts, X86CodeRecorder* code) override
    {
        const Edges& e = edges[block];
        facts->firstSuccessor = e.first;
        facts->secondSuccessor = e.second;
        memcpy(facts->use, e.use, sizeof facts->use);
        memcpy(facts->definition, e.definition, sizeof facts->definition);
        analysed.push_back(block);
        recordCode(code, block, false);
    }
    void recordSubjectCode(X86CodeRecorder* code) override { memberCode = code; }
    void bindEntryCheck(const SubjectCodeBackup* record) override { boundRecords.push_back(record); }
    // The block's subject bytes as the front end would read them; `changed` reads them with
    // their first byte rewritten.
    void recordCode(X86CodeRecorder* code, BasicBlock* block, bool changed)
    {
        auto found = subjectCode.find(block);
        if (code == nullptr || found == subjectCode.end())
            return;
        uint8_t bytes[8];
        memcpy(bytes, found->second.bytes, sizeof bytes);
        if (changed)
            bytes[0] ^= 0xff;
        code->append(found->second.address, bytes, sizeof bytes);
    }
    Tlabel newLabel() override { return ++labels; }
    void forceTranslationNext(BasicBlock* block) override { forced.push_back(block); }
    void installCodeBuffer(TargetCodeBuffer* b) override { buffer = b; }
    void beginGroupCode(ThreadContext*, BasicBlock*) override { membersThisAttempt = 0; }
    TargetAddress generateMember(ThreadContext*, GroupMemberRecord* member) override
    {
        ++membersThisAttempt;
        const bool changed = member->block == changedOnce;
        if (changed)
            changedOnce = nullptr;
        recordCode(memberCode, member->block, changed);
        TargetAddress at = member->block == nullEntry ? 0 : buffer->cursor();
        for (int i = 0; i < 4; ++i)
            buffer->emit(0x60000000);
        return at;
    }
    void enterExistingGroupCode(GroupMemberRecord* member, TargetAddress entry, bool branch) override
    {
        ++membersThisAttempt;
        entered.push_back({member->block, entry, branch});
    }
    void endGroupCode() override
    {
        attemptSizes.push_back(membersThisAttempt);
        const size_t attempt = attemptSizes.size() - 1;
        if (attempt < overflows.size() && overflows[attempt])
            while (buffer->ok())
                buffer->emit(0);
    }
    void writeFaultData(TargetCodeBuffer*, GroupBlock*) override {}
    TargetAddress makeGroupBlockShortCut(ThreadContext*, BasicBlock* from, BasicBlock* to,
                                         bool firstExit, bool useCache) override
    {
        shortCuts.push_back({from, to, firstExit, useCache});
        return 0x7000000 + 0x100 * shortCuts.size();
    }
    uint32_t takeFailureCode() override
    {
        const size_t attempt = attemptSizes.size();
        if (attempt == 0 || pendingTaken == attempt)
            return 0;
        pendingTaken = attempt;
        if (failEveryAttempt != 0)
            return failEveryAttempt;
        return attempt - 1 < failures.size() ? failures[attempt - 1] : 0;
    }

    struct Entry {
        BasicBlock* block;
        TargetAddress entry;
        bool branch;
    };
    struct ShortCutRequest {
        BasicBlock* from;
        BasicBlock* to;
        bool firstExit;
        bool useCache;
    };
    struct SubjectCode {
        uint32_t address;
        const uint8_t* bytes;
    };
    std::vector<ShortCutRequest> shortCuts;
    std::map<BasicBlock*, SubjectCode> subjectCode; // 8 bytes each
    BasicBlock* changedOnce = nullptr; // written between its gathering and its translation
    X86CodeRecorder* memberCode = nullptr;
    std::vector<const SubjectCodeBackup*> boundRecords;
    std::map<BasicBlock*, Edges> edges;
    std::vector<BasicBlock*> analysed, forced;
    std::vector<Entry> entered;
    std::vector<uint32_t> attemptSizes;
    std::vector<uint32_t> failures;  // per attempt, reported after the members
    std::vector<bool> overflows;     // per attempt: the buffer is spoilt after the members
    uint32_t failEveryAttempt = 0;
    BasicBlock* nullEntry = nullptr; // its code is said to start at address 0
    uint32_t membersThisAttempt = 0;
    size_t pendingTaken = 0;
    Tlabel labels = 0;
    TargetCodeBuffer* buffer = nullptr;
};

class GroupBlockTest : public RunLoopTest {
protected:
    void SetUp() override
    {
        RunLoopTest::SetUp();
        translationSettings = TranslationSettings();
        translationSettings.groupBlockMaxMembers = 50;
        translationSettings.deadCodeEliminationLevel = 0;
        EXECUTION_THRESHOLD = 100;
        GROUP_BLOCK_TRIGGER_POLICY = 2;
        GROUP_BLOCK_AGGREGATION_POLICY = 2;
        GROUP_BLOCKS_MAX_NO = -1;
        GroupBlockCounts::reset();
        genController.resetGiveUpCounts();
        groupTranslationSteps = &steps;
        genController.lastGroupFailure = 0;
    }
    void TearDown() override
    {
        groupTranslationSteps = nullptr;
        translationSettings = TranslationSettings();
        RunLoopTest::TearDown();
    }

    // A translated block of the test's own address range, run `executions` times.
    BasicBlock* hotBlock(uint32_t index, uint32_t executions, bool candidate = true)
    {
        static uint32_t nextRange = 0x08100000;
        if (index == 0)
            nextRange += 0x10000;
        BasicBlock* b = blockAt(nextRange + index * 0x10);
        b->setTriggerWord(uint32_t(TRIGGER_THRESHOLD) - executions);
        b->flags = uint8_t(candidate ? BLOCK_GROUP_CANDIDATE : 0);
        b->storeTargetCode(0x555000 + index * 0x10, nullptr, true);
        return b;
    }
    std::vector<BasicBlock*> chain(uint32_t length, uint32_t executions)
    {
        std::vector<BasicBlock*> blocks;
        for (uint32_t i = 0; i < length; ++i)
            blocks.push_back(hotBlock(i, executions));
        for (uint32_t i = 0; i + 1 < length; ++i)
            steps.edges[blocks[i]].first = blocks[i + 1];
        return blocks;
    }
    static std::vector<BasicBlock*> membersOf(const GroupBlock& g)
    {
        std::vector<BasicBlock*> out;
        for (uint32_t i = 0; i < g.memberCount(); ++i)
            out.push_back(g.member(i)->block);
        return out;
    }
    static std::vector<BasicBlock*> exitsOf(const GroupBlock& g)
    {
        std::vector<BasicBlock*> out;
        for (uint32_t i = 0; i < g.exitCount(); ++i)
            out.push_back(g.exitRecord(i)->block);
        return out;
    }
    static uint64_t hotTrigger() { return currentOrderEntry(glue::hotTriggerStub()); }

    TableSteps steps;
};

// ---- gathering ----

struct GatherRow {
    const char* name;
    // Builds the graph; returns the hot block and fills the expected members and exits.
    BasicBlock* (*build)(GroupBlockTest* test, TableSteps& steps, std::vector<BasicBlock*>* members,
                         std::vector<BasicBlock*>* exits, uint32_t* limit);
};

class GatheringTable : public GroupBlockTest {
public:
    using GroupBlockTest::chain;
    using GroupBlockTest::hotBlock;
};

TEST_F(GatheringTable, MemberRulesAsTheTableSays)
{
    const GatherRow rows[] = {
        {"the 51st eligible block becomes an exit",
         [](GroupBlockTest* t, TableSteps&, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>* x,
            uint32_t*) {
             std::vector<BasicBlock*> c = static_cast<GatheringTable*>(t)->chain(52, 5000);
             m->assign(c.begin(), c.begin() + 50);
             x->push_back(c[50]);
             return c[0];
         }},
        {"a limit of 0 keeps the hot block",
         [](GroupBlockTest* t, TableSteps&, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>* x,
            uint32_t* limit) {
             std::vector<BasicBlock*> c = static_cast<GatheringTable*>(t)->chain(2, 5000);
             *limit = 0;
             m->push_back(c[0]);
             x->push_back(c[1]);
             return c[0];
         }},
        {"a count equal to the threshold is no member",
         [](GroupBlockTest* t, TableSteps& s, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>* x,
            uint32_t*) {
             GatheringTable* g = static_cast<GatheringTable*>(t);
             BasicBlock* hot = g->hotBlock(0, 5000);
             BasicBlock* equal = g->hotBlock(1, 100);
             BasicBlock* above = g->hotBlock(2, 101);
             s.edges[hot] = {equal, above, {}, {}};
             m->assign({hot, above});
             x->push_back(equal);
             return hot;
         }},
        {"a block without the candidate flag becomes an exit",
         [](GroupBlockTest* t, TableSteps& s, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>* x,
            uint32_t*) {
             GatheringTable* g = static_cast<GatheringTable*>(t);
             BasicBlock* hot = g->hotBlock(0, 5000);
             BasicBlock* cold = g->hotBlock(1, 90000, false);
             s.edges[hot].first = cold;
             m->push_back(hot);
             x->push_back(cold);
             return hot;
         }},
        {"equal counts explore the second successor first",
         [](GroupBlockTest* t, TableSteps& s, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>*,
            uint32_t*) {
             GatheringTable* g = static_cast<GatheringTable*>(t);
             BasicBlock* hot = g->hotBlock(0, 5000);
             BasicBlock* a = g->hotBlock(1, 700);
             BasicBlock* b = g->hotBlock(2, 700);
             s.edges[hot] = {a, b, {}, {}};
             m->assign({hot, b, a});
             return hot;
         }},
        {"the hotter successor is explored first",
         [](GroupBlockTest* t, TableSteps& s, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>*,
            uint32_t*) {
             GatheringTable* g = static_cast<GatheringTable*>(t);
             BasicBlock* hot = g->hotBlock(0, 5000);
             BasicBlock* a = g->hotBlock(1, 900);
             BasicBlock* b = g->hotBlock(2, 700);
             s.edges[hot] = {a, b, {}, {}};
             m->assign({hot, a, b});
             return hot;
         }},
        {"a group member of a volatile partition becomes an exit",
         [](GroupBlockTest* t, TableSteps& s, std::vector<BasicBlock*>* m, std::vector<BasicBlock*>* x,
            uint32_t*) {
             GatheringTable* g = static_cast<GatheringTable*>(t);
             BasicBlock* hot = g->hotBlock(0, 5000);
             BasicBlock* member = g->hotBlock(1, 5000);
             member->flags = uint8_t(member->flags | BLOCK_GB_MEMBER);
             s.edges[hot].first = member;
             translationSettings.volatilePartition = 1;
             m->push_back(hot);
             x->push_back(member);
             return hot;
         }},
    };
    for (const GatherRow& row : rows) {
        SCOPED_TRACE(row.name);
        steps.edges.clear();
        translationSettings.volatilePartition = 0;
        std::vector<BasicBlock*> members, exits;
        uint32_t limit = 50;
        BasicBlock* hot = row.build(this, steps, &members, &exits, &limit);
        GroupBlock group(thread, &steps);
        EXPECT_TRUE(group.gatherMembers(hot, limit, nullptr));
        EXPECT_EQ(membersOf(group), members);
        EXPECT_EQ(exitsOf(group), exits);
        EXPECT_EQ(group.firstRecord()->block, hot);
    }
    translationSettings.volatilePartition = 0;
}

TEST_F(GroupBlockTest, SelfLoopIsOneMemberThatFallsIntoItself)
{
    BasicBlock* hot = hotBlock(0, 5000);
    BasicBlock* out = hotBlock(1, 9000);
    steps.edges[hot] = {hot, out, {}, {}};
    GroupBlock group(thread, &steps);
    group.gatherMembers(hot, 50, nullptr);
    ASSERT_EQ(membersOf(group), (std::vector<BasicBlock*>{hot, out}));
    GroupMemberRecord* r = group.member(0);
    EXPECT_EQ(r->firstSuccessor, r);
    EXPECT_NE(r->flags & GroupMemberRecord::kFirstFallsInto, 0u);
    // The loop head itself is analysed once.
    EXPECT_EQ(std::count(steps.analysed.begin(), steps.analysed.end(), hot), 1);
}

TEST_F(GroupBlockTest, ComputedSuccessorsComeHottestFirstWhateverTheirSize)
{
    BasicBlock* hot = hotBlock(0, 5000);
    // The last count lies above 2^31: a signed difference of counts would order it wrongly.
    BasicBlock* warm = hotBlock(1, 200);
    BasicBlock* hotter = hotBlock(2, 5000);
    BasicBlock* huge = hotBlock(3, 0x90000000u);
    BasicBlock* cold = hotBlock(4, 3);
    SuccessorCache cache;
    cache.initialise();
    cache.setSlots[1] = warm;
    cache.setSlots[6] = huge;
    cache.setSlots[9] = cold;
    cache.victimSlots[0] = hotter;
    cache.victimSlots[1] = warm; // already taken from the sets
    hot->successorCache = &cache;
    GroupBlock group(thread, &steps);
    group.gatherMembers(hot, 50, nullptr);
    hot->successorCache = nullptr;
    std::vector<BasicBlock*> order;
    for (GroupSuccessorLink* l = group.member(0)->computedSuccessors; l; l = l->next)
        order.push_back(l->record->block);
    EXPECT_EQ(order, (std::vector<BasicBlock*>{huge, hotter, warm, cold}));
    EXPECT_EQ(membersOf(group), (std::vector<BasicBlock*>{hot, huge, hotter, warm}));
    EXPECT_NE(group.member(0)->flags & GroupMemberRecord::kExit, 0u);
    // The cold one is a plain record: neither member nor exit.
    EXPECT_EQ(order.size(), 4u);
    EXPECT_EQ(group.exitCount(), 0u);
}

TEST_F(GroupBlockTest, ComparatorComparesInsteadOfSubtracting)
{
    BasicBlock* small = hotBlock(0, 1);
    BasicBlock* large = hotBlock(1, 0x80000002u);
    EXPECT_GT(GroupBlock::compareExecutionCounts(&small, &large), 0);
    EXPECT_LT(GroupBlock::compareExecutionCounts(&large, &small), 0);
    EXPECT_EQ(GroupBlock::compareExecutionCounts(&small, &small), 0);
}

// The worklist pass against a plain sweep to a fixpoint over the same records.
TEST_F(GroupBlockTest, LivenessEqualsAPlainFixpoint)
{
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        steps.edges.clear();
        const uint32_t n = 12;
        std::vector<BasicBlock*> blocks;
        for (uint32_t i = 0; i < n; ++i)
            blocks.push_back(hotBlock(i, i + 1 == n ? 5 : 5000)); // the last one is an exit
        for (uint32_t i = 0; i + 1 < n; ++i) {
            Edges& e = steps.edges[blocks[i]];
            e.first = blocks[random() % n];
            e.second = random() % 2 ? blocks[random() % n] : nullptr;
            for (int w = 0; w < 6; ++w) {
                e.use[w] = random() & random();
                e.definition[w] = random() | random();
            }
        }
        GroupBlock group(thread, &steps);
        group.gatherMembers(blocks[0], 50, nullptr);
        // Copies of the starting values for the plain sweep.
        std::map<GroupMemberRecord*, std::vector<uint32_t>> plain;
        auto start = [&](GroupMemberRecord* r) {
            if (r && !plain.count(r))
                plain[r] = std::vector<uint32_t>(r->liveIn, r->liveIn + 6);
        };
        for (uint32_t i = 0; i < group.memberCount(); ++i) {
            start(group.member(i));
            start(group.member(i)->firstSuccessor);
            start(group.member(i)->secondSuccessor);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t i = 0; i < group.memberCount(); ++i) {
                GroupMemberRecord* r = group.member(i);
                if (!r->firstSuccessor)
                    continue;
                std::vector<uint32_t> next(6);
                for (int w = 0; w < 6; ++w) {
                    uint32_t live = plain[r->firstSuccessor][w];
                    if (r->secondSuccessor)
                        live |= plain[r->secondSuccessor][w];
                    next[w] = (live & ~r->definition[w]) | r->use[w];
                }
                next[5] &= GroupMemberRecord::kLastWordMask;
                std::vector<uint32_t> old = plain[r];
                old[5] &= GroupMemberRecord::kLastWordMask;
                if (next != old) {
                    plain[r] = next;
                    changed = true;
                }
            }
        }
        group.propagateLiveness();
        for (uint32_t i = 0; i < group.memberCount(); ++i) {
            GroupMemberRecord* r = group.member(i);
            for (int w = 0; w < 6; ++w) {
                const uint32_t mask = w == 5 ? GroupMemberRecord::kLastWordMask : ~0u;
                EXPECT_EQ(r->liveIn[w] & mask, plain[r][w] & mask) << "member " << i << " word " << w;
            }
        }
    }
}

// ---- attempts ----

// A region that holds no code yet is not closed: the group shrinks at once. Once it holds some,
// the first overflow takes a fresh region and a second overflow there halves the members.
// A definition that one successor of a two-way exit does not read is listed for the arm of the
// other exit: the kind names the successor at which it is dead. With one arm sunk (NCB 1) only
// what the fall-into successor does not need leaves the main path; with both (NCB 2) either.
TEST_F(GroupBlockTest, ADefinitionDeadAtOneSuccessorIsListedForTheOtherExitsArm)
{
    constexpr uint32_t kEbx = 3;
    enum { kNone, kFirstArm, kSecondArm };
    struct Row {
        uint32_t ncb;
        bool firstFallsInto;
        bool deadAtFirst; // else dead at the second successor
        int arm;
    } const rows[] = {
        {1, true, true, kSecondArm}, {1, true, false, kNone},  {1, false, false, kFirstArm},
        {1, false, true, kNone},     {2, true, true, kSecondArm}, {2, true, false, kFirstArm},
        {0, true, true, kNone},
    };
    TraversalOrdering ordering;
    TraversalOrdering* const savedOrdering = traversalOrdering;
    traversalOrdering = &ordering;
    translationSettings.deadCodeEliminationLevel = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "ncb " << row.ncb << " first falls into "
                                        << row.firstFallsInto << " dead at first " << row.deadAtFirst);
        IRContext context;
        expressionBuilder.irContext = &context;
        expressionBuilder.setRegDef(kEbx, expressionBuilder.makeConstant(7));
        GroupMemberRecord member, first, second;
        for (GroupMemberRecord* r : {&member, &first, &second}) {
            memset(r, 0, sizeof *r);
            memset(r->liveIn, 0xff, sizeof r->liveIn);
        }
        (row.deadAtFirst ? first : second).liveIn[0] &= ~(1u << kEbx);
        member.firstSuccessor = &first;
        member.secondSuccessor = &second;
        member.fallInto = row.firstFallsInto ? &first : &second;
        translationSettings.partialDeadCodeNcb = row.ncb;
        ordering.firstArmRoots.empty();
        ordering.secondArmRoots.empty();
        GroupBlock group(thread, &steps);
        group.sinkDeadDefinitions(&member, &context);
        EXPECT_EQ(row.arm == kFirstArm ? 1u : 0u, ordering.firstArmRoots.count());
        EXPECT_EQ(row.arm == kSecondArm ? 1u : 0u, ordering.secondArmRoots.count());
        ordering.firstArmRoots.empty();
        ordering.secondArmRoots.empty();
        expressionBuilder.irContext = nullptr;
    }
    traversalOrdering = savedOrdering;
}

TEST_F(GroupBlockTest, AnOverflowIsRetriedOnceInAFreshRegionThenHalved)
{
    std::vector<BasicBlock*> first = chain(2, 5000);
    genController.execTranslateGroupBlock(thread, first[0]);
    ASSERT_EQ(GroupBlockCounts::made(), 1u);
    std::vector<BasicBlock*> c = chain(8, 5000);
    steps.overflows = {false, true, true, false};
    genController.execTranslateGroupBlock(thread, c[0]);
    EXPECT_EQ(steps.attemptSizes, (std::vector<uint32_t>{2, 8, 8, 4}));
    EXPECT_EQ(GroupBlockCounts::made(), 2u);
    EXPECT_EQ(GroupBlockCounts::failedAttempts(kGroupStoreFailureCategory), 2u);
}

TEST_F(GroupBlockTest, FailuresShrinkOrRepeatByCode)
{
    struct Row {
        const char* name;
        uint32_t failure;
        std::vector<uint32_t> sizes;
    } rows[] = {
        {"a branch out of reach halves 50 members", makeFailureCode(132, 1), {50, 25}},
        {"labels run out: fewer members", makeFailureCode(132, 2), {50, 25}},
        {"nodes never ready: fewer members", makeFailureCode(132, 3), {50, 25}},
        {"subject code changed: the same members", makeFailureCode(136, 1), {50, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        steps = TableSteps();
        std::vector<BasicBlock*> c = chain(60, 5000);
        steps.failures = {row.failure};
        genController.execTranslateGroupBlock(thread, c[0]);
        EXPECT_EQ(steps.attemptSizes, row.sizes);
        EXPECT_EQ(c[0]->getTargetCodePtr() & 3, 0u);
        EXPECT_NE(c[0]->flags & BLOCK_GROUP_HEAD, 0);
    }
}

// In a volatile partition the translation compares the subject bytes it reads with those the
// gathering read: a write in between fails the attempt as changed code, and the same members
// are gathered again. The committed group's entry check and each of its members name one record
// of the bytes, which memory still holds.
TEST_F(GroupBlockTest, AVolatileGroupFindsBytesWrittenSinceItsGatheringAndGathersAgain)
{
    // A page where subject memory would be: below 4 GiB.
    constexpr size_t kPage = 65536;
    void* page = mmap(reinterpret_cast<void*>(uintptr_t(0x3f000000)), kPage,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    struct Unmap {
        void* p;
        ~Unmap() { munmap(p, kPage); }
    } unmap{page};
    uint8_t* text = static_cast<uint8_t*>(page);
    for (uint32_t i = 0; i < 64; ++i)
        text[i] = uint8_t(0x90 + i);
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    ASSERT_LT(at + kPage, uintptr_t(1) << 32) << "the bytes stand for subject memory";
    translationSettings.volatilePartition = 1;
    std::vector<BasicBlock*> c = chain(3, 5000);
    for (uint32_t i = 0; i < 3; ++i)
        steps.subjectCode[c[i]] = TableSteps::SubjectCode{uint32_t(at) + 16 * i, text + 16 * i};
    steps.changedOnce = c[1];
    genController.execTranslateGroupBlock(thread, c[0]);
    translationSettings.volatilePartition = 0;
    EXPECT_EQ(steps.attemptSizes, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(GroupBlockCounts::failedAttempts(kSubjectCodeChangedCategory), 1u);
    ASSERT_EQ(GroupBlockCounts::made(), 1u);
    ASSERT_EQ(steps.boundRecords.size(), 2u);
    EXPECT_EQ(steps.boundRecords[0], nullptr) << "a failed attempt makes no record";
    SubjectCodeBackup* record = const_cast<SubjectCodeBackup*>(steps.boundRecords[1]);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->chunkCount, 3u);
    for (BasicBlock* b : c) {
        ASSERT_NE(b->codeInfo, nullptr);
        EXPECT_EQ(b->codeInfo->groupBackup, record);
    }
    EXPECT_TRUE(verifySubjectCodeBackup(c[0], record));
    text[17] ^= 1;
    EXPECT_FALSE(verifySubjectCodeBackup(c[0], record)) << "a later write is found on entry";
}

// Translated again for memory consistency, a volatile partition's group still checks its bytes
// on entry: the old code's entry is sent to the new code, so the new code's own check is the
// only one left.
TEST_F(GroupBlockTest, ARetranslatedVolatileGroupKeepsItsEntryCheck)
{
    constexpr size_t kPage = 65536;
    void* page = mmap(reinterpret_cast<void*>(uintptr_t(0x3f000000)), kPage,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    struct Unmap {
        void* p;
        ~Unmap() { munmap(p, kPage); }
    } unmap{page};
    uint8_t* text = static_cast<uint8_t*>(page);
    for (uint32_t i = 0; i < 64; ++i)
        text[i] = uint8_t(0x90 + i);
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    translationSettings.volatilePartition = 1;
    translationSettings.retranslation = 1;
    std::vector<BasicBlock*> c = chain(2, 5000);
    for (uint32_t i = 0; i < 2; ++i)
        steps.subjectCode[c[i]] = TableSteps::SubjectCode{uint32_t(at) + 16 * i, text + 16 * i};
    genController.execTranslateGroupBlock(thread, c[0]);
    translationSettings.volatilePartition = 0;
    translationSettings.retranslation = 0;
    ASSERT_EQ(GroupBlockCounts::made(), 1u);
    ASSERT_EQ(steps.boundRecords.size(), 1u);
    ASSERT_NE(steps.boundRecords[0], nullptr);
    text[1] ^= 1;
    EXPECT_FALSE(verifySubjectCodeBackup(c[0], const_cast<SubjectCodeBackup*>(steps.boundRecords[0])));
}

// A failure that never goes away ends after a bounded number of attempts: the hot block and
// the members of its last attempt start over as untranslated blocks that never trigger again
// (each would gather the same loop and fail as often); nothing else is tried.
TEST_F(GroupBlockTest, EndlessFailureGivesTheBlockAndItsMembersUp)
{
    std::vector<BasicBlock*> c = chain(3, 5000);
    steps.failEveryAttempt = makeFailureCode(136, 1);
    genController.execTranslateGroupBlock(thread, c[0]);
    EXPECT_LE(steps.attemptSizes.size(), 10u);
    EXPECT_EQ(GroupBlockCounts::giveUps(), 3u);
    EXPECT_EQ(GroupBlockCounts::made(), 0u);
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i]->getTargetCodePtr(), currentOrderEntry(glue::blockEntry())) << i;
        EXPECT_EQ(c[i]->flags & BLOCK_GROUP_CANDIDATE, 0) << i;
        EXPECT_EQ(c[i]->codeInfo, nullptr) << i;
        EXPECT_TRUE(genController.groupBlockGivenUp(c[i])) << i;
    }
    EXPECT_EQ(GROUP_BLOCKS_MAX_NO, -1);
}

// A head that failed alone is given up by itself: the members shrunk away from it may still
// make groups without it.
TEST_F(GroupBlockTest, AHeadThatFailsAloneLeavesTheOthersAtTheTrigger)
{
    std::vector<BasicBlock*> c = chain(3, 5000);
    steps.failEveryAttempt = makeFailureCode(132, 1);
    steps.failures.clear();
    genController.execTranslateGroupBlock(thread, c[0]);
    EXPECT_EQ(GroupBlockCounts::giveUps(), 1u);
    EXPECT_TRUE(genController.groupBlockGivenUp(c[0]));
    for (size_t i = 1; i < c.size(); ++i)
        EXPECT_EQ(c[i]->getTargetCodePtr(), hotTrigger()) << i;
}

// Hot blocks given up one after another turn group blocks off for the process, with one
// warning: no block triggers again. A group made in between starts the row afresh; the count of
// all give-ups still ends them.
TEST_F(GroupBlockTest, GiveUpsInARowOrInAllTurnGroupsOff)
{
    struct Row {
        const char* name;
        uint32_t madeEvery; // a group made after so many give-ups (0: none)
        uint32_t giveUps;   // lone failing heads, each given up
        bool off;
    } rows[] = {
        {"one short of the row", 0, GenController::kMaxGiveUpsInARow - 1, false},
        {"a full row", 0, GenController::kMaxGiveUpsInARow, true},
        {"rows broken by groups made", 4, GenController::kMaxGiveUpsInAll - 1, false},
        {"the limit of all give-ups", 4, GenController::kMaxGiveUpsInAll, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        genController.resetGiveUpCounts();
        GroupBlockCounts::reset();
        GROUP_BLOCKS_MAX_NO = -1;
        std::string log;
        {
            LogCapture capture;
            for (uint32_t i = 0; i < row.giveUps; ++i) {
                if (row.madeEvery != 0 && i % row.madeEvery == 0) {
                    steps.failEveryAttempt = 0;
                    steps.failures.clear();
                    genController.execTranslateGroupBlock(thread, chain(1, 5000)[0]);
                }
                steps.failEveryAttempt = makeFailureCode(132, 1);
                genController.execTranslateGroupBlock(thread, chain(1, 5000)[0]);
            }
            log = capture.text();
        }
        EXPECT_EQ(GroupBlockCounts::giveUps(), row.giveUps);
        EXPECT_EQ(GROUP_BLOCKS_MAX_NO == 0, row.off);
        size_t warnings = 0;
        for (size_t at = log.find("group blocks turned off"); at != std::string::npos;
             at = log.find("group blocks turned off", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, row.off ? 1u : 0u) << log;
        // Past the limit a run-out block is counted down again instead of gathering a group.
        BasicBlock* later = chain(1, 5000)[0];
        later->setTriggerWord(0);
        const uint64_t code = later->getTargetCodePtr();
        handleReturnedBlock(later);
        EXPECT_EQ(later->getTargetCodePtr() == code, row.off);
    }
    GROUP_BLOCKS_MAX_NO = -1;
}

TEST_F(GroupBlockTest, ASingleMemberThatKeepsFailingIsGivenUp)
{
    std::vector<BasicBlock*> c = chain(1, 5000);
    steps.failEveryAttempt = makeFailureCode(132, 1);
    genController.execTranslateGroupBlock(thread, c[0]);
    EXPECT_EQ(steps.attemptSizes, (std::vector<uint32_t>{1}));
    EXPECT_EQ(GroupBlockCounts::giveUps(), 1u);
}

// Entered directly (trigger policy 2, consistency mode 3), a member whose group entry would be
// address 0 keeps entering the translator instead; the others enter their group code.
TEST_F(GroupBlockTest, AMemberWhoseGroupEntryWouldBeNullEntersTheTranslator)
{
    const uint32_t mode = memoryConsistencyMode;
    memoryConsistencyMode = 3;
    std::vector<BasicBlock*> c = chain(3, 5000);
    steps.nullEntry = c[1];
    genController.execTranslateGroupBlock(thread, c[0]);
    memoryConsistencyMode = mode;
    ASSERT_EQ(GroupBlockCounts::made(), 1u);
    EXPECT_EQ(c[1]->getTargetCodePtr(), currentOrderEntry(glue::blockEntry()));
    EXPECT_EQ(c[2]->getTargetCodePtr(), c[2]->codeInfo->groupCodeEntry);
    EXPECT_NE(c[2]->codeInfo->groupCodeEntry, 0u);
}

// A member whose profile grew is entered through the group-member stub: its group is made
// again with it at the head, the first word of its old code branches to the new code, and the
// short-cut cells of the partition's blocks are emptied, since a short cut carries the register
// map its target had when it was made.
TEST_F(GroupBlockTest, AMembersStubMakesItsGroupAgainAndRelinksTheOldCode)
{
    const uint32_t mode = memoryConsistencyMode;
    memoryConsistencyMode = 3;
    // Outside volatile partitions, where members are entered at their group code directly.
    const bool neverVolatile = FORCE_PARTITIONS_NEVER_VOLATILE_SW;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = true;
    std::vector<BasicBlock*> c = chain(3, 5000);
    genController.execTranslateGroupBlock(thread, c[0]);
    ASSERT_EQ(GroupBlockCounts::made(), 1u);
    BasicBlock* member = c[1];
    const uint64_t oldCode = member->codeInfo->groupCodeEntry;
    ASSERT_EQ(oldCode, member->getTargetCodePtr());
    c[2]->codeInfo->directSuccessorShortcut = 0x7000100;
    c[2]->flags = uint8_t(c[2]->flags | BLOCK_DIRECT_SHORTCUT);
    auto* table = static_cast<SuccessorShortCutTable*>(c[2]->codeInfo->ownedBuffer(
        BasicBlockCodeInfo::kSuccessorTable, sizeof(SuccessorShortCutTable)));
    ASSERT_NE(nullptr, table);
    ASSERT_TRUE(table->enter(0x08100004, 0x7000200));
    member->storeTargetCode(currentOrderEntry(glue::retranslateGroupMemberStub()), nullptr, true);

    EXPECT_EQ(member, enterTargetCode(member, thread));
    memoryConsistencyMode = mode;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = neverVolatile;
    EXPECT_EQ(GroupBlockCounts::made(), 2u);
    EXPECT_NE(member->flags & BLOCK_GROUP_HEAD, 0);
    const uint64_t newCode = member->getTargetCodePtr();
    ASSERT_NE(newCode, oldCode);
    EXPECT_EQ(PpcInstructions::b(int32_t(newCode - oldCode)), loadBigEndianWord(oldCode));
    EXPECT_EQ(0u, c[2]->codeInfo->directSuccessorShortcut);
    EXPECT_EQ(0, c[2]->flags & BLOCK_DIRECT_SHORTCUT);
    EXPECT_EQ(0u, table->find(0x08100004)) << "the switch no longer takes the old short cut";
    EXPECT_TRUE(table->enter(0x08100004, 0x7000300)) << "the next way of the row takes a new one";
    EXPECT_EQ(0x7000300u, table->find(0x08100004));
}

TEST_F(GroupBlockTest, TriggerAndAggregationPolicies)
{
    struct Row {
        int32_t trigger, aggregation;
        bool othersAtTrigger, othersMembers;
    } rows[] = {
        {0, 2, false, true},
        {1, 2, false, true},
        {2, 2, true, true},
        {2, 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "trigger " << row.trigger << " aggregation " << row.aggregation);
        GROUP_BLOCK_TRIGGER_POLICY = row.trigger;
        GROUP_BLOCK_AGGREGATION_POLICY = row.aggregation;
        std::vector<BasicBlock*> c = chain(3, 5000);
        const uint64_t basicCode = c[1]->getTargetCodePtr();
        genController.execTranslateGroupBlock(thread, c[0]);
        EXPECT_NE(c[0]->flags & BLOCK_GROUP_HEAD, 0);
        EXPECT_NE(c[0]->flags & BLOCK_GB_MEMBER, 0);
        EXPECT_EQ(c[1]->getTargetCodePtr(), row.othersAtTrigger ? hotTrigger() : basicCode);
        EXPECT_EQ((c[1]->flags & BLOCK_GB_MEMBER) != 0, row.othersMembers);
    }
}

// Under aggregation policy 0 the head is no member: the dispatcher would take it for a run-out
// block at every return and make group after group; its countdown starts afresh instead.
TEST_F(GroupBlockTest, AHeadThatIsNoMemberDoesNotTriggerAgain)
{
    GROUP_BLOCK_AGGREGATION_POLICY = 0;
    std::vector<BasicBlock*> c = chain(2, 5000);
    genController.execTranslateGroupBlock(thread, c[0]);
    const uint64_t groupCode = c[0]->getTargetCodePtr();
    EXPECT_EQ(c[0]->flags & BLOCK_GB_MEMBER, 0);
    handleReturnedBlock(c[0]);
    EXPECT_EQ(c[0]->getTargetCodePtr(), groupCode);
    EXPECT_EQ(GroupBlockCounts::made(), 1u);
}

// With the default policies a member entered from outside after the commit heads a group of its
// own that only branches into the existing group code.
TEST_F(GroupBlockTest, AMemberEnteredFromOutsideMakesAnEntryGroup)
{
    std::vector<BasicBlock*> c = chain(3, 5000);
    genController.execTranslateGroupBlock(thread, c[0]);
    ASSERT_EQ(c[1]->getTargetCodePtr(), hotTrigger());
    const TargetAddress inside = c[1]->codeInfo->groupCodeEntry;
    ASSERT_NE(inside, 0u);
    steps.attemptSizes.clear();
    genController.execTranslateGroupBlock(thread, c[1]);
    ASSERT_EQ(steps.entered.size(), 1u);
    EXPECT_EQ(steps.entered[0].block, c[1]);
    EXPECT_EQ(steps.entered[0].entry, inside);
    EXPECT_TRUE(steps.entered[0].branch);
    EXPECT_EQ(steps.attemptSizes, (std::vector<uint32_t>{1}));
    EXPECT_NE(c[1]->getTargetCodePtr(), hotTrigger());
    EXPECT_NE(c[1]->flags & BLOCK_GROUP_HEAD, 0);
    EXPECT_EQ(GroupBlockCounts::made(), 2u);
}

TEST_F(GroupBlockTest, TheBudgetCountsDownAndTheDispatcherReArmsAfterIt)
{
    GROUP_BLOCKS_MAX_NO = 3;
    for (int i = 0; i < 3; ++i) {
        std::vector<BasicBlock*> c = chain(2, 5000);
        genController.execTranslateGroupBlock(thread, c[0]);
    }
    EXPECT_EQ(GROUP_BLOCKS_MAX_NO, 0);
    std::vector<BasicBlock*> fourth = chain(1, 5000);
    fourth[0]->setTriggerWord(0);
    const uint64_t code = fourth[0]->getTargetCodePtr();
    handleReturnedBlock(fourth[0]);
    EXPECT_EQ(fourth[0]->getTriggerWord(), uint32_t(TRIGGER_THRESHOLD));
    EXPECT_EQ(fourth[0]->getTargetCodePtr(), code);
    GROUP_BLOCKS_MAX_NO = -1;
}

// The group part of the statistics line at exit: groups made and their members, failed attempts
// by cause, hot blocks given up.
TEST_F(GroupBlockTest, TheStatisticsLineCountsGroupsMembersFailuresByCauseAndGiveUps)
{
    // Out of reach with three members, then changed code with one, then made with one.
    std::vector<BasicBlock*> shrunk = chain(3, 5000);
    steps.failures = {makeFailureCode(132, 1), makeFailureCode(136, 1)};
    genController.execTranslateGroupBlock(thread, shrunk[0]);
    // A single member out of reach at every attempt is given up.
    std::vector<BasicBlock*> lone = chain(1, 5000);
    steps.failEveryAttempt = makeFailureCode(132, 1);
    genController.execTranslateGroupBlock(thread, lone[0]);
    EXPECT_EQ(steps.attemptSizes, (std::vector<uint32_t>{3, 1, 1, 1}));
    const bool logCounts = LOG_BLOCK_COUNTS;
    LOG_BLOCK_COUNTS = true;
    std::string line;
    {
        LogCapture log;
        GroupBlockCounts::logAtExit();
        line = log.text();
    }
    LOG_BLOCK_COUNTS = logCounts;
    EXPECT_EQ(0u, line.find("group blocks made: 1, members: 1, failed attempts: store 0, link 2, "
                            "changed code 1, other 0, give-ups: 1, "))
        << line;
}

// Two threads at the hot trigger of one block, in whichever order the translation lock lets them
// in: the first makes the group, the second finds the block's code moved on and makes none.
TEST_F(GroupBlockTest, TwoThreadsAtOneTriggerMakeOneGroup)
{
    std::vector<BasicBlock*> c = chain(3, 5000);
    c[0]->storeTargetCode(hotTrigger(), nullptr, true);
    Partition* partition = thread->cachedPartition;
    BasicBlock* results[2] = {};
    std::vector<std::thread> threads;
    for (BasicBlock*& result : results) {
        threads.emplace_back([&c, &result, partition] {
            ThreadContext* t = preparedThread();
            t->cachedPartition = partition;
            result = genController.handleHotBlockTrigger(c[0], t);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(c[0], results[0]);
    EXPECT_EQ(c[0], results[1]);
    EXPECT_EQ(GroupBlockCounts::made(), 1u);
    EXPECT_EQ(steps.attemptSizes, (std::vector<uint32_t>{3}));
    EXPECT_NE(c[0]->flags & BLOCK_GROUP_HEAD, 0);
    EXPECT_NE(c[0]->getTargetCodePtr(), hotTrigger());
}

}  // namespace

// ---- short cuts ----

// The makers that group exits call: nothing while the successor has no group code; then the
// short cut of that exit, once, into that exit's cell; a later call (an exit that did not take
// its cell) builds nothing and is counted.
TEST_F(GroupBlockTest, CellMakersBuildEachExitsShortCutOnceTheSuccessorHasGroupCode)
{
    GroupShortCutCounts::reset();
    std::vector<BasicBlock*> c = chain(2, 5000);
    BasicBlock* from = c[0];
    BasicBlock* to = c[1];
    from->allocateCodeInfo(thread);
    to->allocateCodeInfo(thread);
    makeComputedSuccessorShortCut(thread, to, from);
    EXPECT_TRUE(steps.shortCuts.empty());
    EXPECT_EQ(0u, from->flags & (BLOCK_COMPUTED_SHORTCUT | BLOCK_DIRECT_SHORTCUT));
    to->flags = uint8_t(to->flags | BLOCK_GROUP_CODE);
    struct Row {
        void (*maker)(ThreadContext*, BasicBlock*, BasicBlock*);
        bool firstExit;
        uint8_t flag;
    } rows[] = {{makeComputedSuccessorShortCut, true, BLOCK_COMPUTED_SHORTCUT},
                {makeDirectSuccessorShortCut, false, BLOCK_DIRECT_SHORTCUT}};
    for (const Row& row : rows) {
        const size_t before = steps.shortCuts.size();
        row.maker(thread, to, from);
        ASSERT_EQ(before + 1, steps.shortCuts.size());
        EXPECT_EQ(from, steps.shortCuts.back().from);
        EXPECT_EQ(to, steps.shortCuts.back().to);
        EXPECT_EQ(row.firstExit, steps.shortCuts.back().firstExit);
        EXPECT_FALSE(steps.shortCuts.back().useCache);
        EXPECT_EQ(0x7000000u + 0x100 * steps.shortCuts.size(), *from->codeInfo->shortCutCell(row.firstExit));
        EXPECT_NE(0, from->flags & row.flag);
        row.maker(thread, to, from);
        EXPECT_EQ(before + 1, steps.shortCuts.size());
    }
    EXPECT_EQ(2u, GroupShortCutCounts::made());
    EXPECT_EQ(2u, GroupShortCutCounts::callsAfterMade());
    GroupShortCutCounts::reset();
}
