// The fault mapper's recording by precise level, and lazily kept registers at fault sites.
#include "FaultDataTestSupport.h"
#include "FaultTestSupport.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "targetInterpreter/FaultAnalysisHooks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

namespace {

// Records fault sites through a mapper, has it write them behind a code area's end word, decodes
// those bytes again and compares addresses, states and rebuilt subject registers with what was
// noted. A recording test sets the level, calls begin, notes its sites in order and calls
// writeFaultData before decoding, because the decoder starts from the code area and not from the
// mapper. Where registers live is scripted through FakeNode definitions and register maps in
// views_, which the mapper queries through global pointers. Registers are filled with a sentinel
// before a rebuild, so an untouched one can be told from a restored one.
constexpr uint32_t kBlockAddress = 0x8048000;
constexpr uint32_t kSentinel = 0xC0DEC0DE;

// Node types of register definitions and their reduced forms.
constexpr uint32_t kComputedDefinition = 163;
constexpr uint32_t kWrittenBack = 123;
constexpr uint32_t kReducedComputed = 120;
constexpr uint32_t kReducedImmediate = 121;
constexpr uint64_t kReduced = uint64_t(1) << 47;

// GoogleTest makes a new fixture for each test, so the members start fresh, but the level and the
// view pointers are global and have to be set and reset around each test.
class FaultMapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks go first. The constructor of views_ has already installed it, and the hooks
        // would leave other views in force if install were not called again after them.
        installFaultAnalysisHooks();
        views_.install();
        block_.initialise(kBlockAddress, 0);
        cache_.reset(new FaultMapCache());
        context_ = {};
    }
    void TearDown() override { setRectificationLevel(0); }

    void begin(SubjectRectificationTable& table)
    {
        // The entry noted here becomes record 0. At level 63 a test with three armed sites
        // therefore decodes four records.
        table.beginTargetCode(area_->codeStart(), &block_, 0);
        table.noteBlockEntry(area_->codeStart(), SubjectExecutionState(&block_));
    }
    void site(SubjectRectificationTable& table, uint64_t offset, uint32_t subjectAddress)
    {
        // A record joins the state set last with the code address noted next, so the state must be
        // set before the instruction is noted.
        table.setRecordState(SubjectExecutionState(0, subjectAddress), nullptr);
        table.noteFaultingInstruction(area_->codeStart() + offset);
    }
    unsigned decodedCount()
    {
        // Decoding finds the fault data from the start of the code, so writeFaultData must already
        // have filled the area's buffer for records to appear.
        FaultDataDecoding::decodeBlock(area_->codeStart(), cache_.get());
        return cache_->count;
    }
    // Rebuilds the state at a site into a register file full of the sentinel.
    SubjectExecutionState rebuild(TargetCodeFaultMapper& mapper, uint64_t offset)
    {
        for (unsigned reg = 0; reg < 8; ++reg)
            thread_.registerBlock[reg] = kSentinel;
        // Slot 32 of the PowerPC register array is the NIP. The mapper takes the faulting site
        // from it, so setting it stands for a fault at that offset.
        context_.uc_mcontext.gp_regs[32] = area_->codeStart() + offset;
        return mapper.getSubjectExecutionState(&thread_, &context_, cache_.get());
    }

    // 64 nops cover offsets 0 to 252, which leaves the small site offsets of the tests inside the
    // block's code.
    std::unique_ptr<CodeArea> area_{new CodeArea(64)};
    alignas(8) BasicBlock block_;
    std::unique_ptr<FaultMapCache> cache_;
    ThreadContext thread_{true};
    ExceptionState context_;
    ScriptedViews views_;
};

