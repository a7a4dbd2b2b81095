// Connects fault analysis to the floors below it that cannot name it: the host signal hook and
// the fault mapper's code-buffer output and its views of IR nodes and code generation.
#ifndef HELIART_TARGETINTERPRETER_FAULTANALYSISHOOKS_H
#define HELIART_TARGETINTERPRETER_FAULTANALYSISHOOKS_H

// Start-up calls it once, before the first signal handler is installed.
void installFaultAnalysisHooks();

#endif
