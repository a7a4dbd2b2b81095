// The part of a thread's interpreter that the run loop knows: the decision whether to
// interpret, and the process-wide execution-count cache.
#ifndef HELIART_INTERPRETER_COMMON_GENERICSUBJECTINTERPRETER_H
#define HELIART_INTERPRETER_COMMON_GENERICSUBJECTINTERPRETER_H

#include "interpreter/common/ExecutionCountCache.h"

#include <stdint.h>

class ThreadContext;

class GenericSubjectInterpreter {
public:
    explicit GenericSubjectInterpreter(ThreadContext* owner);
    virtual ~GenericSubjectInterpreter() {}
    GenericSubjectInterpreter(const GenericSubjectInterpreter&) = delete;
    GenericSubjectInterpreter& operator=(const GenericSubjectInterpreter&) = delete;

    virtual bool shouldInterpret();

    static uint32_t lookupExecutionCount(uint32_t address);
    // The next decision on the address translates: its count becomes the threshold + 2.
    static void forceTranslationNext(uint32_t address);
    static void invalidateExecutionCounts(uint32_t low, uint32_t high);
    static void resetExecutionCounts();
    // Makes the partition of the address the owner's cached partition.
    static void translateAndInstallBlock(GenericSubjectInterpreter* interpreter, uint32_t address);

    ThreadContext* owner;
    uint32_t* registerBlock;
    uint32_t status;
    uint32_t pc;
    uint32_t reserved = 0;
};

#endif
