// The block cache service's requests: cache-file descriptors, headers, versions, the next free
// address and the opt-out.
#include "daemon/BlockCache.h"

#include "daemon/ClientRecord.h"
#include "daemon/DaemonConfig.h"
#include "daemon/DaemonLog.h"
#include "daemon/DaemonReplies.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers translator processes' requests for shared cache files and for the headers that describe
// them. handleRequest builds a key from the payload and the sender's uid, then passes it to one
// method per request code. File descriptors live in index_, headers in headerMap_ and the code
// area's high-water marks in nextFreeMap_, and a header is accepted only for a file that index_
// already holds. When the index evicts a file, it calls back through cacheEvicted so that the
// headers naming it go as well. initialise must run first, because cache names are relative to the
// directory it enters.
template <typename T> T fieldAt(const LibraryDescriptorWire& wire, size_t offset)
{
    // Copied out because a field in the byte array need not be aligned for T, and reading it
    // through a cast pointer would break the aliasing rules.
    T value;
    memcpy(&value, wire.bytes + offset, sizeof value);
    return value;
}

// Field offsets in the request form, in the order that names a cache.
struct KeyField {
    size_t offset;
    bool wide;
    bool isSigned;
};
// Bytes in no row, such as 32 to 39, do not tell two keys apart. Changing a row changes which
// requests share a header.
constexpr KeyField kKeyFields[] = {
    {96, false, false}, {88, true, false}, {8, true, false},   {48, true, false},
    {40, true, true},   {56, true, false}, {0, true, false},   {24, true, true},
    {16, true, true},   {72, false, true}, {76, false, true},
};

