// The x87 precision switches and the questions derived from them.
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

uint32_t X87_PRECISION_TYPE = 0;
uint32_t X87_FILD_MODE = 0;
uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE = 0;

uint32_t SubjectMachineStateManagerConfig::getInitialFPPrecisionSW() {
    return X87_PRECISION_TYPE & 1;
}

bool SubjectMachineStateManagerConfig::isPrecision64BitPlus() {
    return (X87_PRECISION_TYPE & 2) != 0;
}

uint32_t SubjectMachineStateManagerConfig::checkInitialFPPrecisionSW(uint32_t value) {
    if (value > 1) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Invalid value for initialFPPrecisionSW (%d)", int(value));
    }
    return value;
}

uint64_t SubjectMachineStateManagerConfig::initialPrecisionStateBits() {
    return checkInitialFPPrecisionSW(getInitialFPPrecisionSW()) != 0
               ? SubjectExecutionState::kX87Precision80Bit
               : 0;
}
