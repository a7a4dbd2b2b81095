// The translator's command line: a launch with options, the program and its arguments, or the
// hand-over form of a program started through execve or with its executable already open.
#ifndef HELIART_RUNLOOP_COMMANDLINE_H
#define HELIART_RUNLOOP_COMMANDLINE_H

// Fills the start-up settings of the configuration and builds the subject's argument vector;
// ends the process for a usage error, -b and -c.
void parseTranslatorCommandLine(int argc, char** argv, char** envp);

// "[heliart][Error: 0014] ..." on standard error, status 1; nothing is logged.
[[noreturn]] void printUsageErrorAndExit();

#endif
