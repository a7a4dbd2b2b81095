// Reference counting of the shared records, and the descriptor table's copy and destruction.
#include "subjectMachineStateManager/common/SharedRecords.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/FileDescriptorEntry.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

// Counts the holders of shared records, guards the subject's signal actions and copies or tears
// down descriptor tables. A record starts with a count of 1, each further holder retains it, and a
// holder must not touch it after its own release. The count and the signal actions share the
// record's lockWord, while descriptor entries have a lock of their own.
void ReferenceCounted::retain(ThreadContext* t) {
    ManagerSpinLock::lock(&lockWord, t);
    ++referenceCount;
    ManagerSpinLock::unlock(&lockWord, t);
}

void ReferenceCounted::release(ThreadContext* t) {
    ManagerSpinLock::lock(&lockWord, t);
    // The new count is kept in a local because another thread's release may delete the record
    // right after the unlock. The unlock also has to precede the delete, since the lock word lies
    // inside the record.
    int32_t remaining = --referenceCount;
    ManagerSpinLock::unlock(&lockWord, t);
    if (remaining == 0) {
        delete this;
    }
}

// All zero means the default action, no flags and an empty mask for each signal.
SubjectSignalActionTable::SubjectSignalActionTable() { memset(actions, 0, sizeof actions); }

uint32_t SubjectSignalActionTable::handlerOf(int signo, ThreadContext* t) {
    if (signo < 0 || signo >= kSignalCount) {
        return kHandlerDefault;
    }
    ManagerSpinLock::lock(&lockWord, t);
    uint32_t handler = actions[signo].handler;
    ManagerSpinLock::unlock(&lockWord, t);
    return handler;
}

bool SubjectSignalActionTable::childrenAreReaped(ThreadContext* t) {
    ManagerSpinLock::lock(&lockWord, t);
    // Handler and flags are read under one lock hold, so the answer comes from a single state of
    // the record.
    const SubjectSignalAction& child = actions[SIGCHLD];
    const bool reaped = child.handler == kHandlerIgnore || (child.flags & kNoChildWaitFlag) != 0;
    ManagerSpinLock::unlock(&lockWord, t);
    return reaped;
}

void SubjectSignalActionTable::setHandler(int signo, uint32_t handler, ThreadContext* t) {
    if (signo < 0 || signo >= kSignalCount) {
        return;
    }
    ManagerSpinLock::lock(&lockWord, t);
    actions[signo].handler = handler;
    ManagerSpinLock::unlock(&lockWord, t);
}

bool SubjectSignalActionTable::resetIfOneShot(int signo, ThreadContext* t) {
    if (signo < 0 || signo >= kSignalCount) {
        return false;
    }
    ManagerSpinLock::lock(&lockWord, t);
    bool oneShot = (actions[signo].flags & kResetHandFlag) != 0;
    if (oneShot) {
        // The flags stay as they are, so the signal still counts as one-shot at the next call.
        actions[signo].handler = kHandlerDefault;
    }
    ManagerSpinLock::unlock(&lockWord, t);
    return oneShot;
}

// Takes no lock: it runs from the last release, when no other holder is left.
FileDescriptorTable::~FileDescriptorTable() {
    for (uint32_t fd = 0; fd < capacity; ++fd) {
        FileDescriptorEntry* entry = entries[fd];
        if (entry == nullptr) {
            continue;
        }
        entry->release();
    }
    free(entries);
}

FileDescriptorTable* FileDescriptorTable::copyOf(FileDescriptorTable* parent, ThreadContext* t) {
    FileDescriptorTable* copy = new FileDescriptorTable();
    // Held over the whole loop so that an entry cannot be dropped from the parent between being
    // read and being retained. The copy needs no lock, as no other thread knows it yet.
    SpinLock::lock(&parent->entriesLock, t);
    copy->capacity = parent->capacity;
    // An empty parent leaves the copy's entries null, which the destructor's free accepts.
    if (parent->capacity != 0) {
        copy->entries =
            static_cast<FileDescriptorEntry**>(malloc(parent->capacity * sizeof(FileDescriptorEntry*)));
        if (copy->entries == nullptr) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "MemoryPool::addArray:Failed to allocate memory");
        }
        for (uint32_t fd = 0; fd < parent->capacity; ++fd) {
            FileDescriptorEntry* entry = parent->entries[fd];
            copy->entries[fd] = entry;
            if (entry != nullptr) {
                entry->retain();
            }
        }
    }
    SpinLock::unlock(&parent->entriesLock, t);
    return copy;
}
