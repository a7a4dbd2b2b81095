// The packet filter's options: tables fetched from the host and converted once, kept with the
// descriptor's entry for the next read, replaced in the host's layout. The host calls are made
// outside the descriptor table's lock; only the cache is swapped under it.
#include "fuse/syscalls-Slinux/SocketNetfilterOptions.h"

#include "fuse/syscalls-Slinux/NetfilterTables.h"
#include "fuse/syscalls-Slinux/NetfilterRecords.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

using namespace netfilter;

// hostGet and hostSet both call through this pointer, so redirecting it redirects every host
// option call made here.
NetfilterHostCall netfilterHostCall = SocketFileDescriptor::hostCall;

namespace {

constexpr uint32_t kGetInfo = 64;          // IPT_SO_GET_INFO and IPT_SO_SET_REPLACE
constexpr uint32_t kGetEntries = 65;       // IPT_SO_GET_ENTRIES and IPT_SO_SET_ADD_COUNTERS
constexpr uint32_t kTableName = 32;
// Counter pairs a replacement may carry: far beyond any rule set, short of overflowing sizes.
constexpr uint32_t kMostCounters = 1u << 24;

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The length goes by address because the host both reads the buffer's size from it and writes the
// answer's size to it. Level 0 is IPPROTO_IP.
int64_t hostGet(bool* isError, uint32_t fd, uint32_t option, void* value, uint32_t* length)
{
    const uint64_t block[6] = {fd, 0, option, word(value), word(length), 0};
    return netfilterHostCall(isError, SocketFileDescriptor::kGetsockopt, block);
}

// Unlike hostGet, the length is passed by value.
int64_t hostSet(bool* isError, uint32_t fd, uint32_t option, const void* value, uint32_t length)
{
    const uint64_t block[6] = {fd, 0, option, word(value), length, 0};
    return netfilterHostCall(isError, SocketFileDescriptor::kSetsockopt, block);
}

// An option of the packet-filter range without a conversion: as a kernel without it.
int64_t unimplementedOption(bool* isError, const char* where, uint32_t option)
{
    return failWith(isError, refuseUnserved(ENOPROTOOPT, "%s option %u", where, option));
}

// The converted tables of one table name: the 84-byte info, then the subject's entries.
struct Tables {
    // Heap memory owned by whoever holds the struct and released with free; copying the struct
    // does not copy the block.
    uint8_t* bytes;
    uint32_t size;
    // All 32 bytes take part in cache comparisons, including those after the terminator.
    char name[kTableName];
};

// The descriptor's entry, with the table's lock held while `use` runs.
template <typename Use>
void withEntry(ThreadContext* context, uint32_t fd, Use use)
{
    FileDescriptorTable* table = context->descriptorTable;
    if (table == nullptr)
        return;
    // This is a spin lock, so `use` has to stay short and must not make host calls or call
    // withEntry again.
    SpinLock::lock(&table->entriesLock, context);
    // Without an entry `use` is silently skipped. Callers therefore set their failure result
    // beforehand, as copyCache does with found, or clean up whatever was left unused, as
    // storeCache does.
    if (fd < table->capacity && table->entries[fd] != nullptr)
        use(table->entries[fd]);
    SpinLock::unlock(&table->entriesLock, context);
}

// The cache lives in the entry's two cached blocks: the tables, and the name they belong to.
void discardCache(ThreadContext* context, uint32_t fd)
{
    withEntry(context, fd, [](FileDescriptorEntry* entry) {
        for (CachedFileContent& block : entry->cached) {
            free(block.bytes);
            // Resetting the block after the free makes the next copyCache miss and keeps a second
            // discard from freeing it twice.
            block = CachedFileContent{nullptr, 0};
        }
    });
}

// A copy of the cached tables of `name`; false when there are none.
bool copyCache(ThreadContext* context, uint32_t fd, const char* name, Tables* out)
{
    bool found = false;
    withEntry(context, fd, [&](FileDescriptorEntry* entry) {
        const CachedFileContent& tables = entry->cached[0];
        const CachedFileContent& owner = entry->cached[1];
        // The owner's size is tested before memcmp so that the comparison stays inside the block.
        if (tables.bytes == nullptr || owner.size != kTableName ||
            memcmp(owner.bytes, name, kTableName) != 0)
            return;
        // The copy is made under the lock because another thread may swap or free the cached block
        // as soon as the lock is released.
        out->bytes = static_cast<uint8_t*>(malloc(tables.size));
        // Running out of memory here looks like a miss, and the caller goes on to fetch from the
        // host.
        if (out->bytes == nullptr)
            return;
        memcpy(out->bytes, tables.bytes, tables.size);
        out->size = uint32_t(tables.size);
        found = true;
    });
    return found;
}

void storeCache(ThreadContext* context, uint32_t fd, const Tables& tables)
{
    // Both blocks are allocated before the lock is taken, which keeps malloc out of the locked
    // section.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(tables.size));
    uint8_t* name = static_cast<uint8_t*>(malloc(kTableName));
    // Caching is optional: without memory the old cache stays as it was and the caller still
    // answers from its own tables.
    if (bytes == nullptr || name == nullptr) {
        free(bytes);
        free(name);
        return;
    }
    memcpy(bytes, tables.bytes, tables.size);
    memcpy(name, tables.name, kTableName);
    withEntry(context, fd, [&](FileDescriptorEntry* entry) {
        // After the swap the locals hold the old blocks, which are freed once the lock is
        // released. If the descriptor has no entry, the locals still hold the new blocks and the
        // same two frees release those instead.
        std::swap(entry->cached[0].bytes, bytes);
        std::swap(entry->cached[1].bytes, name);
        entry->cached[0].size = tables.size;
        entry->cached[1].size = kTableName;
    });
    free(bytes);
    free(name);
}

// The host's info and entries of the table, converted; 0 or an errno.
int64_t fetch(bool* isError, uint32_t fd, Tables* out)
{
    CommonIPTGetInfo hostInfo = {};
    // The request carries the table's name in the first 32 bytes of the buffer that the answer
    // then fills.
    memcpy(hostInfo.bytes, out->name, kTableName);
    uint32_t length = kInfoSize;
    int64_t result = hostGet(isError, fd, kGetInfo, hostInfo.bytes, &length);
    if (*isError)
        return result;
    // The last word of the 84-byte info is the size of the entries in the host's layout, which
    // sizes both buffers below.
    const uint32_t hostSize = load32(hostInfo.bytes + 80, false);
    // The 1 GiB bound keeps the sums with the head sizes below within 32 bits.
    if (hostSize > (1u << 30))
        return failWith(isError, ENOMEM);
    TargetIPTGetEntries hostEntries = {
        static_cast<uint8_t*>(calloc(kHostEntriesHead + hostSize, 1)),
        kHostEntriesHead + hostSize};
    // From here on the caller owns out->bytes, also when fetch fails, and has to free it.
    out->bytes = static_cast<uint8_t*>(calloc(kInfoSize + kHostEntriesHead + hostSize, 1));
    if (hostEntries.bytes == nullptr || out->bytes == nullptr) {
        free(hostEntries.bytes);
        return failWith(isError, ENOMEM);
    }
    memcpy(hostEntries.bytes, out->name, kTableName);
    // The entries request repeats the size the info reported, right after the name.
    store32(hostEntries.bytes + 32, hostSize, false);
    length = hostEntries.size;
    result = hostGet(isError, fd, kGetEntries, hostEntries.bytes, &length);
    if (!*isError) {
        CommonIPTGetInfo* info = reinterpret_cast<CommonIPTGetInfo*>(out->bytes);
        SubjectIPTGetEntries entries = {out->bytes + kInfoSize, hostEntries.size};
        if (!superMangleAllNetfilterInformation(info, &hostInfo, &entries, &hostEntries))
            result = failWith(isError, EINVAL);
        // Taken from entries.size after the conversion, which receives the struct by pointer and
        // can set a size other than the host's.
        out->size = kInfoSize + entries.size;
    }
    free(hostEntries.bytes);
    return result;
}

} // namespace

