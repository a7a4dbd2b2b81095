// Which definitions of a general register keep their crop (the zero-extension that keeps the
// register's upper word clear for the blocks after it): only those that a store or load of the
// same block bounds below 4 GB go without.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"
#include "X86OperationRows.h"

#include "irConstructor/common/IRModifier.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/WrapGuard.h"

namespace {

using E = ExpressionType;

struct CropRow {
    const char* name;
    uint32_t reg;
    bool cropped;
};

// The definition's value once the IR modifier has seen it, as the code generator takes it.
const Expression* modifiedDefinitionValue(X86BlockHarness& h, uint32_t reg)
{
    AbstractOperation* definition = h.ir->definitions[reg];
    if (definition == nullptr || !definition->is(E::RegDefinition))
        return nullptr;
    h.ir->settings.irModifierBB = true;
    h.ir->settings.irModifierGB = true;
    irModifyNode(expressionBuilder, definition, *h.ir, IRModification::All);
    return definition->operands[0];
}

TEST(X86RegisterCrops, OnlyAnAccessNearTheValueBoundsIt)
{
    const CropRow rows[] = {
        // A push stores at the new ESP: were it below 0 or past the subject's top, the store
        // would have faulted.
        {"push_eax", REG_ESP, false},
        // A pointer moved up by less than a page past where it was accessed stays below 4 GB.
        {"pop_eax", REG_ESP, false},
        {"store_then_advance", REG_ECX, false},
        {"store_below_then_advance", REG_ECX, false},
        {"advance_then_store_below", REG_ECX, false},
        {"load_then_advance", REG_ESI, false},
        // Past 4 GB the access above is made at the wrapped address, which may be mapped.
        {"store_above_then_advance", REG_ECX, true},
        // Below the accessed address the value may be below 0.
        {"store_then_step_back", REG_ECX, true},
        {"store_then_advance_far", REG_ECX, true},
        {"store_elsewhere_then_advance", REG_ECX, true},
        // An unused load is left out of the code: it bounds nothing.
        {"unused_load_then_advance", REG_ESI, true},
    };
    for (const CropRow& row : rows) {
        X86BlockHarness h;
        h.services.ordered = false;
        ASSERT_TRUE(buildCase(h, row.name));
        const Expression* value = modifiedDefinitionValue(h, row.reg);
        ASSERT_NE(value, nullptr) << row.name;
        EXPECT_EQ(value->is(E::CroppedAddress), row.cropped) << row.name;
    }
}

// The load that bounds a definition runs wherever the definition does: held by the block's
// roots, it is neither dropped with an unused value nor sunk into one exit's arm.
TEST(X86RegisterCrops, TheBoundingLoadStaysOnTheMainPath)
{
    X86BlockHarness h;
    h.services.ordered = false;
    ASSERT_TRUE(buildCase(h, "load_then_advance"));
    AbstractOperation* load = nullptr;
    for (uint32_t i = 0; i < h.ir->loadStores.count; ++i)
        if (h.ir->loadStores.items[i] && h.ir->loadStores.items[i]->is(E::Load))
            load = h.ir->loadStores.items[i];
    ASSERT_NE(load, nullptr);
    const uint32_t uses = load->useCount;
    EXPECT_FALSE(load->hasFlag(NodeFlag::OrderedMemory));
    modifiedDefinitionValue(h, REG_ESI);
    EXPECT_TRUE(load->hasFlag(NodeFlag::OrderedMemory));
    EXPECT_EQ(load->useCount, uses + 1);
    bool rooted = false;
    for (uint32_t i = 0; i < h.ir->roots.count(); ++i)
        rooted = rooted || h.ir->roots[i] == load;
    EXPECT_TRUE(rooted);
    // A second look at the definition holds it no more.
    irModifyNode(expressionBuilder, h.ir->definitions[REG_ESI], *h.ir, IRModification::All);
    EXPECT_EQ(load->useCount, uses + 1);
}

} // namespace

