// Estimated cycles before the result of each kind of IR node can be used.
#ifndef HELIART_CODEGENERATOR_COMMON_OPERATIONLATENCYTABLE_H
#define HELIART_CODEGENERATOR_COMMON_OPERATIONLATENCYTABLE_H

#include <stdint.h>

constexpr uint32_t kExpressionTypeCount = 283;

// Indexed by ExpressionType.
extern uint16_t operationLatencyTable[kExpressionTypeCount];

// Sets every entry to 1, then the nodes that take longer (or nothing at all).
void resetOperationLatencyTable();

#endif