TEST_F(FaultMapperTest, TheLevelDecidesWhatIsRecorded)
{
    struct Case {
        unsigned level;
        bool precise;
        unsigned records; // decoded behind the block; 0: no fault data at all
    } cases[] = {{0, true, 0}, {1, true, 2}, {63, true, 4}, {63, false, 0}};
    for (const Case& c : cases) {
        // A new area for each case, so that the decoded count and the trailer length come from
        // this case's table alone.
        area_.reset(new CodeArea(64));
        setRectificationLevel(c.level);
        std::unique_ptr<SubjectRectificationTable> table;
        if (c.precise)
            table.reset(new TargetCodeFaultMapper());
        else
            table.reset(new ClassicRectificationTable());
        // At level 63 the four records are the entry and the sites at 4, 12 and 16; the one at 8
        // has subject address 0. At level 1 the entry and the call-out at 16 remain, which makes
        // two.
        begin(*table);
        site(*table, 4, kBlockAddress + 1);
        site(*table, 8, 0); // a node of no x86 instruction disarms recording
        site(*table, 12, kBlockAddress + 2);
        table->noteSignalRaisingSite(area_->codeStart() + 16, 0, 0); // last state: recorded
        table->writeFaultData(&area_->buffer());
        EXPECT_EQ(decodedCount(), c.records)
            << c.level << (c.precise ? " precise" : " classic");
        if (!c.precise) { // the classic table writes nothing behind the block
            EXPECT_EQ(area_->trailerLength(), 0u);
        }
    }
}

TEST_F(FaultMapperTest, LevelOneRecordsEntriesAndSignalRaisingCallOuts)
{
    setRectificationLevel(1);
    TargetCodeFaultMapper mapper;
    begin(mapper);
    site(mapper, 4, kBlockAddress + 6);
    mapper.noteSignalRaisingSite(area_->codeStart() + 8, 0, 0);
    mapper.writeFaultData(&area_->buffer());
    ASSERT_EQ(decodedCount(), 2u);
    // The ordinary site at offset 4 leaves no record at level 1, so index 1 is already the
    // call-out at offset 8.
    EXPECT_EQ(cache_->entries[1].targetAddress, area_->codeStart() + 8);
    SubjectExecutionState state = rebuild(mapper, 8);
    // The call-out was noted without a state of its own. The address comes from the setRecordState
    // call for offset 4, which must keep its state even though that site was not recorded.
    EXPECT_EQ(state.subjectAddress(), kBlockAddress + 6); // the divide's own instruction
}