namespace {

struct LoopRow {
    const char* name;
    uint32_t dirtyMask; // registers that may go round the loop with a dirty upper word
};

constexpr uint32_t bit(uint32_t reg)
{
    return 1u << reg;
}

// The guard above 4 GB in force, as in the translator's default run: base + index sums of clean
// registers then go uncropped.
struct GuardInForce {
    GuardInForce() { WrapGuard::setReservedForTest(true); }
    ~GuardInForce() { WrapGuard::setReservedForTest(false); }
};

// A block that loops to itself: a register whose every reader wants only its low word goes
// round uncropped; one read as a whole value keeps its crop.
TEST(X86RegisterCrops, OnlyLowWordReadersLetALoopRegisterStayDirty)
{
    const LoopRow rows[] = {
        // total += a * b: the product and the sum feed only arithmetic and their definitions.
        {"loop_sum_of_products", bit(REG_EAX) | bit(REG_EBX)},
        // seed = seed * k + c, its high half stored as a byte: the shift reads the low word.
        {"loop_seed_stored", bit(REG_EBX)},
        // Stored with a word store, compared unsigned by the branch: both read the low word.
        {"loop_step_below_unsigned", bit(REG_EBX)},
        // A carry or an unsigned compare of the sum, made in the block: the compare takes the
        // words sign-extended. The byte of a compare's 0/1 value goes into EAX's low word.
        {"loop_sum_carry_used", bit(REG_EBX)},
        {"loop_sum_set_below", bit(REG_EAX) | bit(REG_EBX)},
        // Unread next time round: the copy, the quotient and the remainder. The sum copied or
        // used as the divisor keeps its crop.
        {"loop_sum_copied", bit(REG_EDX)},
        {"loop_sum_as_divisor", bit(REG_EAX) | bit(REG_EDX)},
        // The value next time round is an address, a shift count, a byte register, compared
        // unsigned as it is, or the operand of a carry left for later blocks: each keeps the
        // crop.
        {"loop_stride_as_index", 0},
        {"loop_sum_as_shift_count", 0},
        {"loop_sum_byte_stored", 0},
        {"loop_read_compared_unsigned", bit(REG_EAX)},
        {"loop_sum_carry_kept", 0},
    };
    GuardInForce guard;
    for (const LoopRow& row : rows) {
        X86BlockHarness h;
        h.groupBlock = true;
        h.registersKeptClean = true;
        ASSERT_TRUE(buildCase(h, row.name));
        const uint32_t mask = registersDirtyRoundLoop(*h.ir);
        // ECX, EDI and ESI are pointers or counters in every row: never dirty.
        EXPECT_EQ(mask & 0xFFu, row.dirtyMask) << row.name;
    }
}

// A pointer read through and stepped round its loop: taken dirty through the access only when
// the access is at the read itself (others within 4 KiB of it) and the step is another
// register's entry value or a constant up to 4 KiB; such a register is marked as entering dirty
// from its own loop alone.
TEST(X86RegisterCrops, APointerSteppedRoundItsLoopIsTakenThroughItsAccess)
{
    struct Row {
        const char* name;
        uint32_t reg;
        bool taken;
        bool throughAccess;
    };
    const Row rows[] = {
        // matmul's inner loop: the column pointer steps by a row's length.
        {"loop_column_walk", REG_ECX, true, true},
        {"loop_column_walk_counted", REG_ECX, true, true},
        // Loads and a store near the pointer, one of them at it.
        {"loop_column_walk_displaced", REG_ECX, true, true},
        // The access is through the stepped value: a sum of the dirty value and another.
        {"loop_column_walk_after_step", REG_ECX, false, false},
        // 8 KiB away the address is cropped: no access bound needed, none given.
        {"loop_column_walk_far", REG_ECX, true, false},
        // Stepped by twice a register: a shift's word.
        {"loop_column_walk_scaled_step", REG_ECX, true, true},
        // Through base + index, stepped by itself, or down: the home could pass the guard's
        // end, or go below 0.
        {"loop_column_walk_indexed", REG_ECX, false, false},
        {"loop_column_walk_doubled", REG_ECX, false, false},
        {"loop_column_walk_step_back", REG_ECX, false, false},
    };
    GuardInForce guard;
    for (const Row& row : rows) {
        X86BlockHarness h;
        h.groupBlock = true;
        h.registersKeptClean = true;
        h.fuseCompareBranches = true;
        ASSERT_TRUE(buildCase(h, row.name));
        uint32_t through = 0;
        const uint32_t taken = registersTakingDirt(*h.ir, true, &through);
        EXPECT_EQ((through >> row.reg) & 1, row.throughAccess ? 1u : 0u) << row.name;
        EXPECT_EQ((taken >> row.reg) & 1, row.taken ? 1u : 0u) << row.name;
        // Without the guard's help an access keeps the register clean.
        const uint32_t plain = registersTakingDirt(*h.ir, true);
        EXPECT_EQ((plain >> row.reg) & 1, row.taken && !row.throughAccess ? 1u : 0u) << row.name;
    }
}

// The IR modifier leaves out exactly the crops of the registers the code generator names.
TEST(X86RegisterCrops, ADirtyLoopRegisterKeepsNoCrop)
{
    X86BlockHarness h;
    h.groupBlock = true;
    h.registersKeptClean = true;
    ASSERT_TRUE(buildCase(h, "loop_sum_of_products"));
    dirtyRoundLoopRegisters = registersDirtyRoundLoop(*h.ir) & bit(REG_EBX);
    const Expression* sum = modifiedDefinitionValue(h, REG_EBX);
    const Expression* product = modifiedDefinitionValue(h, REG_EAX);
    dirtyRoundLoopRegisters = 0;
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(sum->is(E::Add));
    EXPECT_TRUE(product->is(E::CroppedAddress));
}

} // namespace

