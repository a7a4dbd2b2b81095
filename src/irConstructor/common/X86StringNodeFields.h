// Where the string, descriptor and time-stamp nodes keep what their code needs besides the
// operands: the front end fills these fields and the code generator reads them.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_X86STRINGNODEFIELDS_H
#define HELIART_IRCONSTRUCTOR_COMMON_X86STRINGNODEFIELDS_H

#include "irConstructor/common/IRNode.h"

// String nodes (types 264-267): the size code is the element's (0 byte, 1 word, 2 doubleword);
// immediate 0 the direction (non-zero: the pointers step down), immediate 1 the repeat-while-
// not-equal mark of REPNE (compare and scan only). The type tells the kind: 264-266 the whole
// loops of MOVS, STOS and LODS, 267 the compare and the scan. Immediate 2 is left to the code
// generator.
namespace stringNodeFields {
constexpr uint32_t kDirection = 0;
constexpr uint32_t kRepeatWhileNotEqual = 1;
// Results of the compare node; the scan node has the first three only.
constexpr uint32_t kCompareResults = 5;
constexpr uint32_t kScanResults = 3;
} // namespace stringNodeFields

inline bool stringStepsDown(const NodeRecord* node)
{
    return node->immediates[stringNodeFields::kDirection] != 0;
}

inline bool stringRepeatsWhileNotEqual(const NodeRecord* node)
{
    return node->immediates[stringNodeFields::kRepeatWhileNotEqual] != 0;
}

// The compare and the scan share type 267; the compare has five results, the scan three.
inline bool isStringCompareNode(const NodeRecord* node)
{
    return node->expressionType == ExpressionType::StringScan &&
           node->resultCount == stringNodeFields::kCompareResults;
}

#endif
