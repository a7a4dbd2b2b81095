// What the locked read-modify-write sequences share: scratch registers taken from the register
// manager, the subject base register, fault sites, and the test that sends an operand that no
// word reservation can cover to the out-of-line call, and that call's frame, which the
// descriptor lookup's check uses too.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_LOCKEDSEQUENCESUPPORT_H
#define HELIART_CODEGENERATOR_SX86_TPPC_LOCKEDSEQUENCESUPPORT_H

#include "codeGenerator/Tppc/BackEnd.h"

#include <functional>

namespace lockedSequence {

typedef PpcInstructions P;
constexpr TRegID kR0 = 0, kR11 = 11;

// Integer scratch registers, given back when the set goes out of scope.
class ScratchSet {
public:
    explicit ScratchSet(uint32_t count);
    ~ScratchSet();
    ScratchSet(const ScratchSet&) = delete;
    ScratchSet& operator=(const ScratchSet&) = delete;
    TRegID operator[](uint32_t i) const { return regs_[i]; }

private:
    static constexpr uint32_t kMax = 8;
    TRegID regs_[kMax];
    uint32_t count_;
};

// Which abstract register each target register holds and whether it is dirty: two points of
// generated code with equal fingerprints agree on where every value lives.
class AllocationFingerprint {
public:
    void take();
    bool operator==(const AllocationFingerprint& other) const;

private:
    static constexpr uint32_t kRegisters = 64;
    ARegID occupant_[kRegisters] = {};
    bool dirty_[kRegisters] = {};
};

bool littleEndianCode();
void noteFaultSite(BackEnd& be);
void branchIf(BackEnd& be, uint16_t condition, Tlabel label);

// What the out-of-line call carries out (the kind's upper byte).
enum CallOutFamily : uint32_t {
    kCallOutArith = 0, kCallOutExchange = 1, kCallOutCompareExchange = 2,
    kCallOutBitSet = 3, kCallOutBitReset = 4, kCallOutBitComplement = 5,
};

// A locked form with its opening and closing: sync, the base register B, the form's scratch
// registers, and for 16- and 32-bit operands a test of the address bits that a word
// reservation cannot have set (lwarx faults on them): such operands go to the call-out, which
// reserves the doubleword or takes the interpreter lock. The body is planted between the
// constructor and close(). Both paths meet again after close(), so the register manager must
// leave them in one state: everything that allocates (and may spill to make room) happens
// before the test, and close() checks that the body took nothing more.
class LockedFrame {
public:
    LockedFrame(BackEnd& be, TRegID a, uint32_t sizeType, bool testAlignment, uint32_t scratchCount);
    TRegID base() const { return base_; }
    const ScratchSet& scratch() const { return scratch_; }
    // Ends the reservation path; plants the call-out for the misaligned path.
    void close(TRegID r, uint32_t family, uint32_t op, TRegID value, TRegID comparand);

private:
    BackEnd& be_;
    TRegID a_;
    TRegID base_;
    ScratchSet scratch_;
    uint32_t sizeType_;
    bool testAlignment_;
    Tlabel misaligned_;
    AllocationFingerprint atTest_;
};

// A call out of the middle of a block that keeps every register the block holds (r20 and the
// volatile floating registers in a frame of its own): addArguments fills the list, and the
// helper's last argument points to a word cell in that frame, which R receives afterwards.
void plantCellCallOut(BackEnd& be, uint64_t helper, TRegID r, const std::function<void(ParameterList&)>& addArguments);

// The call into lockedOperationCallOut; R receives the old value.
void plantLockedCallOut(BackEnd& be, TRegID r, TRegID a, TRegID base, TRegID value, TRegID comparand,
                        uint32_t kind);

} // namespace lockedSequence

#endif