namespace {

// One group: its members' blocks, where each goes (member indices, or out of the group, or no
// way) and which of its ways are cold; per member the registers expected dirty on entry and
// left uncropped (of those named in `seen`).
struct JoinRow {
    const char* name;
    const char* blocks[3];
    int32_t successors[3][2];
    uint8_t coldWays[3];
    uint32_t seen;
    uint32_t entry[3];
    uint32_t left[3];
};

constexpr int32_t kOut = DirtyJoinMember::kOutOfGroup;
constexpr int32_t kNone = DirtyJoinMember::kNoWay;

// Registers go dirty from member to member round loops of several members, and are cropped on
// cold ways into a member that needs them clean or out of the group; a member that loops to
// itself crops on its way out however often it is taken.
TEST(X86RegisterCrops, DirtyRegistersJoinOverTheGroupsEdges)
{
    const uint32_t ebx = bit(REG_EBX);
    const JoinRow rows[] = {
        // sum += step; sum stored on some rounds; the count: the sum goes round dirty through
        // all three, cropped on the loop's rare exit.
        {"three_member_loop",
         {"join_sum_step", "join_sum_stored", "join_count"},
         {{2, 1}, {2, kNone}, {0, kOut}},
         {0, 0, 2},
         ebx,
         {ebx, ebx, ebx},
         {ebx, 0, 0}},
        // Left as often as it loops: a crop would be on a hot way, so the sum stays clean.
        {"three_member_loop_left_often",
         {"join_sum_step", "join_sum_stored", "join_count"},
         {{2, 1}, {2, kNone}, {0, kOut}},
         {0, 0, 0},
         ebx,
         {0, 0, 0},
         {0, 0, 0}},
        // The member that divides by the sum and takes it as an index, entered rarely, gets it
        // clean; the one that only tests the count passes it on dirty.
        {"cold_member_needing_clean",
         {"join_sum_counted", "join_sum_divisor", "join_count_tested"},
         {{2, 1}, {2, kNone}, {0, kOut}},
         {2, 0, 2},
         ebx,
         {ebx, 0, ebx},
         {ebx, 0, 0}},
        // Entered often, it keeps the sum cropped where it is defined.
        {"hot_member_needing_clean",
         {"join_sum_counted", "join_sum_divisor", "join_count_tested"},
         {{2, 1}, {2, kNone}, {0, kOut}},
         {0, 0, 2},
         ebx,
         {0, 0, 0},
         {0, 0, 0}},
        // Its loop left often: the member that only counts would need the crop on a hot way,
        // so the sum goes no further than it.
        {"pass_through_left_often",
         {"join_sum_counted", "join_sum_divisor", "join_count_tested"},
         {{2, 1}, {2, kNone}, {0, kOut}},
         {2, 0, 0},
         ebx,
         {0, 0, 0},
         {0, 0, 0}},
        // The sum is an index in the only successor: cropped where it is defined.
        {"successor_needing_clean",
         {"join_sum_then_index", "join_index", nullptr},
         {{1, kOut}, {0, kNone}, {kNone, kNone}},
         {2, 0, 0},
         ebx,
         {0, 0, 0},
         {0, 0, 0}},
        // A member looping to itself, its exit cold or not: the crop moves to the exit.
        {"self_loop",
         {"loop_sum_of_products", nullptr, nullptr},
         {{0, kOut}, {kNone, kNone}, {kNone, kNone}},
         {2, 0, 0},
         ebx,
         {ebx, 0, 0},
         {ebx, 0, 0}},
        {"self_loop_left_often",
         {"loop_sum_of_products", nullptr, nullptr},
         {{0, kOut}, {kNone, kNone}, {kNone, kNone}},
         {0, 0, 0},
         ebx,
         {ebx, 0, 0},
         {ebx, 0, 0}},
    };
    GuardInForce guard;
    for (const JoinRow& row : rows) {
        DirtyJoinMember members[3] = {};
        uint32_t count = 0;
        for (; count < 3 && row.blocks[count] != nullptr; ++count) {
            X86BlockHarness h;
            h.groupBlock = true;
            h.registersKeptClean = true;
            h.fuseCompareBranches = true;
            ASSERT_TRUE(buildCase(h, row.blocks[count])) << row.name;
            members[count] = DirtyJoinMember{uint8_t(registersTakingDirt(*h.ir, true)),
                                             uint8_t(definitionsLeftDirty(*h.ir)),
                                             uint8_t(registersDefined(*h.ir)),
                                             row.coldWays[count],
                                             {row.successors[count][0], row.successors[count][1]},
                                             0};
        }
        uint8_t entry[3] = {}, left[3] = {};
        joinDirtyRegisters(members, count, entry, left);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(entry[i] & row.seen, row.entry[i]) << row.name << " member " << i;
            EXPECT_EQ(left[i] & row.seen, row.left[i]) << row.name << " member " << i;
        }
    }
}

