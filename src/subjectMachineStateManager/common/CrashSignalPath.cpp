/*
 * Gives each installed hook its turn, the subject's fault death first; one that returns passes
 * control on to the message and the default action.
 */
#include "subjectMachineStateManager/common/CrashSignalPath.h"

#include "subjectMachineStateManager/common/SubjectFaultDeath.h"
#include "utility/Utility.h"

#include <stdio.h>
#include <unistd.h>

CrashSignalPathFunction crashSignalPath = nullptr;

void catchFatalHostSignal(int hostSignal, siginfo_t* info, ExceptionState* state)
{
    if (subjectFaultDeath != nullptr && info != nullptr)
        subjectFaultDeath(hostSignal, info, state);
    if (crashSignalPath != nullptr)
        crashSignalPath(hostSignal, info, state);
    char text[64];
    // At most 40 characters and 11 for the number, so the length stays within the buffer.
    const int length = snprintf(text, sizeof text, "[Error: 0001] Process received signal %d.\n",
                                hostSignal);
    if (write(2, text, size_t(length)) < 0) {
        // Nothing more can be said.
    }
    Utility::raiseWithDefaultAction(hostSignal);
    // Keeps the noreturn promise should the raise come back.
    _exit(1);
}
