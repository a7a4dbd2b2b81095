// Code generator core pieces held by the back end: operation latencies.
#include "BackEndTestSupport.h"

#include "codeGenerator/common/OperationLatencyTable.h"

namespace {

// Checks the latencies that building a back end puts into the global operation latency table.
// Lookups are static and accept either an expression type or a pointer to a node carrying one, so
// a BackEnd has to be constructed before the values mean anything.
TEST(OperationLatency, TheTableIsFilledWhenABackEndIsBuilt)
{
    // No expected latency is 77, so an entry the constructor skipped would show.
    for (uint32_t i = 0; i < kExpressionTypeCount; ++i)
        operationLatencyTable[i] = 77;
    BackEnd backEnd;
    const std::pair<uint32_t, uint16_t> slow[] = {
        {1, 3},    {35, 18}, {36, 15}, {41, 3},  {42, 3},   {43, 20}, {87, 2},
        {88, 5},   {116, 3}, {148, 5}, {155, 7}, {163, 0},  {166, 0}, {171, 11}, {172, 11},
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
    // None of the 15 listed latencies is 1, so the types expected at the default are all the rest;
    // this fails if a listed number is not a valid type.
    EXPECT_EQ(kExpressionTypeCount - 15, others);
    EXPECT_EQ(1, BackEnd::getOperationLatency(ExpressionType::MoveBitsToFloat));
    EXPECT_EQ(1, BackEnd::getOperationLatency(static_cast<ExpressionType>(282)));
}

// Shaped like the IR node record, whose header cannot be included beside the label table yet.
struct NodeWithType {
    // The lookup by pointer is given this stand-alone struct, so it can rely on nothing but the
    // member's name.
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

} // namespace