TEST_F(FaultMapperTest, LazilyKeptRegistersAreListedPerSite)
{
    setRectificationLevel(63);
    TargetCodeFaultMapper mapper;
    FakeNode constant = {0, 0, REG_EAX, nullptr, 0x11223344, 0};
    FakeNode value = {0, 0, REG_EAX, nullptr, 0, 40};        // its result: abstract register 40
    FakeNode inRegister = {0, 0, REG_EAX, nullptr, 0, 41};   // 41 is held in r27
    // The definition names the subject register and its value node says where the contents are.
    // For an immediate that is the value node's constant, here 0x11223344 for EBX.
    FakeNode immediateDef = {kReducedImmediate, kReduced, REG_EBX, &constant, 0, 0};
    // Abstract register 40 has no pair in targetOf, so the view answers 2046 for it and the
    // contents are expected in registerBlock[40].
    FakeNode spilledDef = {kReducedComputed, kReduced, REG_ESI, &value, 0, 0};
    FakeNode heldDef = {kReducedComputed, kReduced, REG_EDI, &inRegister, 0, 0};
    FakeNode writeBack = {kWrittenBack, 0, REG_EBX, nullptr, 0, 0};
    // Type 162 without the reduced flag is an ordinary node: it must leave no trace, so EDX still
    // holds the sentinel after the rebuild.
    FakeNode plain = {kComputedDefinition - 1, 0, REG_EDX, nullptr, 0, 0};
    views_.targetOf = {{41, 27}};
    context_.uc_mcontext.gp_regs[27] = 0xAABBCCDD;
    context_.uc_mcontext.gp_regs[35] = 0x77; // CTR
    thread_.registerBlock[40] = 0x5566;
    // Slot 41 deliberately differs from r27. If EDI were wrongly read from its home slot it would
    // come out as 0x5566 and not as 0xAABBCCDD.
    thread_.registerBlock[41] = 0x5566;

    begin(mapper);
    views_.scheduled = {&plain, &immediateDef, &spilledDef, &heldDef};
    site(mapper, 4, kBlockAddress + 1);
    // The list now holds the write-back alone, yet EDI and ESI must still be found at later sites:
    // the mapper carries lazy definitions forward until something ends them.
    views_.scheduled = {&writeBack};
    mapper.noteRegisterInTarget(REG_ECX, 96); // a string loop keeps ECX in CTR
    site(mapper, 8, kBlockAddress + 2);
    // Ends the note about ECX before the next site. Without this the site at offset 12 would still
    // name CTR, and ECX would become 0x77 again.
    mapper.clearRegisterNotes();
    site(mapper, 12, kBlockAddress + 3);
    mapper.writeFaultData(&area_->buffer());
    ASSERT_EQ(decodedCount(), 4u);

    rebuild(mapper, 4);
    EXPECT_EQ(thread_.registerBlock[REG_EBX], 0x11223344u); // kind 1, the immediate
    EXPECT_EQ(thread_.registerBlock[REG_ESI], 0x5566u);     // kind 3, the home slot
    EXPECT_EQ(thread_.registerBlock[REG_EDI], 0xAABBCCDDu); // kind 2, the target register
    EXPECT_EQ(thread_.registerBlock[REG_EDX], kSentinel);
    EXPECT_EQ(thread_.registerBlock[REG_ECX], kSentinel);

    rebuild(mapper, 8);
    EXPECT_EQ(thread_.registerBlock[REG_EBX], kSentinel); // written back before the site
    EXPECT_EQ(thread_.registerBlock[REG_ECX], 0x77u);     // from CTR
    EXPECT_EQ(thread_.registerBlock[REG_EDI], 0xAABBCCDDu);

    // After the loop ECX is taken from its lazy state again: it has none.
    rebuild(mapper, 12);
    EXPECT_EQ(thread_.registerBlock[REG_ECX], kSentinel);
    EXPECT_EQ(thread_.registerBlock[REG_ESI], 0x5566u);
    // The entry's group is empty.
    rebuild(mapper, 0);
    EXPECT_EQ(thread_.registerBlock[REG_ESI], kSentinel);
}

