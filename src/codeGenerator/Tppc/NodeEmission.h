// What the generate operations of the node classes share: the one emitter, the node's register
// fields as typed registers, and the constant forms that several families use.
#ifndef HELIART_CODEGENERATOR_TPPC_NODEEMISSION_H
#define HELIART_CODEGENERATOR_TPPC_NODEEMISSION_H

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"

namespace nodeEmission {

typedef PpcInstructions P;

// r0 and r11 are the only registers a node sequence uses without allocating them.
constexpr Gpr r0(ppcreg::kScratch0), r1(ppcreg::kStackPointer), r11(ppcreg::kExitScratch);

inline BackEnd& emitter() { return *genericRegisterManagement->backEnd(); }
inline void emit(uint32_t word) { emitter().emit(word); }

inline Gpr D(const ShapedExpression& n) { return Gpr(n.ownTarget); }
inline Gpr A(const AbstractOperation& n) { return Gpr(n.targetRegisters[0]); }
inline Gpr B(const AbstractOperation& n) { return Gpr(n.targetRegisters[1]); }
inline Gpr C(const AbstractOperation& n) { return Gpr(n.targetRegisters[2]); }

// Immediate fields hold the constant read as a signed 32-bit number.
inline bool fitsSigned16(uint32_t v) { return int32_t(v) >= -32768 && int32_t(v) <= 32767; }
inline uint32_t highHalf(uint32_t v) { return v >> 16; }
inline uint32_t lowHalf(uint32_t v) { return v & 0xFFFF; }

// Operand i's value is a temporary that nothing reads after this node: the words that computed
// it may be folded into the node's own.
inline bool operandDiesHere(const AbstractOperation& n, uint32_t i)
{
    if (i >= n.operandCount || n.operands[i] == nullptr)
        return false;
    const TraversalRecord* r = recordOf(n.operands[i]);
    return r != nullptr && r->remainingUses == 1 && GenericRegisterManagement::isTemporary(r->resultReg);
}

// lis r, high; ori r, r, low: the constant sign-extended from 32 bits, both words always.
inline void loadWordPair(Gpr r, uint32_t v)
{
    emit(P::lis(r, int32_t(highHalf(v))));
    emit(P::ori(r, r, lowHalf(v)));
}

// The insert forms (rlwimi, rldimi) write into D: D is first given A, and with D = B, B is
// saved in r0 so that the inserted bits are B's old value. Returns the register to insert from.
inline Gpr prepareInsertTarget(const ShapedExpression& n)
{
    Gpr source = B(n);
    if (n.ownTarget == n.targetRegisters[1]) {
        emit(P::mr(r0, B(n)));
        source = r0;
    }
    if (n.ownTarget != n.targetRegisters[0])
        emit(P::mr(D(n), A(n)));
    return source;
}

} // namespace nodeEmission

// Generate operations that several classes share: each class emits through a static routine,
// so that a type with several classes can dispatch on the node's fields.
#define HELIART_VALUE_NODE(Name, Shape)                                   \
    class Name : public Shape {                                           \
    public:                                                               \
        static void emit(ShapedExpression& node);                         \
        void generate() override { emit(*this); }                         \
    };

#endif
