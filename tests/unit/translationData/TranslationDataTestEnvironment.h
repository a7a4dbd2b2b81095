// Process-wide settings of the translation-data tests: start-up switch values, reports on
// standard error, and a thread manager for the locks taken on behalf of the calling thread.
#ifndef HELIART_TESTS_TRANSLATIONDATA_TRANSLATIONDATATESTENVIRONMENT_H
#define HELIART_TESTS_TRANSLATIONDATA_TRANSLATIONDATATESTENVIRONMENT_H

class ThreadContext;

// The calling thread's context (made on first use).
ThreadContext* testThreadContext();

#endif
