// The x87 precision switches and the questions derived from them.
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

#include "configuration/ConfigSwitch.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

// Bit 0 chooses 80-bit precision and bit 1 the plus mode, so "64BIT_PLUS" (2) still starts in
// double precision.
uint32_t X87_PRECISION_TYPE = 0;
uint32_t X87_FILD_MODE = 0;
uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE = 0;

namespace {

const ConfigEnumEntry kPrecisionTypes[] = {
    {"64BIT", 0}, {"80BIT", 1}, {"64BIT_PLUS", 2}, {nullptr, 0}};
const ConfigEnumEntry kConstantModes[] = {{"OFF", 0}, {"EXACT", 1}, {"EXPONENT", 2}, {nullptr, 0}};
const ConfigHandler::EnumConfigSwitchFunctor precisionTypeSwitch(kPrecisionTypes);
const ConfigHandler::EnumConfigSwitchFunctor constantModeSwitch(kConstantModes);

ConfigSwitchRecord x87Switches[] = {
    {"X87_PRECISION_TYPE", &X87_PRECISION_TYPE, &precisionTypeSwitch,
     CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"X87_FILD_MODE", &X87_FILD_MODE, &ConfigHandler::intConfigSwitch, 0},
    {"X87_80BIT_CONST_TO_DOUBLE_MODE", &X87_80BIT_CONST_TO_DOUBLE_MODE, &constantModeSwitch, 0},
    {nullptr, nullptr, nullptr, 0}};
// Objects in one source file are initialised in the order of their definitions, so both functors
// above exist before this constructor receives records that point at them.
ConfigSwitchGroupRegistration x87Registration(x87EmulationSwitchGroup, x87Switches);

enum ConstantMode : uint32_t { CONSTANT_OFF = 0, CONSTANT_EXACT = 1, CONSTANT_EXPONENT = 2 };

}  // namespace

uint32_t SubjectMachineStateManagerConfig::getInitialFPPrecisionSW() {
    return X87_PRECISION_TYPE & 1;
}

bool SubjectMachineStateManagerConfig::isPrecision64BitPlus() {
    return (X87_PRECISION_TYPE & 2) != 0;
}

// The value is unsigned, so the one comparison also catches a negative number passed in.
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

// Outside the plus mode the answer is false before the constant is even looked at.
bool SubjectMachineStateManagerConfig::isExtendedDoubleRepresentableAsDouble(floatx80 value) {
    if (!isPrecision64BitPlus()) {
        return false;
    }
    switch (X87_80BIT_CONST_TO_DOUBLE_MODE) {
    case CONSTANT_OFF:
        return false;
    case CONSTANT_EXACT: {
        // The round trip must not leave flags behind in the caller's x87 state.
        HiddenFloatFlags hidden;
        // Narrowing to a double and widening again gives the same number only if no bit was lost.
        // 1.5 survives; 0.1 with its 64-bit significand is cut to 53 bits and compares unequal. A
        // NaN never compares equal, so it is refused.
        floatx80 back =
            float64_to_floatx80(floatx80_to_float64(value, float_round_nearest_even));
        return floatx80_eq(back, value) != 0;
    }
    case CONSTANT_EXPONENT: {
        // The mask drops the sign bit, and subtracting the bias may wrap below zero, which the
        // next line allows for.
        uint32_t exponent = uint32_t(value.high & 0x7FFF) - 16383u;
        // One unsigned comparison accepts exponents from -1022 to 1023. For 1.0 the exponent is 0
        // and 1022 passes; for -1023 the sum is -1, masked to 65535, and fails. The significand is
        // not examined, so an accepted constant may still lose low bits as a double.
        return ((exponent + 1022u) & 0xFFFFu) <= 2045u;
    }
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "SubjectMachineStateManagerConfig::isExtendedDoubleRepresentableAsDouble() - Invalid "
            "extended double mode %d\n",
            int(X87_80BIT_CONST_TO_DOUBLE_MODE));
        return false;
    }
}
