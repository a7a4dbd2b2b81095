// 32-bit integer arithmetic, logic, shift, constant and extension nodes.
#ifndef HELIART_CODEGENERATOR_TPPC_INTEGERNODES_H
#define HELIART_CODEGENERATOR_TPPC_INTEGERNODES_H

#include "codeGenerator/Tppc/NodeEmission.h"

// Declares the node classes for 32-bit integer operations, all through HELIART_VALUE_NODE, which
// gives each one a static emit and a generate() override that passes *this to it. The second macro
// argument is the base class, so a register form such as Add32Expr takes the two-operand shape and
// its Imm counterpart the one-operand shape. The classes add no fields of their own. Inside their
// members the static emit hides nodeEmission::emit, so planting a word there needs the qualified
// name.
HELIART_VALUE_NODE(Add32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Add32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(Sub32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Mul32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Mul32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(And32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(And32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LogicalAnd32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Or32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Or32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LogicalOr32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Xor32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Xor32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(Not32Expr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LogicalNot32Expr, OneOpIntegerExpr)
HELIART_VALUE_NODE(Neg32Expr, OneOpIntegerExpr)
HELIART_VALUE_NODE(Shl32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Shl32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(ShrUnsigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(ShrSigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(ShrUnsigned32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(ShrSigned32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(RotateLeft32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(RotateLeft32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(InsertBits32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Constant32Expr, ZeroOpIntegerExpr)
HELIART_VALUE_NODE(SignExtend32To64Expr, OneOpIntegerExpr)
HELIART_VALUE_NODE(CroppedAddressExpr, OneOpIntegerExpr)

#endif
