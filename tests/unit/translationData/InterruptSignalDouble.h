// Test double of the interrupt signal's handler: what partition destruction relies on without a
// whole exception mechanism: the interrupted thread notes the request and gives up its cached
// partition.
#ifndef HELIART_TESTS_TRANSLATIONDATA_INTERRUPTSIGNALDOUBLE_H
#define HELIART_TESTS_TRANSLATIONDATA_INTERRUPTSIGNALDOUBLE_H

// Installs the handler for INTERP_ONLY_SIGNAL (the probed signal) in the whole process.
void installInterruptSignalDouble();

#endif
