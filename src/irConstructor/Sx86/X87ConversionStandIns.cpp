// TEMPORARY stand-in: every x87 conversion is one tagged node of the result's type.
#include "irConstructor/Sx86/X87ConversionStandIns.h"

#include "irConstructor/common/GenericExpressionInterface.h"

namespace {

// Reaches the builder's node maker, which only the builder's own family may name.
class X87ConversionNodeMaker : public GenericExpressionInterfaceIRMkI {
public:
    static Expression* make(uint32_t dt, uint32_t sizeType, uint32_t kind, Expression* value)
    {
        // Naming makeNode through the derived class satisfies the access check, while the pointer
        // keeps the type of the base that declares it, so it can be applied to expressionBuilder,
        // which is no X87ConversionNodeMaker.
        auto maker = &X87ConversionNodeMaker::makeNode;
        return (expressionBuilder.*maker)(ExpressionType::X87Op56, dt, dt, sizeType, {value},
                                          {kind}, false, registerClassOf(dt), true);
    }
};

struct ResultType {
    uint32_t dt;
    uint32_t sizeType;
};

ResultType resultTypeOf(X87Conversion kind)
{
    switch (kind) {
    case X87Conversion::ExtendedToInt64: return {kPlainBits, kSize64};
    case X87Conversion::ExtendedToInt32: return {kPlainBits, kSize32};
    case X87Conversion::ExtendedToDouble: return {kPlainBits, kSize64};
    case X87Conversion::ExtendedToSingle: return {kPlainBits, kSize32};
    // Both give the same type, so only the kind immediate tells their nodes apart.
    case X87Conversion::Int64ToDouble:
    case X87Conversion::Int32ToDouble: return {kDoubleFloat, kSize64};
    case X87Conversion::DoubleToInt32: return {kSigned, kSize32};
    // Takes the four conversions to the 80-bit form; a new kind without its own case would
    // silently be typed as an extended float too.
    default: return {kExtendedFloat, kSize64};
    }
}

} // namespace

// The kind alone decides the type, and value is not checked against it: DoubleToInt32 gives
// immediate 11 with kSigned and kSize32.
Expression* makeX87Conversion(X87Conversion kind, Expression* value)
{
    ResultType type = resultTypeOf(kind);
    return X87ConversionNodeMaker::make(type.dt, type.sizeType, static_cast<uint32_t>(kind), value);
}
