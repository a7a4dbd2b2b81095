// TEMPORARY: the x87 conversion nodes used by the floating loads and stores, until the x87
// operations provide them.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87CONVERSIONSTANDINS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87CONVERSIONSTANDINS_H

#include <cstdint>

class Expression;

// One kind per conversion; "Extended" is the 80-bit form.
enum class X87Conversion : uint32_t {
    ExtendedToInt64 = 1,
    ExtendedToInt32,
    ExtendedToDouble,
    ExtendedToSingle,
    Int32ToExtended,
    Int64ToExtended,
    DoubleToExtended,
    SingleToExtended,
    Int64ToDouble,
    Int32ToDouble,
    DoubleToInt32,
};

// The stand-in node: ExpressionType X87Op56 with the kind as its immediate, typed as the
// conversion's result (80-bit results as extended floats, stores from the 80-bit form as plain
// bits of the target size).
Expression* makeX87Conversion(X87Conversion kind, Expression* value);

#endif
