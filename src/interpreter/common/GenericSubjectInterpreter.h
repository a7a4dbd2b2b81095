// The part of a thread's interpreter that the run loop knows: the decision whether to
// interpret, and the process-wide execution-count cache.
#ifndef HELIART_INTERPRETER_COMMON_GENERICSUBJECTINTERPRETER_H
#define HELIART_INTERPRETER_COMMON_GENERICSUBJECTINTERPRETER_H

#include "interpreter/common/ExecutionCountCache.h"

#include <stdint.h>

class BasicBlock;
class ThreadContext;
struct TargetInterpreterAccessState;

// The 64-bit state word of a subject state.
typedef uint64_t CompatibilityTagSolid;

class GenericSubjectInterpreter {
public:
    explicit GenericSubjectInterpreter(ThreadContext* owner);
    virtual ~GenericSubjectInterpreter() {}
    GenericSubjectInterpreter(const GenericSubjectInterpreter&) = delete;
    GenericSubjectInterpreter& operator=(const GenericSubjectInterpreter&) = delete;

    virtual bool shouldInterpret();
    // Runs subject code from the address until a block is due for translation; returns it.
    virtual BasicBlock* interpretBlock(uint32_t address, uint64_t* blockTag) = 0;

    // The way into subject code at every (re)start of a thread's run loop: interprets or finds
    // the block to translate, and returns the block at which generated code starts.
    static BasicBlock* interpretFirstBlock(ThreadContext* t, uint32_t address,
                                           const CompatibilityTagSolid& stateWord);

    static uint32_t lookupExecutionCount(uint32_t address);
    // The next decision on the address translates: its count becomes the threshold + 2.
    static void forceTranslationNext(uint32_t address);
    static void invalidateExecutionCounts(uint32_t low, uint32_t high);
    static void resetExecutionCounts();
    // Makes the partition of the address the owner's cached partition.
    // False when no partition holds the address (no code is mapped there).
    static bool translateAndInstallBlock(GenericSubjectInterpreter* interpreter, uint32_t address);

    // Before the interpreter of generated code touches subject memory (memory-consistency mode
    // 3 only): the host address of the copy of the page that the thread must use, the access
    // checked against the page tables (accessKind 0 read, 1 write, else unchecked). Refusals
    // abandon the run. *sharedCopy tells whether that copy is the shared window's.
    static uint64_t checkSubjectAccess(TargetInterpreterAccessState* state, int accessKind,
                                       uint64_t hostAddress, uint8_t* sharedCopy,
                                       uint32_t registerIndex);
    // Notes which window register `registerIndex` now reaches, and logs what retranslation
    // needs to know about the access.
    static void noteRegisterRange(TargetInterpreterAccessState* state, uint8_t aid, uint8_t range,
                                  uint32_t registerIndex);

    ThreadContext* owner;
    uint32_t* registerBlock;
    uint32_t status;
    uint32_t pc;
    uint32_t reserved = 0;
};

#endif
