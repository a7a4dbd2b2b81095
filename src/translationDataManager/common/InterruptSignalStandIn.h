// Temporary: the least of the interrupt signal's handler (the precise mechanism's, not built
// yet) that partition destruction needs: the interrupted thread gives up its cached partition
// and asks its run loop for a restart.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_INTERRUPTSIGNALSTANDIN_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_INTERRUPTSIGNALSTANDIN_H

// Installs the handler for INTERP_ONLY_SIGNAL (the probed signal) in the whole process.
void installInterruptSignalStandIn();

#endif
