// Double operations of the subject's x87 emitted in a row share one test of their results for
// the invalid operation's NaN, whose sign the x87 makes negative.
#ifndef HELIART_CODEGENERATOR_TPPC_SHAREDNANTEST_H
#define HELIART_CODEGENERATOR_TPPC_SHAREDNANTEST_H

#include <cstdint>

class BackEnd;

// One double operation: its instruction word, its result and operand registers (b = a for one
// operand), whether its NaN result may need the fix (a fresh NaN of 0/0, inf - inf, 0 * inf,
// the root of a negative number, whose sign must be made negative; or two NaN operands, of
// which the x87 picks by its own rule), and whether each operand may be a NaN (one that cannot
// is left out of the test that tells a fresh NaN from a carried one).
struct DoubleOperation {
    uint32_t word;
    uint32_t d, a, b;
    bool mayNeedFix;
    bool aMayBeNaN, bMayBeNaN;
    // The same operation reading f0 for the operand its result overwrites (0: none): the form
    // that runs again from a row, where f0 keeps that operand.
    uint32_t wordFromCopy;
    // The operand the x86 instruction read from memory itself (1: a, 2: b; 0: none).
    uint8_t memoryOperand = 0;
};

// The operations emitted in a row since the last word of anything else, and the test after
// them. A NaN operand gives a NaN result, so a NaN made anywhere in the row shows in a result
// that no later operation of the row reads or overwrites: one fcmpu of those finds it (two
// and a cror where there are three or four). Only then the row runs again from its first word, each operation followed by the
// full test of its own (the result NaN, its operands not: the sign made negative; both
// operands NaNs: the x87's pick of them), which gives
// exactly the values of operations tested one by one. So that the row can run again, no
// operation overwrites a register the row reads before writing it.
class SharedNaNTest {
public:
    static constexpr unsigned kMaxOperations = 16;
    static constexpr unsigned kMaxSinks = 4;

    // Emits op: joined to the row just emitted when it may be, else on its own, with its test.
    static void emit(const DoubleOperation& op);

private:
    static constexpr uint32_t kMaxWordsBetween = 6;

    bool accepts(const DoubleOperation& op) const;
    // Whether op, whose result overwrites an operand from before the row, may join (or start)
    // the row with that operand kept in f0; `copied` is the form the row runs again.
    bool acceptsCopied(const DoubleOperation& op, DoubleOperation* copied) const;
    bool acceptsWordsBetween(const uint32_t* words, uint32_t count, const DoubleOperation& op) const;
    void start(const DoubleOperation& op);
    void add(const DoubleOperation& op);
    // The registers of the row's results that the test reads (sinks); their number.
    unsigned sinks(uint32_t out[kMaxOperations]) const;
    void emitTest() const;

    const BackEnd* owner_ = nullptr;
    DoubleOperation operations_[kMaxOperations];
    unsigned count_ = 0;
    uint32_t readFirst_ = 0; // registers (bit per register) the row reads before it writes them
    uint32_t written_ = 0;
    bool copyHeld_ = false; // f0 keeps an operand for the row's run again
};

#endif
