// Compare, multiply-high, divide and remainder nodes.
#ifndef HELIART_CODEGENERATOR_TPPC_COMPARENODES_H
#define HELIART_CODEGENERATOR_TPPC_COMPARENODES_H

#include "codeGenerator/Tppc/NodeEmission.h"

HELIART_VALUE_NODE(Eq32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Eq32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(Ne32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(Ne32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LtUnsigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(LtSigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(LtUnsigned32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LtSigned32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LeUnsigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(LeSigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(LeUnsigned32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(LeSigned32ImmExpr, OneOpIntegerExpr)
HELIART_VALUE_NODE(MulHighUnsigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(MulHighSigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(DivUnsigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(DivSigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(ModUnsigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(ModSigned32Expr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(FloatLeExpr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(FloatLtExpr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(FloatNeExpr, TwoOpIntegerExpr)

// The zero-divisor check before a divide: a zero low word of B raises the subject's divide
// error (SIGFPE) with the precise state; otherwise execution branches round the call-out.
void plantZeroDivisorCheck(Gpr divisor);

// Asked before the check is planted: whether the front end wants divides to trap on a zero
// divisor. The x86 front end always does; start-up installs its query.
using DivideTrapQuery = bool (*)();
void setDivideTrapQuery(DivideTrapQuery query);

#endif
