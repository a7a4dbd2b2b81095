// Asynchronous I/O: every subject context is a host context whose ring of completions is
// mirrored into a ring area of subject memory; the area's address is the subject's context
// identifier. While a process has contexts its memory stays in window 0, where the host finds
// the requests' buffers. Requests are converted to host iocbs (one record per subject iocb
// address) and completions back, with each event's obj naming the subject's iocb.
#include "fuse/syscalls-Slinux/AioContexts.h"
#include "fuse/syscalls-Slinux/AioHost.h"
#include "fuse/syscalls-Slinux/AioRequestBuffers.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <new>
#include <stdlib.h>

namespace aioCalls {

namespace {

// A wait for completions may last: it alone goes through the interruptible wrapper.
uint64_t plainAioHost(ThreadContext* t, bool* isError, uint64_t number, uint64_t a1, uint64_t a2,
                      uint64_t a3, uint64_t a4, uint64_t a5)
{
    // Setup, destroy, submit and cancel go straight to the host; the error flag is set through
    // isError and the value is returned as it came.
    if (number != kHostIoGetevents)
        return rawHostSyscall(isError, number, a1, a2, a3, a4, a5);
    uint64_t result = 0;
    interruptibleHostSyscall5(&result, isError, t, number, a1, a2, a3, a4, a5);
    return result;
}

// The handlers reach the host through this one pointer. It is never null, since setAioHostFunction
// puts plainAioHost back when it is given null.
AioHostFunction currentAioHost = plainAioHost;

}  // namespace

uint64_t aioHost(ThreadContext* t, bool* isError, uint64_t number, uint64_t a1, uint64_t a2,
                 uint64_t a3, uint64_t a4, uint64_t a5)
{
    return currentAioHost(t, isError, number, a1, a2, a3, a4, a5);
}

void setAioHostFunction(AioHostFunction function)
{
    currentAioHost = function != nullptr ? function : plainAioHost;
}

}  // namespace aioCalls

using namespace aioCalls;
using memoryCalls::RegionLockScope;

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kOwnWindowsMode = 3;
constexpr int kSharedPagesGivenUpMode = 4;
// The ring area starts with eight 32-bit words, and event i follows at 32 + 32 * i, so event 2 is
// at offset 96.
constexpr uint32_t kRingHeader = 32;
constexpr uint32_t kEventSize = 32;
constexpr uint32_t kIocbSize = 64;
constexpr int kNoRoom = 5;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// The low word goes first, as the x86 subject lays out 64-bit values: 0x1122334455667788 puts
// 0x55667788 at address and 0x11223344 at address + 4. These are two separate stores, not one
// atomic one.
void store64(SubjectAddress address, uint64_t value)
{
    storeSubjectU32(address, uint32_t(value));
    storeSubjectU32(address + 4, uint32_t(value >> 32));
}
uint64_t load64(SubjectAddress address)
{
    return loadSubjectU32(address) | uint64_t(loadSubjectU32(address + 4)) << 32;
}

// A counted use of a registered context for the length of one call.
class ContextUse {
public:
    // The count is taken here and given back in the destructor, so every return path of a handler
    // releases it. An unknown ring leaves null, which each handler must test through get() before
    // using the context.
    explicit ContextUse(SubjectAddress ring) : context_(aioContexts::acquire(ring)) {}
    ~ContextUse()
    {
        if (context_ != nullptr)
            aioContexts::release(context_);
    }
    // A copy would release the same count twice.
    ContextUse(const ContextUse&) = delete;
    ContextUse& operator=(const ContextUse&) = delete;
    AioContext* get() const { return context_; }

private:
    AioContext* context_;
};