// Group code keeps fields in target registers from member to member: each site names them,
// and a member's entry names those its entry map holds (noted once the map is in force, not
// the previous member's at noteBlockEntry). A lazily kept definition of the same field wins.
TEST_F(FaultMapperTest, FieldsNewerInRegistersThanAtHomeAreListedPerSite)
{
    setRectificationLevel(63);
    TargetCodeFaultMapper mapper;
    FakeNode value = {0, 0, REG_EAX, nullptr, 0, 41}; // 41 is held in r17
    FakeNode lazyCarry = {kReducedComputed, kReduced, REG_CF, &value, 0, 0};
    views_.targetOf = {{41, 17}};
    // Each register holds 0x100 plus its own number, so an expected value tells its source: 0x10E
    // is r14, 0x10F is r15, 0x111 is r17 and 0x112 is r18.
    for (unsigned t = 14; t < 24; ++t)
        context_.uc_mcontext.gp_regs[t] = 0x100 + t;

    views_.newerThanHome = {{REG_SF, 20}}; // the previous member's state
    begin(mapper);
    // SF in r20 was visible while begin noted the entry and is gone now. The expectation at offset
    // 0 is ZF from r14 with SF untouched, so the entry must take its fields from this later call.
    views_.newerThanHome = {{REG_ZF, 14}};
    mapper.noteEntryRegisterMap();
    // CF has two sources at offset 4: r16 from this map, which would give 0x110, and the lazy
    // definition through abstract register 41 in r17, which gives the expected 0x111.
    views_.newerThanHome = {{REG_ZF, 15}, {REG_CF, 16}};
    views_.scheduled = {&lazyCarry};
    site(mapper, 4, kBlockAddress + 1);
    views_.scheduled = {};
    views_.newerThanHome = {};
    site(mapper, 8, kBlockAddress + 2); // a basic block's site after the next entry
    // A new block entry ends the lazy carry as well. No entry map is noted for it, so offset 12
    // lists nothing, and offset 16 lists just OF from r18.
    mapper.noteBlockEntry(area_->codeStart() + 12, SubjectExecutionState(&block_));
    views_.newerThanHome = {{REG_OF, 18}};
    site(mapper, 16, kBlockAddress + 3);
    mapper.writeFaultData(&area_->buffer());
    ASSERT_EQ(decodedCount(), 5u);

    struct Expectation {
        uint64_t offset;
        uint32_t sf, zf, cf, of;
    } expectations[] = {
        {0, kSentinel, 0x10E, kSentinel, kSentinel},
        {4, kSentinel, 0x10F, 0x111, kSentinel},
        {8, kSentinel, kSentinel, 0x111, kSentinel}, // the lazy carry only
        {12, kSentinel, kSentinel, kSentinel, kSentinel},
        {16, kSentinel, kSentinel, kSentinel, 0x112},
    };
    for (const Expectation& e : expectations) {
        // rebuild puts the sentinel in registers 0 to 7, which does not cover these fields, so
        // they are reset here to keep one offset's results out of the next.
        for (RegisterID reg : {REG_SF, REG_ZF, REG_CF, REG_OF})
            thread_.registerBlock[reg] = kSentinel;
        rebuild(mapper, e.offset);
        EXPECT_EQ(thread_.registerBlock[REG_SF], e.sf) << e.offset;
        EXPECT_EQ(thread_.registerBlock[REG_ZF], e.zf) << e.offset;
        EXPECT_EQ(thread_.registerBlock[REG_CF], e.cf) << e.offset;
        EXPECT_EQ(thread_.registerBlock[REG_OF], e.of) << e.offset;
    }
}

TEST_F(FaultMapperTest, AReducedDefinitionOfAnotherTypeEndsTheProcess)
{
    setRectificationLevel(63);
    TargetCodeFaultMapper mapper;
    FakeNode value = {0, 0, REG_EAX, nullptr, 0, 40};
    // Type 173 carries the reduced flag but is neither 120 nor 121, the two reduced forms the
    // other tests use.
    FakeNode odd = {kComputedDefinition + 10, kReduced, REG_EBX, &value, 0, 0};
    // The statement runs in a child process, so the exit and the redirected error stream do not
    // affect the tests that follow.
    EXPECT_EXIT(
        {
            reportErrorsOnStandardError();
            mapper.peCodeReductionCheckNode(ScriptedViews::node(&odd));
        },
        ::testing::ExitedWithCode(1), "TargetCodeFaultMapper::peCodeReductionCheckNode.*Reached default case");
}

TEST_F(FaultMapperTest, NodeStatesFollowPrecisePoints)
{
    setRectificationLevel(63);
    TargetCodeFaultMapper mapper;
    mapper.notePrecisePoint(SubjectExecutionState(0x81, 0x8048010));
    EXPECT_EQ(views_.pins, 1);
    EXPECT_EQ(mapper.currentNodeState().stateWord, 0x81u);
    EXPECT_EQ(mapper.currentNodeState().subjectAddress(), 0x8048010u);
    // Clearing drops the subject address alone; the state word 0x81 has to survive, as the next
    // two checks show.
    mapper.clearNodeSubjectAddress();
    EXPECT_EQ(mapper.currentNodeState().subjectAddress(), 0u);
    EXPECT_EQ(mapper.currentNodeState().stateWord, 0x81u);
    views_.recorded = SubjectExecutionState(0x5, 0x8049000);
    // A null node is enough here because the scripted recordedState ignores its argument and
    // returns views_.recorded.
    mapper.setNodeStateFrom(nullptr);
    EXPECT_EQ(mapper.currentNodeState().subjectAddress(), 0x8049000u);
}

