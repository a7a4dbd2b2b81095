// The bases of the catalogue's message handlers and its action handlers.
#ifndef HELIART_ERRORMANAGER_COMMON_REPORTHANDLERS_H
#define HELIART_ERRORMANAGER_COMMON_REPORTHANDLERS_H

#include "errorManager/common/ReportState.h"

#include <stdarg.h>

// Writes one catalogued message somewhere.
class ReportOutputHandler {
public:
    virtual ~ReportOutputHandler() {}
    // Not virtual: it packs the arguments and calls voutput, so a derived class implements voutput
    // alone.
    void output(const ReportState& state, const char* format, ...);
    // The call uses up `args`; a caller that needs the arguments again takes a va_copy first.
    virtual void voutput(const ReportState& state, const char* format, va_list args) = 0;
};

// Drops the message; an action paired with it is run separately.
class NullOutputHandler : public ReportOutputHandler {
public:
    void voutput(const ReportState&, const char*, va_list) override {}
};

// What follows a catalogued message; the reporter's arguments are passed on and ignored.
class ReportActionHandler {
public:
    virtual ~ReportActionHandler() {}
    virtual void output(const ReportState& state, ...) = 0;
};

// Ends the process with status 1, so the reporter does not return.
class ExitActionHandler : public ReportActionHandler {
public:
    void output(const ReportState& state, ...) override;
};

// Lets the reporter return to its caller.
class NullActionHandler : public ReportActionHandler {
public:
    void output(const ReportState&, ...) override {}
};

class AbortActionHandler : public ReportActionHandler {
public:
    void output(const ReportState& state, ...) override;
};

// May return, depending on how SIGINT is handled.
class RaiseActionHandler : public ReportActionHandler {
public:
    void output(const ReportState& state, ...) override;
};

class SegvActionHandler : public ReportActionHandler {
public:
    void output(const ReportState& state, ...) override;
};

// One shared object per class; the catalogue stores bare pointers to such objects, so they must
// exist for as long as reports can be made.
extern ExitActionHandler exitActionHandler;
extern NullActionHandler nullActionHandler;
extern AbortActionHandler abortActionHandler;
extern RaiseActionHandler raiseActionHandler;
extern SegvActionHandler segvActionHandler;
extern NullOutputHandler nullOutputHandler;

#endif