// Every field is loaded again from subject memory, which also undoes the host address that an
// earlier submit left in buf. Afterwards buf is a subject address once more, and
// prepareHostRequest must rewrite it before the record goes to io_submit.
void convertSubjectIocb(HostIocb* host, SubjectAddress iocb)
{
    host->data = load64(iocb);
    host->key = loadSubjectU32(iocb + 8);
    host->rwFlags = loadSubjectU32(iocb + 12);
    host->opcode = loadSubjectU16(iocb + 16);
    // The priority is signed, so the 16 loaded bits are reinterpreted: 0xFFFF becomes -1.
    host->reqprio = int16_t(loadSubjectU16(iocb + 18));
    host->fildes = loadSubjectU32(iocb + 20);
    host->buf = load64(iocb + 24);
    host->nbytes = load64(iocb + 32);
    host->offset = int64_t(load64(iocb + 40));
    host->reserved2 = load64(iocb + 48);
    host->flagsAndResfd = load64(iocb + 56);
}

void convertHostIoEvent(SubjectAddress address, const HostIoEvent& host, AioContext* context)
{
    store64(address, host.data);
    // The host reports the address of its own record, which means nothing to the subject; the
    // context's map turns it back into the subject's iocb address. The record must still be in the
    // map at this point.
    store64(address + 8, aioContexts::subjectIocbOf(context, host.obj));
    store64(address + 16, uint64_t(host.res));
    store64(address + 24, uint64_t(host.res2));
}

// The header words and the pending events of the host ring into the subject's area; slots
// beyond the area are never written, whatever indices the host ring holds.
void syncSubjectAioRing(SubjectAddress ring, uint64_t hostRing, AioContext* context)
{
    // The host's context identifier is the address of its ring in this process. The host changes
    // the ring while it is read, so volatile makes each loop test load words[3] afresh.
    const volatile uint32_t* words = reinterpret_cast<const volatile uint32_t*>(hostRing);
    // The header is taken off first: an area of 4096 bytes gives (4096 - 32) / 32 = 127 slots.
    const uint32_t slots = (context->ringSize - kRingHeader) / kEventSize;
    // The first two words are the subject's own, its identifier and the slot count of its area.
    // Only words 2 to 7 are copied from the host ring.
    storeSubjectU32(ring, ring);
    storeSubjectU32(ring + 4, slots);
    for (uint32_t i = 2; i < 8; ++i)
        storeSubjectU32(ring + 4 * i, words[i]);
    const HostIoEvent* events = reinterpret_cast<const HostIoEvent*>(hostRing + kRingHeader);
    // words[2] is the ring's head and words[3] its tail, so the events between them are the ones
    // not yet taken.
    for (uint32_t index = words[2]; index < words[3] && index < slots; ++index)
        convertHostIoEvent(ring + kRingHeader + kEventSize * index, events[index], context);
}

// The ring area under one holding of the region lock: 0 with its address, or the map code.
int mapRing(ThreadContext* t, uint32_t size, SubjectAddress* ring)
{
    // Held from the search to addArea, so that no other thread that takes this lock can claim the
    // free range in between.
    RegionLockScope lock(t);
    const uint64_t length = memoryCalls::hostPageUp(size);
    uint32_t start = 0;
    if (!RangeMemoryManager::findFreeRange(length, &start))
        return kNoRoom;
    int code = 0;
    const int64_t mapped = Mapper::mapAnonymousRegion(t, start, uint32_t(length), 1, true, false,
                                                      false, false, &code, 0);
    // A failed mapping that gives no code of its own counts as lack of room.
    if (mapped == -1 || code != 0)
        return code != 0 ? code : kNoRoom;
    *ring = SubjectAddress(mapped);
    RangeMemoryManager::addArea(*ring, uint32_t(length), true, true, false, 0, false, nullptr,
                                -1, 0, 0);
    return 0;
}

// The ring area given back: the unmap outcome (0 also when no area holds it).
int unmapRing(ThreadContext* t, const AioContext& context)
{
    RegionLockScope lock(t);
    const SubjectAddress start = SubjectAddress(memoryCalls::hostPageDown(context.ringAddress));
    if (RangeMemoryManager::findArea(start) == nullptr)
        return 0;
    const uint32_t length = uint32_t(memoryCalls::hostPageUp(context.ringSize));
    int error = 0;
    // A failure without an error number becomes -1, so that it is not taken for success.
    if (Mapper::unmapRegion(t, start, length, &error) != 0)
        return error != 0 ? error : -1;
    // The records are cleared only after the unmap succeeded, so they keep describing memory that
    // is still mapped. The end is computed in 64 bits because an area at the top of the subject
    // space ends at 0x100000000, which would wrap to 0.
    RangeMemoryManager::clearRange(start, uint64_t(start) + length);
    return 0;
}

