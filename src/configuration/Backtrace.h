// Backtraces of the translator's own stack: a text for standard error, and one for the log
// that survives faults in the unwinder.
#ifndef HELIART_CONFIGURATION_BACKTRACE_H
#define HELIART_CONFIGURATION_BACKTRACE_H

#include <stddef.h>

constexpr int kBacktraceMaxFrames = 50;
constexpr size_t kBacktraceTextSize = 2048;

// Writes the backtrace text (at most 50 frames) into `buffer` of `size` bytes; the text is
// always terminated and cut at whole lines where it does not fit.
void formatBacktrace(char* buffer, size_t size, int maxFrames);
// Formats into a 2,048-byte buffer and writes it to standard error.
void printBacktrace(int maxFrames);
// Writes the target stack backtrace (at most 32 frames) into the log.
void printTargetStackBacktrace();

#endif
