// A self-looping group member whose counter is a sum compared against a bound: `j += i` then
// `cmp bound, j; jle` back. The sum keeps no crop: the loop's branch compares it with the bound
// over all 64 bits first, and that compare, taken, proves it clean (0 <= j <= bound < 2^31, or
// j <= bound < 2^32 unsigned), so the branch back needs no crop. Not taken, the sum is cropped and
// the word compare decides as before.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPBOUNDEDSUMS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPBOUNDEDSUMS_H

#include "codeGenerator/Tppc/BackEnd.h"

#include <stdint.h>

class AbstractOperation;
class IRContext;

namespace groupBoundedSums {

constexpr uint32_t kNoRegister = 8;

struct BoundedSum {
    uint32_t sumRegister;   // EAX..EDI register whose definition is the sum
    uint32_t boundRegister; // the signed bound's register, sign-extended in its home before the
                            // loop head; kNoRegister when nothing is extended
    bool loopIsFirst;       // the loop is the branch's first successor
};

// The branch's compare over 64 bits with the condition `condition` proves the compared sum
// clean: the sum sits on the small side of the condition (operand `sumOperand` of a register
// compare, or the register of an immediate compare) and the immediate bound fits the compare
// and, signed, is not negative.
bool conditionBoundsSum(BranchCondition condition, uint32_t sumOperand, bool immediate,
                        bool isSigned, uint32_t k);

// The member's loop of that form: `exit` is its two-way branch with the loop on the side
// `loopIsFirst` says; `cleanOnEntry` the registers whose homes are clean at the member's entry
// and loop head; `made` the definitions its code makes on every way; `leftDirty` its plain
// definitions that would be cropped; `takingDirt` the registers it reads only as low words.
bool findBoundedSum(const IRContext& context, const AbstractOperation* exit, bool loopIsFirst,
                    uint32_t cleanOnEntry, uint32_t made, uint32_t leftDirty,
                    uint32_t takingDirt, BoundedSum* out);

}  // namespace groupBoundedSums

#endif