// Before a group drops its dead definitions, a register whose value only another register's
// definition, or the flags left for later blocks, take as a whole is taken on that condition.
TEST(X86RegisterCrops, ADefinitionThatGoesLetsARegisterTakeDirt)
{
    struct Row {
        const char* name;
        uint32_t reg;
        bool taken;      // on condition
        uint16_t mustGo; // the definitions that must go
    };
    const Row rows[] = {
        // The sum's carry outlives the block (dec keeps CF) besides.
        {"loop_sum_copied", REG_EBX, true, uint16_t(bit(REG_EDX) | kFlagStateGoes)},
        {"loop_sum_carry_kept", REG_EBX, true, uint16_t(kFlagStateGoes)},
        {"loop_stride_as_index", REG_EAX, false, 0},
        {"loop_sum_as_divisor", REG_EBX, false, 0},
    };
    GuardInForce guard;
    for (const Row& row : rows) {
        X86BlockHarness h;
        h.groupBlock = true;
        h.registersKeptClean = true;
        h.fuseCompareBranches = true;
        ASSERT_TRUE(buildCase(h, row.name));
        uint16_t mustGo[8];
        const uint32_t taken = registersTakingDirtIf(*h.ir, true, true, mustGo);
        EXPECT_EQ((taken >> row.reg) & 1, row.taken ? 1u : 0u) << row.name;
        EXPECT_EQ(mustGo[row.reg], row.mustGo) << row.name;
        // Judged as the member is generated, its definitions as they are: not taken.
        EXPECT_EQ((registersTakingDirt(*h.ir, true) >> row.reg) & 1, 0u) << row.name;
    }
}

// A value followed through more arithmetic than the walk holds is not taken, wherever the
// chain's nodes lie in the block: the answer is the same whichever way the takers are met.
TEST(X86RegisterCrops, AValueFollowedThroughTooManyNodesIsNotTaken)
{
    const struct {
        const char* name;
        bool taken;
    } rows[] = {
        {"loop_sum_chain_40", true},
        {"loop_sum_chain_60", false},
    };
    GuardInForce guard;
    for (const auto& row : rows) {
        X86BlockHarness h;
        h.groupBlock = true;
        h.registersKeptClean = true;
        ASSERT_TRUE(buildCase(h, row.name));
        uint16_t mustGo[8];
        const uint32_t taken = registersTakingDirtIf(*h.ir, true, true, mustGo);
        EXPECT_EQ((taken >> REG_EBX) & 1, row.taken ? 1u : 0u) << row.name;
    }
}

} // namespace
