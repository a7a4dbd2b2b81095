// The world root and the current root, read without a lock from every thread.
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/SubjectWorldRootRecord.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "utility/SpinLock.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

const SubjectWorldRootRecord emptyRoot = {0, {'\0'}};

std::atomic<const SubjectWorldRootRecord*> roots[2] = {{&emptyRoot}, {&emptyRoot}};

// Every record not yet freed. A root set again reuses its record (also one retired but not yet
// freed). A record that neither root names any more is retired at the current reader epoch and
// freed two epochs later, when no reader can still hold it.
constexpr uint64_t kInUse = 0;
struct PublishedRoot {
    SubjectWorldRootRecord* record;
    uint64_t retiredAt; // kInUse while a root names it
    PublishedRoot* next;
};
PublishedRoot* publishedRoots = nullptr;
size_t publishedCount = 0;
uint32_t publishedRootsLock = 0;

// A fork copies the records: no other thread may be changing them then.
const bool rootsLockHeldAcrossFork =
    (setForkLeafLock(kForkLeafSubjectRoots,
                     [](ThreadContext*) { SimpleSpinLock::lock(&publishedRootsLock); },
                     [](ThreadContext*) { SimpleSpinLock::unlock(&publishedRootsLock); }),
     true);

PublishedRoot* findPublished(const char* text)
{
    for (PublishedRoot* entry = publishedRoots; entry; entry = entry->next) {
        if (strcmp(entry->record->text, text) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// Under the lock, after a root was stored: retires what no root names, frees what has been
// retired long enough.
void retireAndFree()
{
    const SubjectWorldRootRecord* world = roots[0].load(std::memory_order_acquire);
    const SubjectWorldRootRecord* current = roots[1].load(std::memory_order_acquire);
    uint64_t epoch = RootReadGuard::advanceEpoch();
    PublishedRoot** link = &publishedRoots;
    while (PublishedRoot* entry = *link) {
        bool named = entry->record == world || entry->record == current;
        if (named) {
            entry->retiredAt = kInUse;
        } else if (entry->retiredAt == kInUse) {
            entry->retiredAt = epoch;
        } else if (entry->retiredAt + 2 <= epoch) {
            *link = entry->next;
            free(entry->record);
            free(entry);
            publishedCount--;
            continue;
        }
        link = &entry->next;
    }
}

} // namespace

size_t rootRecordsHeld()
{
    SimpleSpinLock::lock(&publishedRootsLock);
    size_t count = publishedCount;
    SimpleSpinLock::unlock(&publishedRootsLock);
    return count;
}

const SubjectWorldRootRecord* currentRootRecord(BaseFuse::SubjectWorldRootType type)
{
    return roots[type == BaseFuse::WORLD_ROOT ? 0 : 1].load(std::memory_order_acquire);
}

void BaseFuse::setSubjectWorldRoot(const char* path, SubjectWorldRootType type)
{
    size_t length = strlen(path);
    // The world root is a host path the host must take; a chroot lies below it.
    if (length >= (type == WORLD_ROOT ? kSubjectPathMax : kPathBufferSize)) {
        ReportState state = HELIART_REPORT_STATE();
        reportWorldRootTooLong(state);
    }
    SubjectWorldRootRecord* record =
        (SubjectWorldRootRecord*)malloc(sizeof(SubjectWorldRootRecord) + length);
    if (!record) {
        ReportState state = HELIART_REPORT_STATE();
        reportAllocationFailure(state);
    }
    memcpy(record->text, path, length + 1);
    size_t out = collapseSlashRuns(record->text);
    if (out > 0 && record->text[out - 1] == '/') {
        out--;
    }
    record->text[out] = '\0';
    record->length = out;
    SimpleSpinLock::lock(&publishedRootsLock);
    PublishedRoot* entry = findPublished(record->text);
    const SubjectWorldRootRecord* published = nullptr;
    if (entry) {
        free(record);
        published = entry->record;
    } else if ((entry = (PublishedRoot*)malloc(sizeof(PublishedRoot))) != nullptr) {
        entry->record = record;
        entry->retiredAt = kInUse;
        entry->next = publishedRoots;
        publishedRoots = entry;
        publishedCount++;
        published = record;
    } else {
        free(record);
    }
    if (published) {
        roots[type == WORLD_ROOT ? 0 : 1].store(published, std::memory_order_release);
        retireAndFree();
    }
    SimpleSpinLock::unlock(&publishedRootsLock);
    if (!published) {
        ReportState state = HELIART_REPORT_STATE();
        reportAllocationFailure(state);
    }
}

const char* BaseFuse::getSubjectWorldRoot(SubjectWorldRootType type)
{
    return currentRootRecord(type)->text;
}

size_t BaseFuse::getSubjectWorldRootLength(SubjectWorldRootType type)
{
    RootReadGuard guard;
    return currentRootRecord(type)->length;
}

bool BaseFuse::isPathInSubjectWorld(const char* hostPath, SubjectWorldRootType type)
{
    RootReadGuard guard;
    const SubjectWorldRootRecord* root = currentRootRecord(type);
    if (root->length == 0) {
        return true;
    }
    if (hostPath[0] == '\0') {
        return false;
    }
    return pathHasComponentPrefix(hostPath, root->text, root->length);
}
