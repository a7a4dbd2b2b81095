// Estimated cycles before the result of each kind of IR node can be used.
#ifndef HELIART_CODEGENERATOR_COMMON_OPERATIONLATENCYTABLE_H
#define HELIART_CODEGENERATOR_COMMON_OPERATIONLATENCYTABLE_H

#include "irConstructor/common/ExpressionType.h"

#include <stdint.h>

// Indexed by ExpressionType.
extern uint16_t operationLatencyTable[kExpressionTypeCount];

// Sets every entry to 1, then the nodes that take longer (or nothing at all).
void resetOperationLatencyTable();

#endif
