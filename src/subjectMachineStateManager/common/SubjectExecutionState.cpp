// Subject execution states, and the rebuilding of one subject register at a precise point.
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

namespace {

const char kRectifySignature[] =
    "void SubjectExecutionState::rectifyLazyDefinitions(ExceptionState*, ThreadContext*, int, "
    "RectificationImmediate, RegMapState)";

// The target register id of the count register; it reads the saved CTR.
constexpr RectificationImmediate kCountRegisterId = 96;
// An index into gp_regs, not a target register id: id 96 is translated to this entry.
constexpr int kSavedCountRegister = 35;
constexpr RectificationImmediate kFirstFloatRegisterId = 32;
constexpr RectificationImmediate kSavedGeneralRegisters = 48;  // the frame's gp_regs entries

enum RegisterClass { CLASS_NONE, CLASS_INTEGER, CLASS_WIDE, CLASS_DOUBLE };

// Decides how many bits a subject register takes and where its value may come from. Numbers in the
// gaps, such as 91 or 108 to 111, belong to no class. The x87 range depends on the precision: 166
// is wide in 80-bit mode but unknown otherwise, where the range stops at 164.
RegisterClass classify(int sreg, bool x87In80Bit) {
    if (sreg >= 0 && sreg <= 90) {
        return CLASS_INTEGER;
    }
    if ((sreg >= 92 && sreg <= 107) || (sreg >= 112 && sreg <= 127)) {
        return CLASS_WIDE;
    }
    if (x87In80Bit && sreg >= 128 && sreg <= 167) {
        return CLASS_WIDE;
    }
    if (!x87In80Bit && sreg >= 128 && sreg <= 164) {
        return CLASS_DOUBLE;
    }
    return CLASS_NONE;
}

}  // namespace

SubjectExecutionState::SubjectExecutionState()
    : stateWord(SubjectMachineStateManagerConfig::initialPrecisionStateBits()), addressWord(0) {}

SubjectExecutionState::SubjectExecutionState(const BasicBlock* block)
    : stateWord(neighbours::blockStateWord(block)), addressWord(0) {
    uint32_t address = neighbours::blockSubjectAddressField(block);
    setSubjectAddress(inSharedOrder(address));
}

// Classifies the register, fetches its value from the place named by `where`, then stores it at
// the width of its class. An unknown register is reported and leaves the register block untouched.
void SubjectExecutionState::rectifyLazyDefinitions(ExceptionState* state, ThreadContext* t,
                                                   int sreg, RectificationImmediate value,
                                                   RegMapState where) {
    // The precision comes from this object's own state word, so it must describe the same precise
    // point as `state`. For register 130, 80-bit mode accepts all three sources, while the other
    // mode takes only a floating-point target register.
    RegisterClass kind = classify(sreg, (stateWord & kX87Precision80Bit) != 0);
    if (kind == CLASS_NONE) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s: Unknown subject reg %d (treg %d, rmState %d)",
                                         kRectifySignature, sreg, int(value), int(where));
        return;
    }
    if (kind == CLASS_DOUBLE) {
        // Also the value stored if the error branch below returns.
        uint64_t image = 0;  // the bits of 0.0
        if (where == REG_MAP_TARGET_REGISTER && value >= kFirstFloatRegisterId &&
            value < kFirstFloatRegisterId + 32) {
            // Ids 32 to 63 select fp_regs 0 to 31, so id 33 reads fp_regs[1]. The memcpy keeps the
            // exact bit pattern, where a cast would convert the number.
            double saved = state->uc_mcontext.fp_regs[value - kFirstFloatRegisterId];
            memcpy(&image, &saved, sizeof image);
        } else {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "%s: Unhandled lazy FP state %d (for sreg %d, treg %d), SA %p", kRectifySignature,
                int(where), sreg, int(value), reinterpret_cast<void*>(uintptr_t(value)));
        }
        storeRegisterSlotPair(t->registerBlock, uint32_t(sreg), image);
        return;
    }
    // Stays zero on the error paths below, which still reach the store if the reporter returns.
    uint64_t result = 0;
    switch (where) {
    case REG_MAP_IMMEDIATE:
        result = value;
        break;
    case REG_MAP_TARGET_REGISTER:
        // Id 96 lies beyond the directly indexed ids 0 to 47, so without this case it would be
        // reported as unhandled.
        if (value == kCountRegisterId) {
            result = state->uc_mcontext.gp_regs[kSavedCountRegister];
        } else if (value < kSavedGeneralRegisters) {
            result = state->uc_mcontext.gp_regs[value];
        } else {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "%s: Unhandled lazy state %d (for sreg %d, treg %d)",
                                             kRectifySignature, int(where), sreg, int(value));
        }
        break;
    case REG_MAP_SPILL_SLOT:
        result = loadRegisterSlotPair(t->registerBlock, uint32_t(value));
        break;
    default:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s: Unhandled lazy state %d (for sreg %d, treg %d)",
                                         kRectifySignature, int(where), sreg, int(value));
        break;
    }
    if (kind == CLASS_WIDE) {
        storeRegisterSlotPair(t->registerBlock, uint32_t(sreg), result);
        return;
    }
    // Integer registers keep only the low 32 bits: 0x100000005 is stored as 5.
    uint32_t word = uint32_t(result);
    storeRegisterSlot(t->registerBlock, uint32_t(sreg), word);
}
