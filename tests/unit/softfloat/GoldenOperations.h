// Golden vectors of the software floating point: one recorded call of a routine with its operands,
// rounding mode, result and exception flags, as plain 64-bit words so that any host replays it.
#pragma once

#include <cstdint>

namespace softfloatgolden {

enum class OperandKind { Floatx80, Float128, Float64, Float32, Integer };

enum class Operation : uint8_t {
#define GOLDEN_OPERATION(id, routine, kind, operands, rounds) id,
#include "GoldenOperations.def"
#undef GOLDEN_OPERATION
    Count
};

struct OperationInfo {
    const char* id;
    const char* routine;
    OperandKind kind;
    int operands;
    bool rounds;
};

const OperationInfo& operationInfo(Operation operation);

// Operands and results: a floatx80 is (sign and exponent, significand), a float128 (high, low);
// narrower values and booleans sit in the second word.
struct GoldenVector {
    Operation operation;
    uint8_t roundingMode;
    uint64_t a0, a1, b0, b1;
    uint64_t r0, r1;
    uint8_t flags;
};

struct Outcome {
    uint64_t r0, r1;
    uint8_t flags;
};

// Runs the vector's routine on its operands with the flags cleared.
Outcome replay(const GoldenVector& vector);

} // namespace softfloatgolden
