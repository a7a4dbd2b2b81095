// Types that several node classes share: the class placed for the type picks the generate of
// the node's width and signedness when it runs.
#ifndef HELIART_CODEGENERATOR_TPPC_SHAREDTYPENODES_H
#define HELIART_CODEGENERATOR_TPPC_SHAREDTYPENODES_H

#include "codeGenerator/Tppc/NodeEmission.h"

HELIART_VALUE_NODE(SubtractBySizeExpr, TwoOpIntegerExpr)          // 115
HELIART_VALUE_NODE(MultiplyBySizeExpr, TwoOpIntegerExpr)          // 87
HELIART_VALUE_NODE(ShiftLeftBySizeExpr, TwoOpIntegerExpr)         // 107
HELIART_VALUE_NODE(ShiftRightBySizeAndSignExpr, TwoOpIntegerExpr) // 109
HELIART_VALUE_NODE(DivideBySizeAndSignExpr, TwoOpIntegerExpr)     // 35
HELIART_VALUE_NODE(ShiftRightImmBySignExpr, OneOpIntegerExpr)     // 110
HELIART_VALUE_NODE(RemainderBySignExpr, TwoOpIntegerExpr)         // 86
HELIART_VALUE_NODE(MulHighBySignExpr, TwoOpIntegerExpr)           // 89
HELIART_VALUE_NODE(LessThanBySignExpr, TwoOpIntegerExpr)          // 83
HELIART_VALUE_NODE(LessThanImmBySignExpr, OneOpIntegerExpr)       // 84
HELIART_VALUE_NODE(LessOrEqualBySignExpr, TwoOpIntegerExpr)       // 46
HELIART_VALUE_NODE(LessOrEqualImmBySignExpr, OneOpIntegerExpr)    // 47

#endif
