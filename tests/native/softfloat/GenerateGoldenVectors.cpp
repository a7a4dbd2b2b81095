// Records the golden vectors that the ppc64 build replays: edge values and a seeded random run for
// every routine and rounding mode, with the results of this (x86-verified) build of the library.
// Regenerate with:
//   build/native/tests/native/softfloat/softfloat_golden_generator > tests/unit/softfloat/GoldenVectors.inc
#include "GoldenOperations.h"
#include "TestValues.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

using namespace softfloatgolden;
using namespace softfloattest;

namespace {

struct Operand {
    uint64_t high, low;
};

// Operand pools of each kind: the edge table first, then generated values.
std::vector<Operand> edgeOperands(OperandKind kind)
{
    std::vector<Operand> operands;
    switch (kind) {
    case OperandKind::Floatx80:
        for (floatx80 a : floatx80EdgeValues()) operands.push_back({a.high, a.low});
        break;
    case OperandKind::Float128:
        for (float128 a : float128EdgeValues()) operands.push_back({a.high, a.low});
        break;
    case OperandKind::Float64:
        for (float64 a : float64EdgeValues()) operands.push_back({0, a});
        break;
    case OperandKind::Float32:
        for (float32 a : float32EdgeValues()) operands.push_back({0, a});
        break;
    case OperandKind::Integer:
        for (int64 a : integerEdgeValues()) operands.push_back({0, (uint64_t)a});
        break;
    }
    return operands;
}

Operand randomOperand(OperandKind kind, ValueGenerator& generator)
{
    switch (kind) {
    case OperandKind::Floatx80: {
        floatx80 a = generator.floatx80Value();
        return {a.high, a.low};
    }
    case OperandKind::Float128: {
        float128 a = generator.float128Value();
        return {a.high, a.low};
    }
    case OperandKind::Float64:
        return {0, generator.float64Value()};
    case OperandKind::Float32:
        return {0, generator.float32Value()};
    case OperandKind::Integer:
        break;
    }
    return {0, (uint64_t)generator.integerValue()};
}

Operand nearOperand(OperandKind kind, Operand a, ValueGenerator& generator)
{
    if (kind == OperandKind::Floatx80) {
        floatx80 b = generator.floatx80Near(makeFloatx80((bits16)a.high, a.low));
        return {b.high, b.low};
    }
    if (kind == OperandKind::Float128) {
        float128 b = generator.float128Near(makeFloat128(a.high, a.low));
        return {b.high, b.low};
    }
    return randomOperand(kind, generator);
}

void emit(Operation operation, int mode, Operand a, Operand b)
{
    GoldenVector v = {operation, (uint8_t)mode, a.high, a.low, b.high, b.low, 0, 0, 0};
    Outcome o = replay(v);
    std::printf("{O::%s, %d, 0x%" PRIx64 ", 0x%" PRIx64 ", 0x%" PRIx64 ", 0x%" PRIx64 ", 0x%" PRIx64
                ", 0x%" PRIx64 ", %u},\n",
                operationInfo(operation).id, mode, v.a0, v.a1, v.b0, v.b1, o.r0, o.r1, o.flags);
}

const int edgeCasesPerMode = 16;
const int randomCasesPerMode = 16;

} // namespace

int main()
{
    std::printf("// Golden vectors of the software floating point, recorded on x86_64 by\n"
                "// tests/native/softfloat/GenerateGoldenVectors.cpp: routine, rounding mode, operands,\n"
                "// result words and exception flags. Generated; do not edit.\n");
    ValueGenerator generator(0x5EED);
    for (size_t op = 0; op < (size_t)Operation::Count; ++op) {
        Operation operation = (Operation)op;
        const OperationInfo& info = operationInfo(operation);
        std::vector<Operand> edges = edgeOperands(info.kind);
        Operand zero = {0, 0};
        // Unary routines see every edge value once, in round-to-nearest.
        if (info.operands == 1) {
            for (Operand a : edges) {
                emit(operation, 0, a, zero);
            }
        }
        for (int mode = 0; mode < (info.rounds ? 4 : 1); ++mode) {
            for (int i = 0; i < edgeCasesPerMode; ++i) {
                Operand a = edges[generator.next() % edges.size()];
                Operand b = info.operands == 2 ? edges[generator.next() % edges.size()] : zero;
                emit(operation, mode, a, b);
            }
            for (int i = 0; i < randomCasesPerMode; ++i) {
                Operand a = randomOperand(info.kind, generator);
                Operand b = info.operands == 2 ? nearOperand(info.kind, a, generator) : zero;
                emit(operation, mode, a, b);
            }
        }
    }
    return 0;
}
