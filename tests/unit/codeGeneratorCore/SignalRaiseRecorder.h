// Fills the signal-raising call's hooks with recorders for the tests: what was planted, what
// the run-time helper was handed, and a way back out of generated code when it raises.
#ifndef HELIART_TESTS_UNIT_CODEGENERATORCORE_SIGNALRAISERECORDER_H
#define HELIART_TESTS_UNIT_CODEGENERATORCORE_SIGNALRAISERECORDER_H

#include "codeGenerator/Tppc/SignalRaiseServices.h"

#include <csetjmp>

struct SignalRaiseLog {
    uint32_t plantedSites = 0;     // recordFaultSite calls
    TargetAddress lastSite = 0;
    uint32_t rebuilds = 0, copies = 0, raises = 0, resumes = 0;
    SignalRaiseRecord record = {0, 0, 0, 0};
    TargetRegisterImage image = {};
    ThreadContext* thread = nullptr;
};

inline SignalRaiseLog& signalRaiseLog()
{
    static SignalRaiseLog log;
    return log;
}

// Where a raise resumes: the test's own frame, set up by runCatchingRaises.
inline std::jmp_buf& raiseResumePoint()
{
    static std::jmp_buf point;
    return point;
}

inline void installSignalRaiseRecorder()
{
    signalRaiseServices.recordFaultSite = [](TargetAddress site, uint32_t, uint32_t) {
        ++signalRaiseLog().plantedSites;
        signalRaiseLog().lastSite = site;
    };
    signalRaiseServices.rebuildSubjectState = [](ThreadContext*, const TargetRegisterImage* image,
                                                 SubjectExecutionState*) {
        ++signalRaiseLog().rebuilds;
        signalRaiseLog().image = *image;
    };
    signalRaiseServices.copyTargetRegistersToSubjectState = [](ThreadContext* t, const TargetRegisterImage*) {
        ++signalRaiseLog().copies;
        signalRaiseLog().thread = t;
    };
    signalRaiseServices.raiseSubjectSignal = [](ThreadContext*, SignalRaiseRecord* record,
                                                const SubjectExecutionState*) {
        ++signalRaiseLog().raises;
        signalRaiseLog().record = *record;
    };
    signalRaiseServices.resumeRunLoop = [](ThreadContext*, const SubjectExecutionState*) {
        ++signalRaiseLog().resumes;
        std::longjmp(raiseResumePoint(), 1);
    };
}

// Calls fn(args...); a raise in the generated code it runs comes back here.
template <typename Fn, typename... Args>
void runCatchingRaises(Fn fn, Args... args)
{
    if (setjmp(raiseResumePoint()) == 0)
        fn(args...);
}

#endif
