// The catalogue table and its reporters.
#include "errorManager/tamber/ErrorCatalogue.h"

#include "errorManager/tamber/ReportOutputHandlers.h"

#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Turns ErrorTypes.def into a table of text, message handler and action, and again into one
// reporter function per row. Named reporters go straight to vreport with their constant number,
// while numbers known only at run time pass through entryFor first. vreport writes the translated
// text and then runs the action, which may end the process.
struct CatalogueEntry {
    const char* text;
    ReportOutputHandler* handler;
    ReportActionHandler* action;
};

// ErrorTypes.def names handlers and actions by bare words; these macros turn each word into an
// object's address. A new word there needs a macro here.
#define HANDLER_StandardError &stderrOutputHandler
#define HANDLER_WarningLog &warningLogOutputHandler
#define HANDLER_LogWithLocation &logOutputHandler
#define HANDLER_PlainLog &plainLogOutputHandler
#define HANDLER_PrintOnce &printOnceOutputHandler
#define ACTION_Exit &exitActionHandler
#define ACTION_None &nullActionHandler

// Rows are placed by position, so the .def file must list its numbers in order from 0, or an index
// would find another type's row.
const CatalogueEntry catalogue[ERROR_TYPE_COUNT] = {
#define ERROR_TYPE(number, name, handler, action, text) {text, HANDLER_##handler, ACTION_##action},
#include "errorManager/common/ErrorTypes.def"
#undef ERROR_TYPE
};

const CatalogueEntry& entryFor(int type)
{
    // As unsigned, -1 becomes 4294967295, so one comparison also rejects negative numbers.
    if ((unsigned)type >= (unsigned)ERROR_TYPE_COUNT) {
        fprintf(stderr, "Encountered unknown report handler %d\n", type);
        exit(1);
    }
    return catalogue[type];
}

void vreport(int type, const ReportState& state, va_list args)
{
    const CatalogueEntry& entry = catalogue[type];
    // voutput uses up `args`, so the action's copy is taken beforehand.
    va_list forAction;
    va_copy(forAction, args);
    entry.handler->voutput(state, gettext(entry.text), args);
    entry.action->output(state, forAction);
    va_end(forAction);
}

} // namespace

ReportOutputHandler* lookupReportOutputHandler(int type) { return entryFor(type).handler; }
ReportActionHandler* lookupReportActionHandler(int type) { return entryFor(type).action; }
const char* getReportMessageText(int type) { return entryFor(type).text; }

void reportCatalogued(int type, ReportState state, ...)
{
    // Called for its range check alone: vreport indexes the table unchecked.
    entryFor(type);
    va_list args;
    va_start(args, state);
    vreport(type, state, args);
    va_end(args);
}

#define ERROR_TYPE(number, name, handler, action, text) \
    void report##name(ReportState state, ...)    \
    {                                                   \
        va_list args;                                   \
        va_start(args, state);                          \
        vreport(number, state, args);                   \
        va_end(args);                                   \
    }
#include "errorManager/common/ErrorTypes.def"
#undef ERROR_TYPE
