// Reference-counted records that the contexts of one process share.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SHAREDRECORDS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SHAREDRECORDS_H

#include <stddef.h>
#include <stdint.h>

class ThreadContext;
class FileDescriptorEntry;

// The common header: the count changes only under the record's own lock; the last release
// deletes the record.
class ReferenceCounted {
public:
    ReferenceCounted() : lockWord(0), referenceCount(1) {}
    virtual ~ReferenceCounted() {}

    void retain(ThreadContext* t);
    // Deletes the record when this was the last reference.
    void release(ThreadContext* t);

    uint32_t lockWord;        // ManagerSpinLock
    int32_t referenceCount;
};

// One subject sigaction record: the handler word (0 default, 1 ignore, else the handler's
// subject address); the rest belongs to the signal system calls.
struct SubjectSignalAction {
    uint32_t handler;
    uint32_t flags;
    uint32_t restorer;
    uint8_t mask[132];
};
static_assert(sizeof(SubjectSignalAction) == 144, "subject signal-action record");

class SubjectSignalActionTable : public ReferenceCounted {
public:
    static constexpr int kSignalCount = 128;
    static constexpr uint32_t kHandlerDefault = 0;
    static constexpr uint32_t kHandlerIgnore = 1;
    static constexpr uint32_t kResetHandFlag = 0x80000000u;  // SA_RESETHAND
    static constexpr uint32_t kNoChildWaitFlag = 2;           // SA_NOCLDWAIT

    SubjectSignalActionTable();

    // Handler word of `signo` read under the table's lock (0 for a number outside the table).
    uint32_t handlerOf(int signo, ThreadContext* t);
    // SIGCHLD ignored, or with SA_NOCLDWAIT: the kernel reaps the process's children itself as
    // they end, and no wait ever reports their end. Read under the table's lock.
    bool childrenAreReaped(ThreadContext* t);
    void setHandler(int signo, uint32_t handler, ThreadContext* t);
    // A handler installed with SA_RESETHAND goes back to the default action, under the lock;
    // true when it did.
    bool resetIfOneShot(int signo, ThreadContext* t);

    SubjectSignalAction actions[kSignalCount];
};

// The subject's alternate signal stack, as the x86 stack_t.
class SubjectSignalStack : public ReferenceCounted {
public:
    static constexpr uint32_t kDisabled = 2;  // SS_DISABLE

    SubjectSignalStack() : base(0), flags(kDisabled), size(0), reserved{} {}

    uint32_t base;
    uint32_t flags;
    uint32_t size;
    uint8_t reserved[5];
};

// The process's subject descriptors; entries and their kinds belong to the descriptor layer.
class FileDescriptorTable : public ReferenceCounted {
public:
    FileDescriptorTable() : capacity(0), entries(nullptr), entriesLock(0) {}
    // Drops this table's reference to every entry and frees the array.
    ~FileDescriptorTable() override;

    // A new table (count 1) holding the same entries as `parent`, each counted once more.
    static FileDescriptorTable* copyOf(FileDescriptorTable* parent, ThreadContext* t);

    uint32_t capacity;
    FileDescriptorEntry** entries;
    uint32_t entriesLock;  // SpinLock guarding the entries
};

#endif
