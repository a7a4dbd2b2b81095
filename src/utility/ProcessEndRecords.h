// The records a translator process leaves when it ends (block counts, statistics): the normal
// exit writes them, and so does a process that is about to die of a signal, which never reaches
// that exit. The run loop's floor installs the writer at start-up.
#ifndef HELIART_UTILITY_PROCESSENDRECORDS_H
#define HELIART_UTILITY_PROCESSENDRECORDS_H

// Null until start-up installs it.
extern void (*processEndRecordsWriter)();

// Runs the writer at most once per process; later calls do nothing.
void writeProcessEndRecords();

// True for the signals whose default action ends the process (terminate or core).
bool defaultActionEndsProcess(int signo);

#endif