int64_t doNetfilterGetsockopt(ThreadContext* context, bool* isError, uint32_t fd, uint32_t,
                              uint32_t option, uint32_t value, uint32_t lengthPointer)
{
    if (option != kGetInfo && option != kGetEntries)
        return unimplementedOption(isError, "packet-filter getsockopt", option);
    // The value buffer is checked just for the name at this point; the full range is checked once
    // the answer's size is known. The length word needs write access because it is stored back at
    // the end.
    if (!theFuse->validateSubjectRange(context, lengthPointer, 4, true, true) ||
        !theFuse->validateSubjectRange(context, value, kTableName, true, false))
        return failWith(isError, EFAULT);
    const uint32_t length = loadSubjectU32(lengthPointer);
    Tables tables = {nullptr, 0, {}};
    copySubjectToTarget(value, tables.name, kTableName);
    // An info request starts from a fresh fetch, and the entries request that usually follows is
    // served from the same snapshot, so the size reported first matches the entries read next.
    if (option == kGetInfo)
        discardCache(context, fd);
    // A miss is normal for an entries request too, for example after a replacement dropped the
    // cache; it then fetches for itself.
    if (!copyCache(context, fd, tables.name, &tables)) {
        int64_t result = fetch(isError, fd, &tables);
        if (*isError) {
            free(tables.bytes);
            return result;
        }
        // The cache gets its own copy; tables.bytes still belongs to this call and is freed at its
        // end.
        storeCache(context, fd, tables);
    }
    // The whole answer or nothing: a buffer too short for it is refused, never overrun.
    const uint32_t wanted = option == kGetInfo ? kInfoSize : tables.size - kInfoSize;
    // Info demands exactly its own size, while entries accept a larger buffer. With tables.size
    // 1084 the entries take 1000 bytes: a length of 1200 passes and 999 gives EINVAL.
    const bool fits = option == kGetInfo ? length == kInfoSize : length >= wanted;
    int64_t result = 0;
    if (!fits)
        result = failWith(isError, EINVAL);
    else if (!theFuse->validateSubjectRange(context, value, wanted, true, true))
        result = failWith(isError, EFAULT);
    else
        copyTargetToSubject(tables.bytes + (option == kGetInfo ? 0 : kInfoSize), value, wanted);
    storeSubjectU32(lengthPointer, length);
    free(tables.bytes);
    return result;
}

