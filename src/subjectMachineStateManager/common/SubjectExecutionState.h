// The point at which subject execution stands or resumes: state word and subject address.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTEXECUTIONSTATE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTEXECUTIONSTATE_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <stdint.h>

class BasicBlock;
class ThreadContext;

// Where translated code kept a subject register at a precise point.
enum RegMapState : int {
    REG_MAP_IMMEDIATE = 1,
    REG_MAP_TARGET_REGISTER = 2,
    REG_MAP_SPILL_SLOT = 3,
};

// The immediate, the target register id or the register-block slot that goes with a RegMapState.
typedef uint64_t RectificationImmediate;

// Passed by value as two 64-bit words; the subject address is the upper half of the second.
class SubjectExecutionState {
public:
    static constexpr uint64_t kX87Precision80Bit = 0x80;  // bit 7: x87 runs in 80-bit precision
    static constexpr uint64_t kRestartedBit = 0x20;       // bit 5: cleared on a restart from a signal

    // State word 0 with bit 7 = the initial x87 precision; no address.
    SubjectExecutionState();
    SubjectExecutionState(uint64_t stateWord, uint32_t subjectAddress)
        : stateWord(stateWord), addressWord(uint64_t(subjectAddress) << 32) {}
    // The state of a block (its subject address byte-swapped back in swap mode 2).
    explicit SubjectExecutionState(const BasicBlock* block);

    uint32_t subjectAddress() const { return uint32_t(addressWord >> 32); }
    void setSubjectAddress(uint32_t address) { addressWord = uint64_t(address) << 32; }

    // Writes subject register `sreg` into t's register block from where translated code kept it.
    void rectifyLazyDefinitions(ExceptionState* state, ThreadContext* t, int sreg,
                                RectificationImmediate value, RegMapState where);

    uint64_t stateWord;
    uint64_t addressWord;
};

static_assert(sizeof(SubjectExecutionState) == 16, "two 64-bit words");

#endif