// The host reads and writes a request's buffers while the program runs on, at the addresses it
// was given: those of window 0. Subject memory must stay there, so the mode with a window per
// thread (3) is given up, or never taken, once a context exists. False when it cannot be left.
bool keepSubjectMemoryInWindowZero(ThreadContext* t)
{
    // Called before the mode is tested, so it applies on both return paths.
    disallowSyncSharedPagesMode();
    if (memoryConsistencyMode != kOwnWindowsMode)
        return true;
    return switchMemoryConsistencyMode(t, kSharedPagesGivenUpMode) == 1;
}

}  // namespace

SyscallReturn SyscallHandler::Linux_io_setup(ThreadContext* t, bool* isError)
{
    const uint32_t events = argument(t, 1);
    const uint32_t variable = argument(t, 2);
    // The variable is both read, for its initial value, and written, with the new identifier.
    if (!theFuse->validateSubjectRange(t, variable, 4, true, true))
        return failSyscall(isError, EFAULT);
    // Done before the host context exists, so a refusal here leaves nothing to undo.
    if (!keepSubjectMemoryInWindowZero(t)) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "io_setup: subject memory cannot be brought back into one window; no context made");
        return failSyscall(isError, ENOSYS);
    }
    // The host stores a 64-bit identifier, which would overrun the subject's 32-bit variable, so
    // it gets a local instead. The local starts with the subject's value because Linux refuses
    // io_setup when the variable is not 0.
    uint64_t hostContext = loadSubjectU32(variable);
    const SyscallReturn result = SyscallReturn(aioHost(
        t, isError, kHostIoSetup, events, reinterpret_cast<uint64_t>(&hostContext), 0, 0, 0));
    if (*isError)
        return result;
    AioContext* context = new (std::nothrow) AioContext;
    // Room for the events and 96 bytes more, rounded up to 4096: 100 events need 3296 bytes and
    // get 4096, while 128 need 4192 and get 8192. The 64-bit arithmetic keeps a huge event count
    // from wrapping to a small size.
    const uint64_t size = (uint64_t(events) * kEventSize + 96 + 4095) / 4096 * 4096;
    int code = context == nullptr ? kNoRoom : size > 0xFFFFF000u ? kNoRoom : 0;
    if (code == 0) {
        context->hostContext = hostContext;
        context->ringSize = uint32_t(size);
        code = mapRing(t, context->ringSize, &context->ringAddress);
    }
    // The host context was already made, so it is destroyed again before ENOMEM is returned. Its
    // outcome goes into a separate flag, as the caller's flag belongs to the ENOMEM answer.
    if (code == kNoRoom) {
        delete context;
        bool ignored = false;
        aioHost(t, &ignored, kHostIoDestroy, hostContext, 0, 0, 0, 0);
        return failSyscall(isError, ENOMEM);
    }
    if (code != 0)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Unknown error creating new subject AioContext, error "
                                         "%d.\n",
                                         code);
    // Registered before the identifier is stored, so that a thread which reads the variable can
    // already use the context.
    aioContexts::add(context);
    storeSubjectU32(variable, context->ringAddress);
    syncSubjectAioRing(context->ringAddress, context->hostContext, context);
    return result;
}

SyscallReturn SyscallHandler::Linux_io_destroy(ThreadContext* t, bool* isError)
{
    // This use keeps the context alive past its removal from the registry below, so that context
    // stays valid until the handler returns.
    ContextUse use(argument(t, 1));
    AioContext* context = use.get();
    if (context == nullptr)
        return failSyscall(isError, EINVAL);
    // The host goes first: if it refuses, the ring stays mapped and the context registered, and
    // the subject can still use both.
    const SyscallReturn result =
        SyscallReturn(aioHost(t, isError, kHostIoDestroy, context->hostContext, 0, 0, 0, 0));
    if (*isError)
        return result;
    // A failed unmap is only reported. The host context is gone by now, so the context must leave
    // the registry in any case.
    if (int error = unmapRing(t, *context))
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "Failed to unmap subject context in deallocateSubjectContext, error %d.\n", error);
    // Freed when the last call using it lets go.
    aioContexts::remove(context);
    return result;
}

