// TEMPORARY stand-in: the indefinite value as the upper word of the double's bit pattern.
#include "irConstructor/Sx86/X87Constants.h"

#include "irConstructor/common/GenericExpressionInterface.h"

Expression* makeX87Constant(unsigned kind, unsigned)
{
    // The x87 indefinite is the negative quiet NaN 0xFFF8000000000000.
    return expressionBuilder.makeConstant(kind == kX87IndefiniteKind ? 0xFFF80000u : 0u);
}