// Records with deltas at every header boundary, state changes of 1 to 64 bits and lazy groups
// of every kind decode to what was recorded.
TEST_F(FaultMapperTest, SeededRoundTrip)
{
    setRectificationLevel(63);
    // The fixed seed makes each run draw the same sequence, so a failing round and site can be
    // reproduced.
    std::mt19937_64 random(20261214);
    const uint64_t codeDeltas[] = {0, 4, 12, 16, 252, 256, 4092, 4096, 0x7FFFC, 0x80000,
                                   0x123456789ABC};
    const uint32_t subjectDeltas[] = {0, 3, 4, 63, 64, 1023, 1024, 0x1FFFF, 0x20000,
                                      0xFFFFFFFF, 0x80000000};
    for (int round = 0; round < 20; ++round) {
        TargetCodeFaultMapper mapper;
        CodeArea area(4);
        mapper.beginTargetCode(area.codeStart(), &block_, 0);
        mapper.noteBlockEntry(area.codeStart(), SubjectExecutionState(&block_));
        // expected and registers run in parallel: index k of both describes record k, and index 0
        // is the block entry with no lazy registers.
        std::vector<FaultMapCache::Entry> expected = {{kBlockAddress, area.codeStart(), 0}};
        std::vector<std::map<unsigned, uint32_t>> registers = {{}};
        // Holds the value each lazily kept register should rebuild to after the step just made. It
        // is carried from site to site, as the mapper's own lazy state is.
        std::map<unsigned, uint32_t> live;
        // Definitions point at their value nodes. Owning each node through a pointer keeps its
        // address fixed while the vector grows.
        std::vector<std::unique_ptr<FakeNode>> nodes;
        for (int k = 0; k < 40; ++k) {
            FaultMapCache::Entry next = expected.back();
            // The mask keeps site addresses on instruction boundaries. Large deltas lead far
            // outside the area, which is harmless in this test's own checks because they compare
            // the addresses as numbers.
            next.targetAddress += codeDeltas[random() % 11] & ~uint64_t(3);
            // The large deltas work as steps back through 32-bit wraparound: adding 0xFFFFFFFF to
            // 0x8048000 gives 0x8047FFF.
            next.subjectAddress += subjectDeltas[random() % 11];
            if (random() % 2) {
                unsigned flips = 1 + random() % 64;
                uint64_t mask = flips == 64 ? ~uint64_t(0) : 0;
                // Each pass adds at most one new bit, so the loop stops at exactly flips bits. The
                // full 64-bit mask is set directly above, which spares the long wait for the last
                // missing bits.
                while (unsigned(__builtin_popcountll(mask)) < flips)
                    mask |= uint64_t(1) << (random() % 64);
                next.stateWord ^= mask;
            }
            if (next.subjectAddress == 0)
                next.subjectAddress = 1; // address 0 disarms recording
            // One register (EAX..EDI) gets a new lazy home of a random kind.
            views_.scheduled.clear();
            unsigned reg = random() % 8;
            uint32_t value = uint32_t(random());
            switch (random() % 4) {
            case 0: { // an immediate
                nodes.emplace_back(new FakeNode{0, 0, REG_EAX, nullptr, value, 0});
                nodes.emplace_back(new FakeNode{kReducedImmediate, kReduced, RegisterID(reg),
                                                nodes.back().get(), 0, 0});
                live[reg] = value;
                break;
            }
            case 1: { // a home slot (kind 3)
                // Gives even slots from 40 to 54. None of them is put in targetOf, so the value is
                // looked for in its home slot.
                uint32_t home = 40 + 2 * (random() % 8);
                nodes.emplace_back(new FakeNode{0, 0, REG_EAX, nullptr, 0, home});
                nodes.emplace_back(new FakeNode{kReducedComputed, kReduced, RegisterID(reg),
                                                nodes.back().get(), 0, 0});
                // Matches what is stored in the slots before the rebuild: home 42 stands for
                // 0x102A.
                live[reg] = 0x1000 + home;
                break;
            }
            case 2: { // a target register (kind 2)
                // Unique within a round and above the home slots of the previous case, so the
                // lookup in targetOf, which takes the first match, cannot return an older pair.
                uint32_t home = 100 + k;
                // Stays within r14 to r23, the registers that are filled with 0x2000 plus their
                // number before the rebuild.
                uint32_t target = 14 + random() % 10;
                views_.targetOf.push_back({home, target});
                nodes.emplace_back(new FakeNode{0, 0, REG_EAX, nullptr, 0, home});
                nodes.emplace_back(new FakeNode{kReducedComputed, kReduced, RegisterID(reg),
                                                nodes.back().get(), 0, 0});
                live[reg] = 0x2000 + target;
                break;
            }
            default: // written back
                nodes.emplace_back(new FakeNode{kWrittenBack, 0, RegisterID(reg), nullptr, 0, 0});
                // From this site on the register's contents are already at home, so the rebuild
                // must leave it alone and the sentinel is expected.
                live.erase(reg);
                break;
            }
            // Every case adds the definition after its value node, so the last node is the one to
            // schedule.
            views_.scheduled.push_back(nodes.back().get());
            mapper.setRecordState(SubjectExecutionState(next.stateWord, next.subjectAddress),
                                  nullptr);
            mapper.noteFaultingInstruction(next.targetAddress);
            expected.push_back(next);
            // Copies the map, since later steps change live while this site's expectation must
            // stay as it is now.
            registers.push_back(live);
        }
        mapper.writeFaultData(&area.buffer());
        ASSERT_TRUE(area.buffer().ok());

        FaultDataDecoding::decodeBlock(area.codeStart(), cache_.get());
        ASSERT_EQ(cache_->count, expected.size()) << round;
        for (unsigned k = 1; k < expected.size(); ++k) {
            EXPECT_EQ(cache_->entries[k].targetAddress, expected[k].targetAddress) << k;
            EXPECT_EQ(cache_->entries[k].subjectAddress, expected[k].subjectAddress) << k;
            EXPECT_EQ(cache_->entries[k].stateWord, expected[k].stateWord) << k;
        }
        // Each site's group rebuilds exactly its registers.
        for (unsigned slot = 40; slot < 56; ++slot)
            thread_.registerBlock[slot] = 0x1000 + (slot & ~1u);
        for (unsigned t = 14; t < 24; ++t)
            context_.uc_mcontext.gp_regs[t] = 0x2000 + t;
        for (unsigned k = 1; k < expected.size(); ++k) {
            for (unsigned reg = 0; reg < 8; ++reg)
                thread_.registerBlock[reg] = kSentinel;
            SubjectExecutionState state(expected[k].stateWord & 0x80, 0);
            // Addresses the record by index and not by code address: a code delta of 0 gives
            // neighbouring records the same target address, which a lookup by address could not
            // tell apart.
            FaultDataDecoding::rectifyGroup(*cache_, k, state, &thread_, &context_);
            for (unsigned reg = 0; reg < 8; ++reg) {
                auto found = registers[k].find(reg);
                uint32_t want = found == registers[k].end() ? kSentinel : found->second;
                EXPECT_EQ(thread_.registerBlock[reg], want) << "site " << k << " reg " << reg;
            }
        }
        // The next round uses the homes 100 to 139 again, and with the first match winning,
        // leftover pairs would hide the new ones.
        views_.targetOf.clear();
    }
}

} // namespace
