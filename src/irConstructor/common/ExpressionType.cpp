// Names of the ExpressionType values, for messages and tests.
#include "irConstructor/common/ExpressionType.h"

const char* expressionTypeName(ExpressionType type)
{
    switch (type) {
#define EXPRESSION_TYPE(name, value) \
    case ExpressionType::name:       \
        return #name;
#include "irConstructor/common/ExpressionTypes.def"
#undef EXPRESSION_TYPE
    }
    return nullptr;
}
