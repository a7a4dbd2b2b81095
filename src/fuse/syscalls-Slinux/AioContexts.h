// The subject's asynchronous I/O contexts: each backed by one host context, named by the
// subject address of its mirrored ring, with the host request records made for its iocbs.
// aioLock guards the registry and the maps for one operation at a time; a context in use by a
// call is counted, so that io_destroy in another thread cannot free it under that call.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_AIOCONTEXTS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_AIOCONTEXTS_H

#include "translationDataManager/common/SubjectAddress.h"
#include "utility/pools/LiteMap.h"

#include <stdint.h>

// The host's iocb: the x86 record's offsets and widths, in host byte order.
struct HostIocb {
    uint64_t data;
    uint32_t key;
    uint32_t rwFlags;
    uint16_t opcode;
    int16_t reqprio;
    uint32_t fildes;
    uint64_t buf;
    uint64_t nbytes;
    int64_t offset;
    uint64_t reserved2;
    uint64_t flagsAndResfd;
};
static_assert(sizeof(HostIocb) == 64, "iocb");

struct HostIoEvent {
    uint64_t data;
    uint64_t obj;
    int64_t res;
    int64_t res2;
};
static_assert(sizeof(HostIoEvent) == 32, "io_event");

// A host request record with the subject iocb it stands for.
struct AioRequest {
    HostIocb iocb;
    SubjectAddress subjectIocb;
    AioRequest* next;
};

struct AioContext {
    uint64_t hostContext = 0;
    SubjectAddress ringAddress = 0;
    uint32_t ringSize = 0;
    Lite_Map<AioRequest*> bySubjectIocb{73};
    Lite_Map<SubjectAddress> byHostIocb{73};
    AioRequest* requests = nullptr;  // every record of the context, for its destruction
    uint32_t users = 0;              // the registry's reference and each call's
};

namespace aioContexts {

// Registers a new context (one reference: the registry's).
void add(AioContext* context);
// The registered context named by ring, counted for the caller; null when there is none.
AioContext* acquire(SubjectAddress ring);
// Drops a caller's count; the last one frees the context and its records.
void release(AioContext* context);
// Takes the context out of the registry (its reference is dropped with it); false when it
// was not registered.
bool remove(AioContext* context);

// The record made for a subject iocb, made (and entered in both maps) when absent.
AioRequest* requestFor(AioContext* context, SubjectAddress iocb, bool* made);
AioRequest* findRequest(AioContext* context, SubjectAddress iocb);
// The subject iocb of a host record address; 0 when the record is not the context's.
SubjectAddress subjectIocbOf(AioContext* context, uint64_t hostRecord);
// Forgets and frees a record.
void dropRequest(AioContext* context, AioRequest* request);

}  // namespace aioContexts

#endif
