// Builds one x86 flag as IR from a lazily recorded operation: its operands, its result and
// the operand size.
#ifndef HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGRULES_H
#define HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGRULES_H

#include "irConstructor/Sx86/LazyFlagsKindTable.h"

class Expression;
class X86LazyState;

struct LazyRuleOperands {
    Expression* a; // first, second and third lazy operands
    Expression* b;
    Expression* c;
    Expression* r; // the recomputed result; null when the rule does not need it
    unsigned size; // operand size in bits
};

class LazyFlagRules {
public:
    explicit LazyFlagRules(X86LazyState& state) : state_(state) {}
    Expression* build(FlagRule rule, unsigned flag, const LazyRuleOperands& o);
    // Whether the rule reads the recomputed result.
    static bool needsResult(FlagRule rule);

private:
    Expression* slot(unsigned flag);
    Expression* msb(Expression* x, unsigned size);
    Expression* shifted(Expression* x, unsigned k);
    Expression* carryOut(const LazyRuleOperands& o, FlagRule rule);
    Expression* shiftRule(FlagRule rule, unsigned flag, const LazyRuleOperands& o);
    Expression* rotateCarry(FlagRule rule, const LazyRuleOperands& o);
    Expression* adjustRule(FlagRule rule, const LazyRuleOperands& o);

    X86LazyState& state_;
};

#endif
