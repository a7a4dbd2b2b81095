// The x87 precision switches and the questions derived from them.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTMACHINESTATEMANAGERCONFIG_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTMACHINESTATEMANAGERCONFIG_H

#include "softfloat/softfloat.h"

#include <stdint.h>

// "64BIT" 0, "80BIT" 1, "64BIT_PLUS" 2.
extern uint32_t X87_PRECISION_TYPE;
extern uint32_t X87_FILD_MODE;
// "OFF" 0, "EXACT" 1, "EXPONENT" 2.
extern uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE;

class SubjectMachineStateManagerConfig {
public:
    // 0 double precision, 1 80-bit; any other value of the switch bit is impossible, but every
    // reader checks with checkInitialFPPrecisionSW.
    static uint32_t getInitialFPPrecisionSW();
    static bool isPrecision64BitPlus();
    // Ends the process for a precision value other than 0 or 1.
    static uint32_t checkInitialFPPrecisionSW(uint32_t value);
    // The state-word bit 7 of the initial precision.
    static uint64_t initialPrecisionStateBits();
    // Whether an 80-bit constant may be carried as a double (64-bit-plus mode only).
    static bool isExtendedDoubleRepresentableAsDouble(floatx80 value);
};

#endif
