#include "targetInterpreter/PPCTargetInterpreter.h"

// STAND-IN: no interpreter of generated code exists yet.
PPCTargetInterpreter* PPCTargetInterpreter::create()
{
    return nullptr;
}
