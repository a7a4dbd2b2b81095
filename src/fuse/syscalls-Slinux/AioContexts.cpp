/*
 * Keeps the AIO contexts findable by ring address and counts their users, so that one thread can
 * remove a context while another still works with it. The registry holds one reference from add to
 * remove, and each successful acquire needs its own release; the last release frees the context
 * with its requests. One spin lock guards the registry, the counts and every context's request
 * list and maps.
 */
#include "fuse/syscalls-Slinux/AioContexts.h"

#include "subjectMachineStateManager/common/ForkLocking.h"
#include "utility/SpinLock.h"

#include <new>
#include <stdlib.h>

namespace {

uint32_t aioLock = 0;

// A fork copies the registry: no other thread may be changing it then.
const bool aioLockHeldAcrossFork =
    (setForkLeafLock(kForkLeafAioContexts, [](ThreadContext*) { SimpleSpinLock::lock(&aioLock); },
                     [](ThreadContext*) { SimpleSpinLock::unlock(&aioLock); }),
     true);

Lite_Map<AioContext*>& registry()
{
    static Lite_Map<AioContext*> contexts(73);
    return contexts;
}

class AioLockScope {
public:
    AioLockScope() { SimpleSpinLock::lock(&aioLock); }
    ~AioLockScope() { SimpleSpinLock::unlock(&aioLock); }
    AioLockScope(const AioLockScope&) = delete;
    AioLockScope& operator=(const AioLockScope&) = delete;
};

// Runs without the lock: the count reaches zero after the registry's reference is gone, so no
// lookup can still find the context.
void destroy(AioContext* context)
{
    for (AioRequest* request = context->requests; request != nullptr;) {
        AioRequest* next = request->next;
        free(request);
        request = next;
    }
    delete context;
}

}  // namespace

namespace aioContexts {

void add(AioContext* context)
{
    AioLockScope lock;
    context->users = 1;
    registry().insert(context->ringAddress, context);
}

AioContext* acquire(SubjectAddress ring)
{
    AioLockScope lock;
    Lite_Map<AioContext*>::Node* node = registry().find(ring);
    if (node == nullptr || node->value == nullptr)
        return nullptr;
    ++node->value->users;
    return node->value;
}

void release(AioContext* context)
{
    bool last = false;
    {
        AioLockScope lock;
        // Decided under the lock, acted on outside it. With add, acquire, remove and release the
        // count goes 1, 2, 1, 0, and the final release destroys.
        last = --context->users == 0;
    }
    if (last)
        destroy(context);
}

// True for the one caller that took the context out of the registry; a second remove finds no
// matching entry and leaves the count alone. The caller needs a reference of its own, since the
// context is read here before anything is known about it.
bool remove(AioContext* context)
{
    bool removed = false;
    {
        AioLockScope lock;
        Lite_Map<AioContext*>::Node* node = registry().find(context->ringAddress);
        if (node != nullptr && node->value == context) {
            while (registry().deleteFirst(context->ringAddress)) {
            }
            removed = true;
        }
    }
    if (removed)
        release(context);
    return removed;
}

// Allocates before taking the lock, then looks again under it. The loser of a race frees its own
// record and gets the winner's, with *made false; null means the allocation failed.
AioRequest* requestFor(AioContext* context, SubjectAddress iocb, bool* made)
{
    *made = false;
    if (AioRequest* known = findRequest(context, iocb))
        return known;
    AioRequest* request = static_cast<AioRequest*>(calloc(1, sizeof(AioRequest)));
    if (request == nullptr)
        return nullptr;
    request->subjectIocb = iocb;
    AioRequest* existing = nullptr;
    {
        AioLockScope lock;
        // Another thread may have made it meanwhile.
        Lite_Map<AioRequest*>::Node* node = context->bySubjectIocb.find(iocb);
        if (node != nullptr) {
            existing = node->value;
        } else {
            request->next = context->requests;
            context->requests = request;
            context->bySubjectIocb.insert(iocb, request);
            // Keyed by the address of the iocb inside the record, so a record must stay where it
            // was allocated while it is listed.
            context->byHostIocb.insert(reinterpret_cast<uint64_t>(&request->iocb), iocb);
        }
    }
    if (existing != nullptr) {
        free(request);
        return existing;
    }
    *made = true;
    return request;
}

AioRequest* findRequest(AioContext* context, SubjectAddress iocb)
{
    AioLockScope lock;
    Lite_Map<AioRequest*>::Node* node = context->bySubjectIocb.find(iocb);
    return node != nullptr ? node->value : nullptr;
}

SubjectAddress subjectIocbOf(AioContext* context, uint64_t hostRecord)
{
    AioLockScope lock;
    Lite_Map<SubjectAddress>::Node* node = context->byHostIocb.find(hostRecord);
    return node != nullptr ? node->value : 0;
}

// Takes the record out of both maps and the list in one locked step before freeing it, so later
// lookups cannot return it. A pointer obtained earlier is dead afterwards.
void dropRequest(AioContext* context, AioRequest* request)
{
    {
        AioLockScope lock;
        context->byHostIocb.deleteFirst(reinterpret_cast<uint64_t>(&request->iocb));
        context->bySubjectIocb.deleteFirst(request->subjectIocb);
        // Walks the links rather than the records, so removing the head needs no case of its own.
        for (AioRequest** link = &context->requests; *link != nullptr; link = &(*link)->next) {
            if (*link == request) {
                *link = request->next;
                break;
            }
        }
    }
    free(request);
}

}  // namespace aioContexts
