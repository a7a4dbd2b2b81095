// The operation latency table and its defaults.
#include "codeGenerator/common/OperationLatencyTable.h"

uint16_t operationLatencyTable[kExpressionTypeCount];

namespace {

struct LatencyRow {
    uint16_t expressionType;
    uint16_t latency;
};

constexpr LatencyRow kLatencies[] = {
    {1, 3},    // floating add
    {35, 18},  // integer divide
    {36, 15},  // floating divide
    {41, 3},   // floating absolute value
    {42, 3},   // floating negate
    {43, 20},  // floating square root
    {87, 2},   // 32-bit multiply, low word
    {88, 5},   // floating multiply
    {116, 3},  // floating subtract
    {148, 5},  // subject-memory load by size
    {155, 7},  // subject-memory load outside the shared-page modes
    {163, 0},  // register definition: no code of its own on the path
    {166, 0},  // register read: likewise
    {171, 11}, // first node of an inserted sign-extension pair
};

} // namespace

void resetOperationLatencyTable()
{
    for (uint32_t i = 0; i < kExpressionTypeCount; ++i)
        operationLatencyTable[i] = 1;
    for (const LatencyRow& row : kLatencies)
        operationLatencyTable[row.expressionType] = row.latency;
}
