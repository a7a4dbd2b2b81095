// The operation latency table and its defaults.
#include "codeGenerator/common/OperationLatencyTable.h"

uint16_t operationLatencyTable[kExpressionTypeCount];

namespace {

struct LatencyRow {
    ExpressionType type;
    uint16_t latency;
};

constexpr LatencyRow kLatencies[] = {
    {ExpressionType::FloatAdd, 3},
    {ExpressionType::Divide, 18}, // signed or unsigned
    {ExpressionType::FloatDivide, 15},
    {ExpressionType::FloatAbsolute, 3},
    {ExpressionType::FloatNegate, 3},
    {ExpressionType::FloatSquareRoot, 20},
    {ExpressionType::Multiply, 2}, // 32-bit, low word
    {ExpressionType::FloatMultiply, 5},
    {ExpressionType::FloatSubtract, 3},
    {ExpressionType::FloatLoadCompanion, 5}, // a subject-memory load chosen by size
    {ExpressionType::Load, 7},               // subject-memory load outside the shared-page modes
    {ExpressionType::RegDefinition, 0},      // no code of its own on an operand path
    {ExpressionType::RegisterRead, 0},
    {ExpressionType::LoadBits, 11}, // first node of an inserted sign-extension pair
    {ExpressionType::StageIntegerBits, 11}, // a store its move reads back
};

} // namespace

void resetOperationLatencyTable()
{
    for (uint32_t i = 0; i < kExpressionTypeCount; ++i)
        operationLatencyTable[i] = 1;
    for (const LatencyRow& row : kLatencies)
        operationLatencyTable[toU32(row.type)] = row.latency;
}
