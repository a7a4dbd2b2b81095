// Turns a recorded flag-setting operation back into the six x86 flag slots, and completes a
// pending x87 compare and a pending FNSTSW AX. Built on the stack for one rectification.
#ifndef HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGSRECTIFIER_H
#define HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGSRECTIFIER_H

#include "irConstructor/Sx86/LazyFlagsEncodings.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <cstdint>

class ThreadContext;

// Fields of the lazy-flags word the rectifier reads or writes.
constexpr uint64_t kLazyWordStackFault = 1ull << 3;
constexpr unsigned kLazyWordOperand2Shift = 18;
constexpr unsigned kLazyWordOperand1Shift = 21;
constexpr uint64_t kLazyWordPendingFnstswAx = 1ull << 34;
constexpr uint64_t kLazyWordPendingFpuCompare = 1ull << 35;
constexpr unsigned kLazyWordIncDecShift = 36;
constexpr uint64_t kLazyWordIncDecIsDec = 1ull << 36;
constexpr unsigned kLazyWordEncodingShift = 38;
constexpr unsigned kLazyWordHeaderShift = 36;
constexpr uint64_t kLazyWordHeaderMask = 0x7Full << kLazyWordHeaderShift;
constexpr unsigned kLazyWordTopShift = 43;

class LazyFlagsRectifier {
public:
    using Evaluator = void (LazyFlagsRectifier::*)();

    void rectify(ThreadContext* thread, uint64_t* word);
    // The x87 status word as FNSTSW stores it, from the word copy and the register file.
    uint32_t fpuStatusWordImage();

private:
    void rectifyFpuPendings();
    void loadOperands();
    void applyPendingIncDec(uint64_t callerWord);

    // One evaluator per kind of recorded operation.
    void evaluateNothing() {}
    void evaluateSub();
    void evaluateAdd();
    void evaluateAnd();
    void evaluateOrXor();
    void evaluateAdc();
    void evaluateSbb();
    void evaluateInc();
    void evaluateShl();
    void evaluateShld();
    void evaluateShr();
    void evaluateShrd();
    void evaluateSar();
    void evaluateMul();
    void evaluateImul();
    void evaluateBitScan();
    void evaluateNeg();
    void evaluateClear();
    void evaluateSahf();
    void evaluateFcomi();
    void evaluateFpuCompare();

    unsigned operandBits() const;
    void set(RegisterID flag, bool value);
    uint32_t get(RegisterID slot);
    // ZF, SF and PF of a result of the given size.
    void setResultFlags(uint32_t result, unsigned bits);
    // A shift result with its carry; the overflow is written only for a count of one.
    void setShiftFlags(uint32_t result, unsigned bits, unsigned count, bool carry, bool overflow);

    static const Evaluator lazyKindEvaluators[LF_KIND_COUNT];
    static const Evaluator fpuCompareEvaluators[2];

    ThreadContext* thread_ = nullptr;
    uint64_t word_ = 0;
    uint32_t operand1_ = 0;
    uint32_t operand2_ = 0;
    uint32_t operand3_ = 0;
    double compareA_ = 0;
    double compareB_ = 0;
};

#endif
