// 64-bit integer nodes: their operands and results use the whole target registers.
#ifndef HELIART_CODEGENERATOR_TPPC_WIDEINTEGERNODES_H
#define HELIART_CODEGENERATOR_TPPC_WIDEINTEGERNODES_H

#include "codeGenerator/Tppc/NodeEmission.h"

// Declares the value nodes for 64-bit arithmetic, shifts, bit-field moves and per-byte bit counts;
// the shifts take their count as a second operand, while rotate and insert read theirs from the
// node's immediates.
HELIART_VALUE_NODE(Sub64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Mul64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(DivUnsigned64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(DivSigned64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Shl64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(ShrUnsigned64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(ShrSigned64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(RotateAndMask64ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(InsertBits64Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(PopCountBytesExpr, OneOpIntegerExpr)

#endif
