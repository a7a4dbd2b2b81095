// The error catalogue: one reporter per type, and lookups by number.
#ifndef HELIART_ERRORMANAGER_TAMBER_ERRORCATALOGUE_H
#define HELIART_ERRORMANAGER_TAMBER_ERRORCATALOGUE_H

#include "errorManager/common/ErrorType.h"
#include "errorManager/common/ReportHandlers.h"
#include "errorManager/common/ReportState.h"

// report<Name>(state, arguments of the type's text...): writes the text with the type's message
// handler, then runs its action (types whose action is exit do not return).
#define ERROR_TYPE(number, name, handler, action, text) \
    void report##name(ReportState state, ...);
#include "errorManager/common/ErrorTypes.def"
#undef ERROR_TYPE

// A number above 66 writes "Encountered unknown report handler %d\n" and exits with status 1.
ReportOutputHandler* lookupReportOutputHandler(int type);
ReportActionHandler* lookupReportActionHandler(int type);
const char* getReportMessageText(int type);

// Reports a type held at run time, as its named reporter would.
void reportCatalogued(int type, ReportState state, ...);

#endif
