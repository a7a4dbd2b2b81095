// The world root and the current root, read without a lock from every thread.
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/SubjectWorldRootRecord.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "utility/SpinLock.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

const SubjectWorldRootRecord emptyRoot = {0, {'\0'}};

std::atomic<const SubjectWorldRootRecord*> roots[2] = {{&emptyRoot}, {&emptyRoot}};

// Every record ever published. Records are never freed, because readers take no lock; a root
// set again reuses its record, so that repeated chroots between the same directories do not
// grow the list.
struct PublishedRoot {
    SubjectWorldRootRecord* record;
    PublishedRoot* next;
};
PublishedRoot* publishedRoots = nullptr;
uint32_t publishedRootsLock = 0;

const SubjectWorldRootRecord* findPublished(const char* text)
{
    for (PublishedRoot* entry = publishedRoots; entry; entry = entry->next) {
        if (strcmp(entry->record->text, text) == 0) {
            return entry->record;
        }
    }
    return nullptr;
}

} // namespace

const SubjectWorldRootRecord* currentRootRecord(BaseFuse::SubjectWorldRootType type)
{
    return roots[type == BaseFuse::WORLD_ROOT ? 0 : 1].load(std::memory_order_acquire);
}

void BaseFuse::setSubjectWorldRoot(const char* path, SubjectWorldRootType type)
{
    size_t length = strlen(path);
    if (length >= kPathBufferSize) {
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
    const SubjectWorldRootRecord* published = findPublished(record->text);
    PublishedRoot* entry = published ? nullptr : (PublishedRoot*)malloc(sizeof(PublishedRoot));
    if (published || !entry) {
        free(record);
    } else {
        entry->record = record;
        entry->next = publishedRoots;
        publishedRoots = entry;
        published = record;
    }
    if (published) {
        roots[type == WORLD_ROOT ? 0 : 1].store(published, std::memory_order_release);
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
    return currentRootRecord(type)->length;
}

bool BaseFuse::isPathInSubjectWorld(const char* hostPath, SubjectWorldRootType type)
{
    const SubjectWorldRootRecord* root = currentRootRecord(type);
    if (root->length == 0) {
        return true;
    }
    if (hostPath[0] == '\0') {
        return false;
    }
    return pathHasComponentPrefix(hostPath, root->text, root->length);
}
