// The interface of the interpreter of generated PowerPC code: the signal path steps an
// interrupted thread with it, one instruction at a time, until the exact x86 state can be
// rebuilt. The implementation lives with fault analysis; this floor only names the interface.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_TARGETINTERPRETER_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_TARGETINTERPRETER_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

class MemoryPool;
class ThreadContext;

// One access that the interpreter saw: the host address of the instruction and its kind (1 a
// shared-window or reservation access, 2 a private window, 3 a re-pointed index register).
struct TargetAccessRecord {
    uint64_t address;
    uint32_t kind;
    TargetAccessRecord* next;
};

// Owned by the caller; records are appended at the tail.
struct TargetAccessRecordList {
    MemoryPool* pool;
    TargetAccessRecord* first;
    TargetAccessRecord* last;
};

// What the subject access check reads and keeps of an interpreter's run: the interpreted
// thread, the window last used through each general register (range << 32, low word 0), the
// generated instruction being interpreted, and how a refused access abandons the run (status 2
// not mapped for the thread, 3 not permitted, then a long jump with 1).
struct TargetInterpreterAccessState {
    ThreadContext* thread;
    uint64_t rangeWords[32];
    uint64_t instructionAddress;
    uint32_t status;
    sigjmp_buf* abandon;
    TargetAccessRecordList* accessLog;  // null: nothing is logged
};

// Room for an interpreter made in the caller's storage (see PreciseMechanismServices).
constexpr size_t kTargetInterpreterStorageSize = 2048;

class TargetInterpreter {
public:
    virtual ~TargetInterpreter() {}
    // Exactly one instruction at the context's NIP, or a stop before it.
    virtual void step(ThreadContext* thread, ExceptionState* context) = 0;
    virtual void run(ThreadContext* thread, ExceptionState* context) = 0;
    // 0 while interpretation may go on; once it stopped, 1 a reservation, 2 or 3 a subject page
    // the thread may not touch, 4 a word it does not run (an unknown word, a system call).
    virtual uint32_t getStopType() { return 0; }
    virtual void setRecordList(TargetAccessRecordList* list) = 0;
};

#endif
