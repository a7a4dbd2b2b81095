// The locked memory nodes: the address made a clean 64-bit value, then the back end's locked
// read-modify-write; the node's value is the operand's old value.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_X86LOCKEDNODES_H
#define HELIART_CODEGENERATOR_SX86_TPPC_X86LOCKEDNODES_H

#include "codeGenerator/common/ExpressionShapes.h"

// Locked nodes stay memory operations in the block's order: their address is operand 0.
#define HELIART_LOCKED_NODE(Name, Shape)                                         \
    class Name : public Shape {                                                  \
    public:                                                                      \
        Expression* getAliasExpression() override { return operands[0]; }       \
        int32_t getAliasOffset() override { return 0; }                          \
        void generate() override;                                                \
    };

HELIART_LOCKED_NODE(AtomicNOTExpr, OneOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicNEGExpr, OneOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicADDExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicANDExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicCMPXCHGExpr, ThreeOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicORExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicSUBExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicXORExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(AtomicXCHGExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(GeneratedAtomicBTCExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(GeneratedAtomicBTRExpr, TwoOpIntegerExpr)
HELIART_LOCKED_NODE(GeneratedAtomicBTSExpr, TwoOpIntegerExpr)

#undef HELIART_LOCKED_NODE

#endif