// Gives -1, 0 or 1 by comparing, not by subtracting, which could overflow. Signedness matters: the
// 32-bit pattern 0xFFFFFFFF sorts before 0 in a signed field and after every other value in an
// unsigned one.
int compareField(const LibraryDescriptorWire& a, const LibraryDescriptorWire& b,
                 const KeyField& field)
{
    if (field.wide) {
        uint64_t x = fieldAt<uint64_t>(a, field.offset);
        uint64_t y = fieldAt<uint64_t>(b, field.offset);
        if (field.isSigned)
            return int64_t(x) < int64_t(y) ? -1 : (int64_t(x) > int64_t(y) ? 1 : 0);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    uint32_t x = fieldAt<uint32_t>(a, field.offset);
    uint32_t y = fieldAt<uint32_t>(b, field.offset);
    if (field.isSigned)
        return int32_t(x) < int32_t(y) ? -1 : (int32_t(x) > int32_t(y) ? 1 : 0);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// An update carries the descriptor first and the header straight after it, so a shorter payload
// cannot hold both.
constexpr size_t kHeaderRequestSize = LibraryDescriptorWire::kSize + SbcHeader::kSize;

} // namespace

// The first field that differs decides. Two keys equal in all the listed fields are the same map
// key, so a later header replaces the earlier one.
bool LibraryKeyOrder::operator()(const LibraryDescriptorWire& a,
                                 const LibraryDescriptorWire& b) const
{
    for (const KeyField& field : kKeyFields) {
        int order = compareField(a, b, field);
        if (order != 0)
            return order < 0;
    }
    return false;
}

// Registers this object as the index's eviction listener. The index only stores the pointer while
// being constructed, so passing it this early calls nothing on a half-built object.
BlockCache::BlockCache(BlockCacheEnvironment environment)
    : DaemonService(true), index_(this, environment), versionCounter_(0), available_(false)
{
}

bool BlockCache::cacheFileName(char* out, size_t size, uint64_t value, const char* text,
                               uint32_t uid)
{
    // Value 7, text "abc" and uid 1000 give "./7.abc.1000". The uid in the name keeps the files of
    // two accounts apart even when value and text agree.
    int length = snprintf(out, size, "./%lu.%s.%d", static_cast<unsigned long>(value), text,
                          static_cast<int>(uid));
    // A negative length is a formatting error and one of `size` or more means the name was cut; a
    // cut name could match another cache. The 4094 limit stays below the index's kMaxNameLength of
    // 4095, so the index does not turn down a name accepted here.
    return length >= 0 && size_t(length) < size && size_t(length) <= 4094;
}

void BlockCache::initialise()
{
    char path[4096];
    int length = snprintf(path, sizeof path, "%s", PTC_STORAGE_PATH);
    bool usable = length > 0 && size_t(length) < sizeof path;
    if (usable) {
        // The umask is cleared so that it cannot take bits from 0700: the check below wants
        // exactly that mode, and a umask of 0100 would leave 0600. The old mask is put back on
        // both paths.
        mode_t previous = umask(0);
        // A directory left from an earlier run is acceptable here, since owner and mode are
        // checked below whether it is new or old.
        if (mkdir(path, 0700) != 0 && errno != EEXIST)
            usable = false;
        umask(previous);
    }
    if (usable) {
        // Opened without following a link: a link planted in its place names someone else's
        // directory. Checked through the same descriptor that the daemon then enters.
        int directory = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        // The steps run left to right, so fstat sees only a valid descriptor and the daemon enters
        // the directory only after the checks. The mode is compared whole: extra bits such as
        // setgid also make it unusable. Entering matters because the index opens, unlinks and
        // measures space relative to the current directory.
        usable = directory >= 0 && fstat(directory, &status) == 0 &&
                 status.st_uid == geteuid() && status.st_mode == (S_IFDIR | 0700) &&
                 fchdir(directory) == 0;
        if (directory >= 0)
            close(directory);
    }
    available_ = usable;
    if (!usable)
        disable();
    versionCounter_ = 0;
    daemonLog("SBC Initialisation finished service is %s\n",
              isEnabled() ? "available" : "not available");
}

void BlockCache::replyFlag(const ClientMessage& message, int32_t code, int offset, uint8_t flag)
{
    DaemonMessageHeader reply;
    initialiseReply(reply, *message.header, SERVICE_BLOCK_CACHE, code);
    setHeaderArgU8(reply, offset, flag);
    sendReply(message.replyAddress, reply, 0);
}

void BlockCache::handleRequest(WorkItem* item)
{
    const ClientMessage& message = item->message;
    int32_t code = message.header->code;
    // One answer for every request code, sent before the payload is looked at. A sender without a
    // client record cannot have opted out, so only available_ counts for it.
    if (!available_ || (message.client != nullptr && message.client->sbcIgnored)) {
        DaemonMessageHeader reply;
        initialiseReply(reply, *message.header, SERVICE_BLOCK_CACHE, CODE_SBC_UNAVAILABLE);
        sendReply(message.replyAddress, reply, 0);
        return;
    }
    LibraryDescriptorWire key;
    // The key stays all zero when the payload is too short for a descriptor; the cases that use it
    // check the size first.
    memset(&key, 0, sizeof key);
    bool haveDescriptor = message.payloadSize() >= LibraryDescriptorWire::kSize;
    if (haveDescriptor) {
        memcpy(key.bytes, message.payload(), LibraryDescriptorWire::kSize);
        // Each account has caches of its own: the uid the kernel vouches for is part of the key.
        key.setUid(message.credentials.uid);
    }
    switch (code) {
    case CODE_SBC_GET_CACHE_FD:
        if (haveDescriptor)
            findCacheAndRespond(message, key);
        else
            replyFlag(message, CODE_SBC_GET_CACHE_FD + 1, 56, 0);
        break;
    case CODE_SBC_GET_HEADER:
        if (haveDescriptor)
            lookupHeaderAndRespond(message, key);
        else
            replyFlag(message, CODE_SBC_GET_HEADER + 1, 56, 0);
        break;
    case CODE_SBC_UPDATE_HEADER:
        // This size includes the descriptor, so the key is filled in whenever the call is made. No
        // reply is sent for this code, whether the header is kept or not.
        if (message.payloadSize() >= kHeaderRequestSize)
            updateHeader(message, key);
        break;
    case CODE_SBC_GET_NEW_VERSION:
        newVersion(message);
        break;
    case CODE_SBC_GET_NEXT_FREE_ADDRESS:
        nextFreeAddress(message);
        break;
    case CODE_SBC_IGNORE_THIS_CLIENT:
        ignoreClient(message);
        break;
    default:
        break;
    }
}

void BlockCache::findCacheAndRespond(const ClientMessage& message, LibraryDescriptorWire key)
{
    // The request says at offset 56 whether the file is wanted for writing and at 64 how many
    // bytes it will hold. A refusal is not an error reply but the ordinary one with flag 0 and no
    // descriptor.
    const DaemonMessageHeader& request = *message.header;
    bool forWriting = headerArgU8(request, 56) != 0;
    uint64_t bytes = headerArgU64(request, 64);
    LibraryDescriptor descriptor = key.descriptor();
    char* text = descriptor.makeKey();
    char name[4096];
    bool fits = cacheFileName(name, sizeof name, key.value(), text, message.credentials.uid);
    // makeKey hands over an array that the caller must free; the name already holds its own copy
    // of the text.
    delete[] text;
    if (!fits)
        return;
    int32_t pid = message.credentials.pid;
    int fd = -1;
    // A write to a file that is already open would truncate it under the processes mapping it.
    bool refused = forWriting && index_.find(name) != nullptr;
    // Space is made before the file exists, so the new file cannot be among those evicted for it.
    // Zero bytes need no room and skip the check.
    if (!refused && forWriting && bytes != 0 &&
        !index_.ensureSpace(bytes, PTC_STORAGE_MAX_SIZE, PTC_STORAGE_MAX_RATIO))
        refused = true;
    if (!refused) {
        fd = index_.openCache(name, key, forWriting);
        // Must follow openCache, which makes the entry. If that failed there is no entry and this
        // does nothing.
        index_.addClient(name, pid);
    }
    if (fd >= 0 && forWriting) {
        // The size is booked before the file grows, so removeEntryIfUnused, which keeps entries of
        // size 0, can take the entry back if ftruncate fails. The requester's own pid does not
        // stop that removal.
        index_.setSize(name, bytes);
        if (ftruncate(fd, off_t(bytes)) != 0) {
            index_.removeEntryIfUnused(name, pid);
            fd = -1;
        }
    }
    DaemonMessageHeader reply;
    initialiseReply(reply, request, SERVICE_BLOCK_CACHE, CODE_SBC_GET_CACHE_FD + 1);
    setHeaderArgU8(reply, 56, fd >= 0 ? 1 : 0);
    // The index still owns fd after the send and closes it when the entry goes; closing it here
    // would leave the entry with a dead descriptor.
    ssize_t sent = fd >= 0 ? sendReplyWithFD(message.replyAddress, reply, fd, 0, false)
                           : sendReply(message.replyAddress, reply, 0);
    if (sent < 0)
        daemonLog("%s: send failed in server, errno = %d\n", "sbcFindCacheAndRespond", errno);
}

void BlockCache::lookupHeaderAndRespond(const ClientMessage& message,
                                        const LibraryDescriptorWire& key)
{
    DaemonMessageHeader reply;
    initialiseReply(reply, *message.header, SERVICE_BLOCK_CACHE, CODE_SBC_GET_HEADER + 1);
    auto found = headerMap_.find(key);
    setHeaderArgU8(reply, 56, found != headerMap_.end() ? 1 : 0);
    // Flag and header go out in one record, so the receiver gets both together. Without a stored
    // header only the first piece is sent. The cast is there because iovec has no const form;
    // sending only reads the header.
    iovec pieces[2] = {{&reply, sizeof reply}, {nullptr, 0}};
    if (found != headerMap_.end())
        pieces[1] = {const_cast<SbcHeader*>(&found->second), sizeof(SbcHeader)};
    if (sendMessageRecord(message.replyAddress, pieces, found != headerMap_.end() ? 2 : 1, 0) < 0)
        daemonLog("%s: send failed in server... %d\n", "lookupHeaderAndRespond", errno);
}

void BlockCache::updateHeader(const ClientMessage& message, const LibraryDescriptorWire& key)
{
    SbcHeader header;
    memcpy(&header, message.payload() + LibraryDescriptorWire::kSize, sizeof header);
    uint32_t uid = message.credentials.uid;
    int32_t pid = message.credentials.pid;
    // Only a header that describes a file this account wrote, within that file, is kept: every
    // reader of the account maps what it says.
    char name[4096];
    // The order counts: the name must be known to be terminated before cacheFileName reads it as a
    // string, and the region count is bounded before the loop below indexes chunks with it.
    if (header.regionCount > SbcHeader::kMaxRegions || !header.fileNameTerminated() ||
        !cacheFileName(name, sizeof name, key.value(), header.cacheFileName, uid))
        return;
    const BlockCacheEntry* entry = index_.find(name);
    struct stat status;
    // The file's real size is taken from fstat, not from the sender, so a header claiming 5000
    // bytes of data for a 4096-byte file is dropped.
    if (entry == nullptr || !entry->createdForWriting || fstat(entry->fd, &status) != 0 ||
        header.sizeOfCacheData > uint64_t(status.st_size))
        return;
    // A new header may name a different file than the one it replaces. The old file is then
    // removed unless another live process asked for it, and the headers naming it go too. That can
    // erase the very element `stored` points at, so `stored` must not be used after this block.
    auto stored = headerMap_.find(key);
    if (stored != headerMap_.end()) {
        char oldName[4096];
        if (cacheFileName(oldName, sizeof oldName, key.value(), stored->second.cacheFileName,
                          uid) &&
            strcmp(oldName, name) != 0 && index_.removeEntryIfUnused(oldName, pid) != 0)
            dropHeadersNaming(oldName);
    }
    headerMap_[key] = header;
    // A first use creates the mark as 0, so any accepted chunk raises it.
    uint64_t& nextFree = nextFreeMap_[std::make_pair(uid, key.value())];
    for (uint32_t i = 0; i < header.regionCount; i++) {
        uint64_t start = header.chunks[i].start;
        uint64_t end = start + header.chunks[i].size;
        // The mark only moves up. A chunk at 0x9000000000 of size 0x1000 sets it to 0x9000001000;
        // a later one ending lower changes nothing. Requiring end > start leaves out empty chunks
        // and sums that wrapped round.
        if (start >= kCodeAreaStart && start <= kCodeAreaLast && end >= nextFree && end > start)
            nextFree = end;
    }
    // Replaces the size booked at the open with the file's present one, so the space check counts
    // what is really used.
    index_.setSize(name, uint64_t(status.st_size));
}

void BlockCache::newVersion(const ClientMessage& message)
{
    DaemonMessageHeader reply;
    initialiseReply(reply, *message.header, SERVICE_BLOCK_CACHE, CODE_SBC_GET_NEW_VERSION + 1);
    setHeaderArgU32(reply, 56, versionCounter_);
    setHeaderArgU8(reply, 60, 1);
    sendReply(message.replyAddress, reply, 0);
    // The first request after initialise gets 0 and the next 1. The counter moves on even if the
    // reply was not delivered, so a number is not handed out twice because of a failed send.
    versionCounter_++;
}

void BlockCache::nextFreeAddress(const ClientMessage& message)
{
    uint64_t value = headerArgU64(*message.header, 56);
    // Looks under the same uid and value that updateHeader files the mark under. An unknown pair
    // answers 0 and leaves a zero entry behind.
    uint64_t address = nextFreeMap_[std::make_pair(message.credentials.uid, value)];
    DaemonMessageHeader reply;
    initialiseReply(reply, *message.header, SERVICE_BLOCK_CACHE,
                    CODE_SBC_GET_NEXT_FREE_ADDRESS + 1);
    setHeaderArgU64(reply, 56, address);
    sendReply(message.replyAddress, reply, 0);
}

void BlockCache::ignoreClient(const ClientMessage& message)
{
    // Takes effect from the client's next request, which handleRequest answers as unavailable;
    // this one still gets its own reply.
    if (message.client != nullptr)
        message.client->sbcIgnored = true;
    replyFlag(message, CODE_SBC_IGNORE_THIS_CLIENT + 1, 56, 1);
}

void BlockCache::cacheEvicted(const BlockCacheEntry& entry)
{
    dropHeadersNaming(entry.name);
}

// A header holds only the text part of the name, so the full file name is rebuilt from it with the
// value and uid of its key. Several keys may name one file, so the whole map is walked.
void BlockCache::dropHeadersNaming(const char* fileName)
{
    for (auto stored = headerMap_.begin(); stored != headerMap_.end();) {
        char name[4096];
        bool names = cacheFileName(name, sizeof name, stored->first.value(),
                                   stored->second.cacheFileName, stored->first.uid()) &&
                     strncmp(name, fileName, BlockCacheIndex::kMaxNameLength) == 0;
        // Erasing invalidates the current iterator, so the walk goes on from the one that erase
        // returns.
        stored = names ? headerMap_.erase(stored) : std::next(stored);
    }
}
