// The interpreter of generated PowerPC code. STAND-IN: only its creation is declared here, and
// it makes none yet; the signal path then defers what it would have stepped to a precise point.
#ifndef HELIART_TARGETINTERPRETER_PPCTARGETINTERPRETER_H
#define HELIART_TARGETINTERPRETER_PPCTARGETINTERPRETER_H

#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"

class PPCTargetInterpreter : public TargetInterpreter {
public:
    static PPCTargetInterpreter* create();
};

#endif
