// Code generator core pieces held by the back end: operation latencies and label range shift.
#include "BackEndTestSupport.h"

#include "codeGenerator/common/OperationLatencyTable.h"

namespace {

TEST(OperationLatency, TheTableIsFilledWhenABackEndIsBuilt)
{
    for (uint32_t i = 0; i < kExpressionTypeCount; ++i)
        operationLatencyTable[i] = 77;
    BackEnd backEnd;
    const std::pair<uint32_t, uint16_t> slow[] = {
        {1, 3},    {35, 18}, {36, 15}, {41, 3},  {42, 3},   {43, 20}, {87, 2},
        {88, 5},   {116, 3}, {148, 5}, {155, 7}, {163, 0},  {166, 0}, {171, 11},
    };
    uint32_t others = 0;
    for (uint32_t type = 0; type < kExpressionTypeCount; ++type) {
        const ExpressionType t = static_cast<ExpressionType>(type);
        uint16_t expected = 1;
        for (const auto& row : slow)
            if (row.first == type)
                expected = row.second;
        EXPECT_EQ(expected, BackEnd::getOperationLatency(t)) << "ExpressionType " << type;
        others += expected == 1;
    }
    EXPECT_EQ(kExpressionTypeCount - 14, others);
    EXPECT_EQ(1, BackEnd::getOperationLatency(ExpressionType::MoveBitsToFloat));
    EXPECT_EQ(1, BackEnd::getOperationLatency(static_cast<ExpressionType>(282)));
}

// Shaped like the IR node record, whose header cannot be included beside the label table yet.
struct NodeWithType {
    ExpressionType expressionType;
};

TEST(OperationLatency, ANodeHasTheLatencyOfItsType)
{
    BackEnd backEnd;
    const NodeWithType sqrt{ExpressionType::FloatSquareRoot}, read{ExpressionType::RegisterRead},
        add{ExpressionType::Add};
    EXPECT_EQ(20, BackEnd::getOperationLatency(&sqrt));
    EXPECT_EQ(0, BackEnd::getOperationLatency(&read));
    EXPECT_EQ(1, BackEnd::getOperationLatency(&add));
}

class LabelRangeShiftTest : public WordBufferFixture {
protected:
    TargetAddress bound(Tlabel l)
    {
        const LabelBinding* b = backEnd_.labelTable().findBinding(l);
        return b ? b->address : 0;
    }
    std::vector<TargetAddress> sites()
    {
        std::vector<TargetAddress> out;
        LabelTable& table = backEnd_.labelTable();
        for (LabelFixup* f = table.firstFixup(); f; f = table.nextFixup())
            out.push_back(f->site);
        return out;
    }
};

TEST_F(LabelRangeShiftTest, BindingsMoveUpToAndIncludingHighSitesOnlyBelowIt)
{
    LabelTable& table = backEnd_.labelTable();
    // Labels spread over several buckets, bound below, at the edges of and above the range.
    const TargetAddress addresses[] = {0x0FFC, 0x1000, 0x1010, 0x1020, 0x1024};
    for (Tlabel l = 1; l <= 5; ++l)
        table.bindLabel(Tlabel(l * 77), addresses[l - 1]);
    for (TargetAddress site : addresses)
        backEnd_.addBranchFixup(site, 1);
    table.shiftRange(0x1000, 0x1020, 0x200);
    EXPECT_EQ(0x0FFCu, bound(77));
    EXPECT_EQ(0x1200u, bound(154));
    EXPECT_EQ(0x1210u, bound(231));
    EXPECT_EQ(0x1220u, bound(308)) << "a label bound at high moves";
    EXPECT_EQ(0x1024u, bound(385));
    EXPECT_EQ((std::vector<TargetAddress>{0x0FFC, 0x1200, 0x1210, 0x1020, 0x1024}), sites())
        << "a fix-up site at high stays";
}

TEST_F(LabelRangeShiftTest, ANegativeDeltaMovesTheStretchDown)
{
    LabelTable& table = backEnd_.labelTable();
    table.bindLabel(3, 0x2000);
    backEnd_.addBranchFixup(0x2004, 3);
    table.shiftRange(0x2000, 0x2008, -0x1000);
    EXPECT_EQ(0x1000u, bound(3));
    EXPECT_EQ(std::vector<TargetAddress>{0x1004}, sites());
}

TEST_F(LabelRangeShiftTest, NothingInRangeChangesNothing)
{
    LabelTable& table = backEnd_.labelTable();
    table.shiftRange(0, ~0ull, 8); // empty table
    table.bindLabel(1, 0x3000);
    backEnd_.addBranchFixup(0x3000, 1);
    table.shiftRange(0x1000, 0x2000, 8);
    EXPECT_EQ(0x3000u, bound(1));
    EXPECT_EQ(std::vector<TargetAddress>{0x3000}, sites());
}

// Moved code links to the moved label from the moved site.
TEST_F(LabelRangeShiftTest, ShiftedFixupsResolveAtTheirNewPlace)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel l = backEnd_.newLabel();
    backEnd_.plantBranchPlaceholder(l); // base: branch to base + 8
    backEnd_.plantNop();
    backEnd_.defineLabel(l, 0);
    backEnd_.plantNop();
    // The stretch [base, base + 8] moves 16 bytes up.
    backEnd_.labelTable().shiftRange(base(), base() + 8, 16);
    backEnd_.setCurrentAddress(base() + 28);
    backEnd_.endBlock();
    EXPECT_EQ(PpcInstructions::b(8), wordAt(base() + 16));
    EXPECT_EQ(kNopWord, wordAt(base()));
}

} // namespace
