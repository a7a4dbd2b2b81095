// What the signal chains do with a signal whose subject action is SIG_DFL or SIG_IGN. The process
// environment, which knows the x86 kernel's default actions and writes x86 core files, fills the
// hooks when it installs its host handlers.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTDISPOSITIONHOOKS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTDISPOSITIONHOOKS_H

#include "subjectMachineStateManager/common/HandleResponse.h"

struct SubjectDispositionHooks {
    SignalHandlerFunction defaultAction;
    SignalHandlerFunction ignoreAction;
};

// Until the process environment fills them (the chains' own tests): the default action ends
// the process by the signal unless x86 ignores it (SIGCHLD, SIGCONT, SIGURG, SIGWINCH), and an
// ignored signal resumes the thread.
extern SubjectDispositionHooks subjectDispositionHooks;

#endif