namespace {

// IPT_SO_SET_REPLACE: the table in the host's layout; the old counters come back to the
// subject's counters array as the kernel hands them to its callers.
int64_t replaceTable(ThreadContext* context, bool* isError, uint32_t fd, uint32_t value)
{
    // The fixed head is checked first because the sizes needed to check the rest are read from it.
    if (!theFuse->validateSubjectRange(context, value, kSubjectReplaceHead, true, false))
        return failWith(isError, EFAULT);
    const uint32_t size = loadSubjectU32(value + 40);
    const uint32_t counters = loadSubjectU32(value + 84);
    // This array must be writable as well as readable, and is checked before the host call so that
    // the old counters can be stored once the table has been replaced.
    const SubjectAddress counterArray = loadSubjectU32(value + kCountersOffset);
    // These bounds keep the 32-bit sizes below from wrapping: 2^24 pairs of 16 bytes come to 2^28
    // bytes.
    if (size > (1u << 30) || counters > kMostCounters)
        return failWith(isError, ENOMEM);
    // No counters: no array to check (the host judges the count).
    if (!theFuse->validateSubjectRange(context, value, kSubjectReplaceHead + size, true, false) ||
        (counters != 0 && !theFuse->validateSubjectRange(context, counterArray,
                                                         counters * kCounterPairSize, true,
                                                         true)))
        return failWith(isError, EFAULT);
    SubjectIPTReplace subject = {
        static_cast<uint8_t*>(malloc(kSubjectReplaceHead + size)), kSubjectReplaceHead + size};
    // Allocating at least one pair means that a null result signals lack of memory even when the
    // count is 0.
    uint8_t* hostCounters = static_cast<uint8_t*>(calloc(counters ? counters : 1,
                                                         kCounterPairSize));
    if (subject.bytes == nullptr || hostCounters == nullptr) {
        free(subject.bytes);
        free(hostCounters);
        return failWith(isError, ENOMEM);
    }
    copySubjectToTarget(value, subject.bytes, subject.size);
    for (uint32_t i = 0; i < counters * 2; ++i) {
        // A counter is two subject words, low word first: 5 followed by 1 gives 0x100000005. A
        // pair holds two counters, hence counters * 2 rounds.
        uint64_t count = uint64_t(loadSubjectU32(counterArray + 8 * i)) |
                         (uint64_t(loadSubjectU32(counterArray + 8 * i + 4)) << 32);
        memcpy(hostCounters + 8 * i, &count, 8);
    }
    const uint32_t hostSize = hostReplaceSize(&subject);
    // A hostSize of 0 means the subject's table was not accepted. One byte is allocated even then,
    // and the test below turns that case into EINVAL and a failed allocation of a real size into
    // ENOMEM.
    TargetIPTReplace host = {static_cast<uint8_t*>(calloc(hostSize ? hostSize : 1, 1)),
                             hostSize};
    int64_t result = 0;
    if (hostSize == 0 || host.bytes == nullptr || !getIPTReplace(&host, &subject)) {
        result = failWith(isError, host.bytes == nullptr && hostSize ? ENOMEM : EINVAL);
    } else {
        // The host must be given an address in its own memory, eight bytes wide, in place of the
        // subject's 32-bit one. It is written after getIPTReplace so that the conversion cannot
        // overwrite it.
        const uint64_t pointer = word(hostCounters);
        memcpy(host.bytes + kCountersOffset, &pointer, 8);
        result = hostSet(isError, fd, kGetInfo, host.bytes, host.size);
    }
    // Counters go back to the subject only after success; on failure its array keeps what it held.
    if (!*isError) {
        for (uint32_t i = 0; i < counters * 2; ++i) {
            uint64_t count;
            memcpy(&count, hostCounters + 8 * i, 8);
            storeSubjectU32(counterArray + 8 * i, uint32_t(count));
            storeSubjectU32(counterArray + 8 * i + 4, uint32_t(count >> 32));
        }
        // The cached tables may describe the rules just replaced, so the next read has to go to
        // the host. The cache is dropped whichever table name it holds.
        discardCache(context, fd);
    }
    free(subject.bytes);
    free(hostCounters);
    free(host.bytes);
    return result;
}

// IPT_SO_SET_ADD_COUNTERS: name and count, then the pairs, each 64-bit value swapped.
int64_t addCounters(ThreadContext* context, bool* isError, uint32_t fd, uint32_t value)
{
    // 32 bytes of name and 4 of count, enough to learn how long the whole record is.
    if (!theFuse->validateSubjectRange(context, value, 36, true, false))
        return failWith(isError, EFAULT);
    const uint32_t counters = loadSubjectU32(value + 32);
    if (counters > kMostCounters)
        return failWith(isError, ENOMEM);
    if (!theFuse->validateSubjectRange(context, value, 36 + counters * kCounterPairSize, true,
                                       false))
        return failWith(isError, EFAULT);
    // The host's pairs start at 40 rather than 36, since their 64-bit values are aligned to 8;
    // calloc leaves the four bytes between zero. Three pairs take 84 bytes in the subject's form
    // and 88 in the host's.
    const uint32_t hostSize = 40 + counters * kCounterPairSize;
    uint8_t* host = static_cast<uint8_t*>(calloc(hostSize, 1));
    if (host == nullptr)
        return failWith(isError, ENOMEM);
    copySubjectToTarget(value, host, kTableName);
    store32(host + 32, counters, false);
    for (uint32_t i = 0; i < counters * 2; ++i) {
        const SubjectAddress at = value + 36 + 8 * i;
        const uint64_t count = uint64_t(loadSubjectU32(at)) |
                               (uint64_t(loadSubjectU32(at + 4)) << 32);
        memcpy(host + 40 + 8 * i, &count, 8);
    }
    const int64_t result = hostSet(isError, fd, kGetEntries, host, hostSize);
    // Cached entries carry counter values, which are out of date once the host has added to them.
    if (!*isError)
        discardCache(context, fd);
    free(host);
    return result;
}

} // namespace

int64_t doNetfilterSetsockopt(ThreadContext* context, bool* isError, uint32_t fd, uint32_t,
                              uint32_t option, uint32_t value, uint32_t)
{
    // The option numbers are shared with getsockopt and the direction decides their meaning: 64
    // replaces a table here but reads the info there.
    if (option == kGetInfo)
        return replaceTable(context, isError, fd, value);
    if (option == kGetEntries)
        return addCounters(context, isError, fd, value);
    return unimplementedOption(isError, "packet-filter setsockopt", option);
}