SyscallReturn SyscallHandler::Linux_io_getevents(ThreadContext* t, bool* isError)
{
    const uint32_t ring = argument(t, 1);
    const int32_t minimum = int32_t(argument(t, 2));
    const int32_t count = int32_t(argument(t, 3));
    const uint32_t events = argument(t, 4);
    const uint32_t timeout = argument(t, 5);
    // In 64 bits: an array longer than the subject space cannot be writable.
    const uint64_t eventBytes = count > 0 ? uint64_t(count) * kEventSize : 0;
    if (count > 0 && (eventBytes > 0xFFFFFFFFu ||
                      !theFuse->validateSubjectRange(t, events, uint32_t(eventBytes), false,
                                                     true)))
        return failSyscall(isError, EFAULT);
    // With no room for events the address itself must still be writable, so a bad pointer answers
    // EFAULT even when the count is negative.
    if (count <= 0 && !theFuse->validateSubjectAddress(t, events, false, true))
        return failSyscall(isError, EFAULT);
    // The timeout must be writable as well, because it is stored back after the wait.
    if (timeout != 0 &&
        !theFuse->validateSubjectRange(t, timeout, timespecBytes(TimeWidth::kOld), true, true))
        return failSyscall(isError, EFAULT);
    if (minimum < 0 || count < 0)
        return failSyscall(isError, EINVAL);
    ContextUse use(ring);
    AioContext* context = use.get();
    if (context == nullptr)
        return failSyscall(isError, EINVAL);
    // At least one element is requested, since calloc may return null for a size of 0 and that
    // would read as lack of memory.
    HostIoEvent* host = static_cast<HostIoEvent*>(calloc(count ? size_t(count) : 1, kEventSize));
    if (host == nullptr)
        return failSyscall(isError, ENOMEM);
    struct timespec limit = {};
    if (timeout != 0)
        loadSubjectTimespec(timeout, TimeWidth::kOld, &limit);
    // The host fills its own array, and the events are converted afterwards: their obj fields hold
    // host record addresses, and the subject's byte order differs from the host's.
    const uint64_t result = aioHost(t, isError, kHostIoGetevents, context->hostContext,
                                    uint64_t(int64_t(minimum)), uint64_t(int64_t(count)),
                                    reinterpret_cast<uint64_t>(host),
                                    timeout != 0 ? reinterpret_cast<uint64_t>(&limit) : 0);
    // On these paths neither the timeout nor the event array of the subject is written. EINTR
    // without a restart goes on, so the timeout is still stored back, but the error flag keeps the
    // events from being converted.
    if (t->restartSyscall || (*isError && result != EINTR)) {
        free(host);
        return SyscallReturn(result);
    }
    if (timeout != 0)
        storeSubjectTimespec(timeout, TimeWidth::kOld, limit);
    if (!*isError && result > 0) {
        // The loop is bounded by count as well as by the result, so it stays within both the host
        // array and the subject range checked above.
        for (uint32_t i = 0; i < uint32_t(result) && i < uint32_t(count); ++i)
            convertHostIoEvent(events + kEventSize * i, host[i], context);
        // The host has taken these events off its ring, so the subject's copy of the header is
        // brought up to date.
        syncSubjectAioRing(context->ringAddress, context->hostContext, context);
    }
    free(host);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::Linux_io_submit(ThreadContext* t, bool* isError)
{
    const uint32_t ring = argument(t, 1);
    const int32_t count = int32_t(argument(t, 2));
    const uint32_t slots = argument(t, 3);
    // The order of the checks decides the error: a negative count or an unknown context answers
    // EINVAL before the pointer array is looked at.
    if (count < 0)
        return failSyscall(isError, EINVAL);
    ContextUse use(ring);
    AioContext* context = use.get();
    if (context == nullptr)
        return failSyscall(isError, EINVAL);
    // Subject pointers take 4 bytes. A count of 0x40000000 would need 0x100000000 bytes, which is
    // 0 in 32 bits, so the size is tested in 64 bits first.
    if (count > 0 && (uint64_t(count) * 4 > 0xFFFFFFFFu ||
                      !theFuse->validateSubjectRange(t, slots, uint32_t(count) * 4u, true, false)))
        return failSyscall(isError, EFAULT);
    // The host takes an array of 8-byte pointers, so the subject's 4-byte ones cannot be passed
    // on. As above, a count of 0 still allocates one element.
    uint64_t* records = static_cast<uint64_t*>(calloc(count ? size_t(count) : 1, 8));
    if (records == nullptr)
        return failSyscall(isError, ENOMEM);
    // The host copies the vectors while it takes the requests.
    aioBuffers::VectorStore vectors;
    // The host is called only after the whole loop, so an error in entry 2 means that entries 0
    // and 1 are not submitted either.
    for (int32_t i = 0; i < count; ++i) {
        const SubjectAddress iocb = loadSubjectU32(slots + 4 * uint32_t(i));
        int error = 0;
        bool made = false;
        AioRequest* request = nullptr;
        if (!theFuse->validateSubjectRange(t, iocb, kIocbSize, true, false))
            error = EFAULT;
        else if ((request = aioContexts::requestFor(context, iocb, &made)) == nullptr)
            error = ENOMEM;
        if (error == 0) {
            // Conversion comes first because the two checks below work on the converted record:
            // the descriptor check reads its fildes, and prepareHostRequest replaces its buf.
            convertSubjectIocb(&request->iocb, iocb);
            // The subject names only descriptors it holds, never the translator's own.
            if (descriptorEntries::typeOf(t, int(request->iocb.fildes)) == -1)
                error = EBADF;
            else
                error = aioBuffers::prepareHostRequest(t, &request->iocb, &vectors);
        }
        if (error != 0) {
            // The pointer array is freed by hand; the vectors go with their store.
            free(records);
            return failSyscall(isError, error);
        }
        // This address comes back as obj in the completion event, so the record belongs to the
        // context and outlives the call, unlike the pointer array.
        records[i] = reinterpret_cast<uint64_t>(&request->iocb);
    }
    const SyscallReturn result =
        SyscallReturn(aioHost(t, isError, kHostIoSubmit, context->hostContext,
                              uint64_t(int64_t(count)), reinterpret_cast<uint64_t>(records), 0, 0));
    free(records);
    // Requests may complete before io_submit returns, so the subject's ring is refreshed here too.
    if (!*isError)
        syncSubjectAioRing(context->ringAddress, context->hostContext, context);
    return result;
}

SyscallReturn SyscallHandler::Linux_io_cancel(ThreadContext* t, bool* isError)
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "io_cancel untested!");
    ContextUse use(argument(t, 1));
    AioContext* context = use.get();
    const uint32_t iocb = argument(t, 2);
    const uint32_t resultAddress = argument(t, 3);
    if (context == nullptr)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, iocb, kIocbSize, true, false) ||
        !theFuse->validateSubjectRange(t, resultAddress, kEventSize, false, true))
        return failSyscall(isError, EFAULT);
    // Only looked up, never made: an iocb without a record in this context was not submitted
    // through it, and there is nothing to cancel.
    AioRequest* request = aioContexts::findRequest(context, iocb);
    if (request == nullptr)
        return failSyscall(isError, EINVAL);
    convertSubjectIocb(&request->iocb, iocb);
    HostIoEvent event = {};
    // The host knows the request by the address it was submitted with, so the record itself is
    // passed and not a fresh copy.
    const SyscallReturn result = SyscallReturn(
        aioHost(t, isError, kHostIoCancel, context->hostContext,
                reinterpret_cast<uint64_t>(&request->iocb), reinterpret_cast<uint64_t>(&event), 0,
                0));
    // After a failure the record is kept, since the request may still complete and its event then
    // needs the mapping.
    if (*isError)
        return result;
    // The event is converted before the record is dropped, because the lookup of its obj needs the
    // map entry that dropRequest removes.
    convertHostIoEvent(resultAddress, event, context);
    aioContexts::dropRequest(context, request);
    return result;
}
