// Records the golden vectors that the ppc64 build replays: edge values and a seeded random run for
// every routine and rounding mode, with the results of this build of the library, each checked
// against the x87, SSE or __float128 where one of them is the reference (exit status 1 otherwise).
// Regenerate with:
//   build/native/tests/native/softfloat/softfloat_golden_generator > tests/unit/softfloat/GoldenVectors.inc
#include "GoldenOperations.h"
#include "QuadOracle.h"
#include "TestValues.h"
#include "X87Oracle.h"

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

template <typename T>
Outcome fromReference(const x87oracle::Result<T>& r)
{
    return {0, (uint64_t)r.value, (uint8_t)r.flags};
}

Outcome fromReference(const x87oracle::Result<floatx80>& r)
{
    return {r.value.high, r.value.low, (uint8_t)r.flags};
}

Outcome fromReference(const x87oracle::Result<float128>& r)
{
    return {r.value.high, r.value.low, (uint8_t)r.flags};
}

Outcome fromReference(const x87oracle::Result<bool>& r)
{
    return {0, r.value ? 1u : 0u, (uint8_t)r.flags};
}

// What the x87, SSE or __float128 give for the vector, where one of them is the reference for
// the routine; false where the routine has rules of its own.
bool referenceOutcome(const GoldenVector& v, Outcome* out)
{
    const int mode = v.roundingMode;
    const floatx80 xa = makeFloatx80((bits16)v.a0, v.a1), xb = makeFloatx80((bits16)v.b0, v.b1);
    const float128 qa = makeFloat128(v.a0, v.a1), qb = makeFloat128(v.b0, v.b1);
    switch (v.operation) {
    case Operation::Floatx80Add: *out = fromReference(x87oracle::add(xa, xb, mode)); return true;
    case Operation::Floatx80Sub: *out = fromReference(x87oracle::sub(xa, xb, mode)); return true;
    case Operation::Floatx80Mul: *out = fromReference(x87oracle::mul(xa, xb, mode)); return true;
    case Operation::Floatx80Div: *out = fromReference(x87oracle::div(xa, xb, mode)); return true;
    case Operation::Floatx80Rem: *out = fromReference(x87oracle::rem(xa, xb, mode)); return true;
    case Operation::Floatx80Sqrt: *out = fromReference(x87oracle::sqrt(xa, mode)); return true;
    case Operation::Floatx80RoundToInt: *out = fromReference(x87oracle::roundToInt(xa, mode)); return true;
    case Operation::Floatx80Eq: *out = fromReference(x87oracle::eq(xa, xb)); return true;
    case Operation::Floatx80Le: *out = fromReference(x87oracle::le(xa, xb)); return true;
    case Operation::Floatx80Lt: *out = fromReference(x87oracle::lt(xa, xb)); return true;
    case Operation::Floatx80ToInt32:
        *out = fromReference(x87oracle::toInt32(xa, mode));
        out->r1 &= 0xFFFFFFFFu;
        return true;
    case Operation::Floatx80ToInt32RoundToZero:
        *out = fromReference(x87oracle::toInt32RoundToZero(xa));
        out->r1 &= 0xFFFFFFFFu;
        return true;
    case Operation::Floatx80ToInt64: *out = fromReference(x87oracle::toInt64(xa, mode)); return true;
    case Operation::Floatx80ToFloat32: *out = fromReference(x87oracle::toFloat32(xa, mode)); return true;
    case Operation::Floatx80ToFloat64: *out = fromReference(x87oracle::toFloat64(xa, mode)); return true;
    case Operation::Int32ToFloatx80: *out = fromReference(x87oracle::fromInt32((int32)(uint32_t)v.a1)); return true;
    case Operation::Int64ToFloatx80: *out = fromReference(x87oracle::fromInt64((int64)v.a1)); return true;
    case Operation::Float32ToFloatx80: *out = fromReference(x87oracle::fromFloat32((float32)v.a1)); return true;
    case Operation::Float64ToFloatx80: *out = fromReference(x87oracle::fromFloat64(v.a1)); return true;
    case Operation::Float64ToInt64: *out = fromReference(x87oracle::sseFloat64ToInt64(v.a1, mode)); return true;
    case Operation::Float64ToFloat32:
        *out = fromReference(x87oracle::sseFloat64ToFloat32(v.a1, mode));
        return true;
    case Operation::Float32ToFloat64: *out = fromReference(x87oracle::sseFloat32ToFloat64((float32)v.a1)); return true;
    case Operation::Float128ToFloatx80: *out = fromReference(quadoracle::toFloatx80(qa, mode)); return true;
    case Operation::Float128Add:
    case Operation::Float128Sub:
    case Operation::Float128Mul:
    case Operation::Float128Div: {
        // NaN results follow the x87's choice, not libgcc's: only finite operands are compared.
        if (float128_is_nan(qa) || float128_is_nan(qb)) {
            return false;
        }
        x87oracle::Result<float128> r = v.operation == Operation::Float128Add ? quadoracle::add(qa, qb, mode)
            : v.operation == Operation::Float128Sub                            ? quadoracle::sub(qa, qb, mode)
            : v.operation == Operation::Float128Mul                            ? quadoracle::mul(qa, qb, mode)
                                                                               : quadoracle::div(qa, qb, mode);
        if (float128_is_nan(r.value)) {
            r.value = makeFloat128(0xFFFF800000000000ull, 0);
        }
        *out = fromReference(r);
        return true;
    }
    default:
        return false;
    }
}

bool disagreements = false;

void emit(Operation operation, int mode, Operand a, Operand b)
{
    GoldenVector v = {operation, (uint8_t)mode, a.high, a.low, b.high, b.low, 0, 0, 0};
    Outcome o = replay(v);
    Outcome reference;
    if (referenceOutcome(v, &reference)
        && (reference.r0 != o.r0 || reference.r1 != o.r1 || reference.flags != o.flags)) {
        std::fprintf(stderr,
                     "%s mode %d (%" PRIx64 ", %" PRIx64 ") (%" PRIx64 ", %" PRIx64 "): library (%" PRIx64
                     ", %" PRIx64 ") flags %u, reference (%" PRIx64 ", %" PRIx64 ") flags %u\n",
                     operationInfo(operation).routine, mode, v.a0, v.a1, v.b0, v.b1, o.r0, o.r1, o.flags,
                     reference.r0, reference.r1, reference.flags);
        disagreements = true;
    }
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
    if (disagreements) {
        std::fprintf(stderr, "the library disagrees with the reference: nothing to record\n");
        return 1;
    }
    return 0;
}
