// The block cache service in this process: its cache directory checks, and its requests from
// clients of several accounts, with replies read from a socket of the test.
#include "DaemonTestSupport.h"

#include "daemon/BlockCache.h"
#include "daemon/ClientRecord.h"
#include "daemon/DaemonConfig.h"
#include "daemon/DaemonReplies.h"

#include <gtest/gtest.h>

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the block cache service inside the test process, with ample disk space and a chosen set of
// live pids. A test builds a request as if it came from some pid and account, hands it to the
// service, and reads the reply, with its payload and passed descriptor, from a datagram socket the
// fixture has bound. The service takes its directory from a global path and makes it the working
// directory, so the fixture saves and restores both. Besides single cases, two seeded random runs
// check that headers, files and sizes stay consistent and that malformed requests store nothing.
bool ampleSpace(uint64_t* bytes)
{
    *bytes = 1ull << 40;
    return true;
}

std::set<int32_t> livePids;
bool fakeLiveness(int32_t pid)
{
    return livePids.count(pid) != 0;
}

// The header has no defined contents until arrived is true. A passed descriptor belongs to the
// test, which has to close it; -1 means that none came.
struct Reply {
    bool arrived = false;
    DaemonMessageHeader header;
    std::string payload;
    int fd = -1;
};

LibraryDescriptor library(uint64_t inode, uint32_t version)
{
    LibraryDescriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.device = 0x801;
    descriptor.inode = inode;
    descriptor.loadAddr = 0x40000000;
    descriptor.size = 0x1000;
    descriptor.version = version;
    descriptor.setRequiresAllocation(true);
    return descriptor;
}

class BlockCacheServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captureDaemonLog(scratch_.file("daemon.log"));
        // Initialising the service changes the working directory. Keeping the old one as an open
        // descriptor lets TearDown return to it without needing its path.
        savedDirectory_ = open(".", O_RDONLY | O_DIRECTORY);
        savedPath_ = PTC_STORAGE_PATH;
        cachePath_ = scratch_.file("cache");
        // The global points into cachePath_'s own buffer, so that string must not change until
        // TearDown has put the old pointer back.
        PTC_STORAGE_PATH = const_cast<char*>(cachePath_.c_str());
        replySocket_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        memset(&replyAddress_, 0, sizeof replyAddress_);
        replyAddress_.sun_family = AF_UNIX;
        snprintf(replyAddress_.sun_path, sizeof replyAddress_.sun_path, "%s",
                 scratch_.file("reply").c_str());
        // The reply address has to be bound before the first request, or the service's datagrams
        // would have nowhere to go.
        ASSERT_EQ(0, bind(replySocket_, reinterpret_cast<sockaddr*>(&replyAddress_),
                          sizeof replyAddress_));
        // The service sends its replies from this global socket. It is a separate one, so
        // replySocket_ only receives.
        daemonSocket = socket(AF_UNIX, SOCK_DGRAM, 0);
        livePids.clear();
    }
    void TearDown() override
    {
        close(daemonSocket);
        daemonSocket = -1;
        close(replySocket_);
        PTC_STORAGE_PATH = savedPath_;
        // Leaves the cache directory before scratch_ is destroyed, and fails the test if the
        // process cannot get back.
        EXPECT_EQ(0, fchdir(savedDirectory_));
        close(savedDirectory_);
    }

    // Handles one request from `pid` of account `uid`; its reply, when one came.
    Reply call(BlockCache& cache, int32_t code, const void* payload, size_t size, uint32_t uid,
               int32_t pid, uint8_t arg56 = 0, uint64_t arg64 = 0, ClientRecord* client = nullptr)
    {
        // Header and payload lie in one block, as in a received message. The block stays owned by
        // this function, which frees it after the request is handled.
        DaemonMessageHeader* header =
            static_cast<DaemonMessageHeader*>(malloc(kDaemonHeaderSize + size));
        initialiseMessageHeader(*header, SERVICE_BLOCK_CACHE, code, pid, 1, 2, 77);
        setHeaderArgU8(*header, 56, arg56);
        setHeaderArgU64(*header, 64, arg64);
        // The next-free-address request carries its value at 56.
        if (code == CODE_SBC_GET_NEXT_FREE_ADDRESS)
            setHeaderArgU64(*header, 56, arg64);
        if (size != 0)
            memcpy(reinterpret_cast<uint8_t*>(header) + kDaemonHeaderSize, payload, size);
        WorkItem item;
        item.next = nullptr;
        item.link = nullptr;
        item.message.header = header;
        item.message.size = kDaemonHeaderSize + size;
        item.message.replyAddress = replyAddress_;
        // The credentials are filled in by hand, so a test can act as any account and pid without
        // privileges and without a second process.
        item.message.credentials = ReceivedCredentials{uid, uid, pid};
        item.message.client = client;
        cache.handleRequest(&item);
        free(header);
        return receive();
    }
    Reply receive()
    {
        Reply reply;
        pollfd entry = {replySocket_, POLLIN, 0};
        // The request was handled in this same thread, so a reply is already queued or will not
        // come; a timeout of 0 is enough and makes the tests for silence quick.
        if (poll(&entry, 1, 0) != 1)
            return reply;
        char buffer[4096];
        // Room for a single passed descriptor. Without a control buffer the kernel would discard
        // it.
        char control[CMSG_SPACE(sizeof(int))];
        iovec piece = {buffer, sizeof buffer};
        msghdr message;
        memset(&message, 0, sizeof message);
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = recvmsg(replySocket_, &message, 0);
        // Anything shorter than a header counts as no reply, which also covers a failed recvmsg
        // returning -1.
        if (got < ssize_t(kDaemonHeaderSize))
            return reply;
        reply.arrived = true;
        memcpy(&reply.header, buffer, sizeof reply.header);
        reply.payload.assign(buffer + kDaemonHeaderSize, size_t(got) - kDaemonHeaderSize);
        // The descriptor received here is a new number in this process for the same open file, so
        // tests compare files by fstat and not by number.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_type == SCM_RIGHTS)
                memcpy(&reply.fd, CMSG_DATA(c), sizeof reply.fd);
        return reply;
    }
    // value travels with the descriptor on the wire and is part of what identifies a stored
    // header, so a test must use the same one for the file, the header update and the lookups.
    Reply cacheFile(BlockCache& cache, const LibraryDescriptor& d, uint32_t uid, int32_t pid,
                    bool forWriting, uint64_t bytes, uint64_t value = 5)
    {
        LibraryDescriptorWire wire = LibraryDescriptorWire::from(d, value);
        return call(cache, CODE_SBC_GET_CACHE_FD, &wire, sizeof wire, uid, pid,
                    forWriting ? 1 : 0, bytes);
    }
    // The payload is the wire descriptor followed directly by the header. An update is never
    // answered, whether it is stored or refused, so callers have to look the header up to learn
    // the outcome.
    void update(BlockCache& cache, const LibraryDescriptor& d, const SbcHeader& h, uint32_t uid,
                int32_t pid, uint64_t value = 5)
    {
        uint8_t payload[LibraryDescriptorWire::kSize + sizeof(SbcHeader)];
        LibraryDescriptorWire wire = LibraryDescriptorWire::from(d, value);
        memcpy(payload, &wire, sizeof wire);
        memcpy(payload + sizeof wire, &h, sizeof h);
        EXPECT_FALSE(call(cache, CODE_SBC_UPDATE_HEADER, payload, sizeof payload, uid, pid).arrived);
    }
    Reply header(BlockCache& cache, const LibraryDescriptor& d, uint32_t uid, uint64_t value = 5)
    {
        LibraryDescriptorWire wire = LibraryDescriptorWire::from(d, value);
        return call(cache, CODE_SBC_GET_HEADER, &wire, sizeof wire, uid, 4242);
    }
    // A header naming the cache file of `d`, one chunk of `dataSize` bytes at `start`.
    static SbcHeader headerFor(const LibraryDescriptor& d, uint64_t start, uint64_t size,
                               uint64_t dataSize)
    {
        SbcHeader h;
        memset(&h, 0, sizeof h);
        // makeKey hands over an array that the caller must release with delete[].
        char* key = d.makeKey();
        snprintf(h.cacheFileName, sizeof h.cacheFileName, "%s", key);
        delete[] key;
        h.setDescriptor(d);
        h.version = d.version;
        h.regionCount = 1;
        // With regionCount 1, the first chunk alone describes the data, so sizeOfCacheData equals
        // its data size.
        h.chunks[0] = SbcChunkRecord{start, size, dataSize};
        h.sizeOfCacheData = dataSize;
        return h;
    }
    // The caller owns the result. The working directory is the cache directory from here until
    // TearDown.
    BlockCache* availableCache()
    {
        BlockCache* cache = new BlockCache(BlockCacheEnvironment{&ampleSpace, &fakeLiveness});
        cache->initialise();
        EXPECT_TRUE(cache->available());
        return cache;
    }
    uint64_t nextFree(BlockCache& cache, uint32_t uid, uint64_t value)
    {
        Reply reply = call(cache, CODE_SBC_GET_NEXT_FREE_ADDRESS, nullptr, 0, uid, 4242, 0, value);
        // All bits set stands for a missing reply, which keeps it apart from 0, the answer when
        // the account has no stored chunk.
        return reply.arrived ? headerArgU64(reply.header, 56) : ~0ull;
    }

    ScratchDirectory scratch_;
    std::string cachePath_;
    char* savedPath_;
    int savedDirectory_;
    int replySocket_;
    sockaddr_un replyAddress_;
};

TEST_F(BlockCacheServiceTest, TheCacheDirectoryIsMadePrivateAndEntered)
{
    BlockCache cache;
    cache.initialise();
    ASSERT_TRUE(cache.available());
    EXPECT_TRUE(cache.isEnabled());
    struct stat status;
    ASSERT_EQ(0, stat(cachePath_.c_str(), &status));
    // Comparing the whole mode checks the file type and all the permission bits at once, so a
    // single extra bit would fail.
    EXPECT_EQ(S_IFDIR | 0700u, status.st_mode);
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    EXPECT_EQ(cachePath_, std::string(here));
    EXPECT_NE(std::string::npos,
              readWholeFile(scratch_.file("daemon.log"))
                  .find("SBC Initialisation finished service is available\n"));
}

TEST_F(BlockCacheServiceTest, ADirectoryOfAnotherModeOrOwnerOrALinkDisablesTheService)
{
    struct Case {
        const char* what;
        void (*prepare)(const std::string& path, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"mode 0755", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0755); }},
        {"mode 0701", [](const std::string& p, const std::string&) {
             // chmod sets the exact mode, which mkdir alone would not do because the umask can
             // clear bits.
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0701);
         }},
        {"a link to a private directory", [](const std::string& p, const std::string& e) {
             // The link's target is itself a private directory of the right owner, so the refusal
             // can only come from the link.
             mkdir(e.c_str(), 0700);
             (void)!symlink(e.c_str(), p.c_str());
         }},
        {"another owner", [](const std::string& p, const std::string&) {
             mkdir(p.c_str(), 0700);
             (void)!chown(p.c_str(), geteuid() == 0 ? 65534 : geteuid(), 65534);
         }},
    };
    for (const Case& c : cases) {
        // Giving a directory to another owner takes root, so other accounts skip this case.
        if (std::string(c.what) == "another owner" && geteuid() != 0)
            continue;
        (void)!system(("rm -rf '" + cachePath_ + "' '" + scratch_.file("elsewhere") + "'").c_str());
        // The previous case's directory and link target were just removed, so each case starts
        // with neither in place.
        c.prepare(cachePath_, scratch_.file("elsewhere"));
        BlockCache cache;
        cache.initialise();
        EXPECT_FALSE(cache.available()) << c.what;
        EXPECT_FALSE(cache.isEnabled()) << c.what << ": the daemon answers status -2";
    }
}

TEST_F(BlockCacheServiceTest, VersionsCountUpWhateverTheLibrary)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    // A fresh service counts from 0, so exact numbers can be checked; the differing inodes show
    // that the library has no influence.
    for (uint32_t expected = 0; expected < 3; expected++) {
        LibraryDescriptorWire wire = LibraryDescriptorWire::from(library(expected + 9, 0), 0);
        Reply reply = call(*cache, CODE_SBC_GET_NEW_VERSION, &wire, sizeof wire, 0, 10);
        ASSERT_TRUE(reply.arrived);
        EXPECT_EQ(CODE_SBC_GET_NEW_VERSION + 1, reply.header.code);
        EXPECT_EQ(expected, headerArgU32(reply.header, 56));
        EXPECT_EQ(1, headerArgU8(reply.header, 60));
    }
}

TEST_F(BlockCacheServiceTest, OneAccountSharesOneFileAndAnotherAccountGetsItsOwn)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    LibraryDescriptor d = library(77, 1);
    Reply written = cacheFile(*cache, d, 1000, 10, true, 8192);
    ASSERT_EQ(1, headerArgU8(written.header, 56));
    ASSERT_GE(written.fd, 0);
    Reply read = cacheFile(*cache, d, 1000, 11, false, 0);
    ASSERT_EQ(1, headerArgU8(read.header, 56));
    struct stat a, b;
    ASSERT_EQ(0, fstat(written.fd, &a));
    ASSERT_EQ(0, fstat(read.fd, &b));
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(8192, a.st_size);
    // The same descriptor and value from account 2000 does not reach account 1000's file: a reply
    // comes, but with flag 0 and no descriptor.
    Reply stranger = cacheFile(*cache, d, 2000, 12, false, 0);
    EXPECT_TRUE(stranger.arrived);
    EXPECT_EQ(0, headerArgU8(stranger.header, 56)) << "another account cannot read the file";
    EXPECT_EQ(-1, stranger.fd);
    Reply own = cacheFile(*cache, d, 2000, 12, true, 4096);
    struct stat c;
    ASSERT_EQ(0, fstat(own.fd, &c));
    // The inodes can be compared because all the descriptors are still open. Once an unlinked file
    // is closed, its inode number may be used again.
    EXPECT_NE(a.st_ino, c.st_ino);
    DIR* directory = opendir(cachePath_.c_str());
    ASSERT_NE(nullptr, directory);
    int names = 0;
    while (dirent* entry = readdir(directory))
        names += entry->d_name[0] != '.';
    closedir(directory);
    EXPECT_EQ(0, names) << "the cache directory holds no names";
    for (int fd : {written.fd, read.fd, own.fd})
        close(fd);
}

TEST_F(BlockCacheServiceTest, AWriteForAnOpenFileIsRefused)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    LibraryDescriptor d = library(78, 1);
    Reply first = cacheFile(*cache, d, 1000, 10, true, 4096);
    ASSERT_EQ(1, headerArgU8(first.header, 56));
    // Neither pid is in livePids, yet the existing file still blocks a second write. Asking for 1
    // byte would expose a truncation, since the size must remain 4096.
    Reply second = cacheFile(*cache, d, 1000, 11, true, 1);
    EXPECT_EQ(0, headerArgU8(second.header, 56));
    struct stat status;
    ASSERT_EQ(0, fstat(first.fd, &status));
    EXPECT_EQ(4096, status.st_size) << "not truncated under its readers";
    close(first.fd);
}

TEST_F(BlockCacheServiceTest, StoredHeadersRaiseTheNextFreeAddressOfTheirAccountOnly)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    struct Case {
        uint64_t start;
        uint64_t expected;
    };
    // The first chunk ends at 0x9000001000 + 0x2000 = 0x9000003000. The second ends lower, at
    // 0x8F00002000, so the highest end so far is still the answer.
    const Case cases[] = {{0x9000001000ull, 0x9000003000ull}, {0x8F00000000ull, 0x9000003000ull}};
    uint32_t version = 1;
    for (const Case& c : cases) {
        // A new version gives each case its own file; a second write for the same one would be
        // refused.
        LibraryDescriptor d = library(79, version++);
        Reply file = cacheFile(*cache, d, 1000, 10, true, 0x2000, 0);
        ASSERT_GE(file.fd, 0);
        close(file.fd);
        update(*cache, d, headerFor(d, c.start, 0x2000, 0x2000), 1000, 10, 0);
        EXPECT_EQ(c.expected, nextFree(*cache, 1000, 0)) << std::hex << c.start;
    }
    EXPECT_EQ(0u, nextFree(*cache, 2000, 0)) << "another account's chunk base is its own";
}

TEST_F(BlockCacheServiceTest, HeadersThatDisagreeWithTheirFileAreNotStored)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    LibraryDescriptor d = library(80, 3);
    Reply file = cacheFile(*cache, d, 1000, 10, true, 0x2000);
    ASSERT_GE(file.fd, 0);
    close(file.fd);
    struct Case {
        const char* what;
        void (*spoil)(SbcHeader& h);
        uint32_t uid;
    };
    // Each case breaks one rule: 0x2001 is one byte more than the file holds, and flipping a bit
    // of the first character names a file the index does not have. The last case leaves the header
    // valid and changes only the account.
    const Case cases[] = {
        {"nine regions", [](SbcHeader& h) { h.regionCount = 9; }, 1000},
        {"more data than the file", [](SbcHeader& h) { h.sizeOfCacheData = 0x2001; }, 1000},
        {"no NUL in the name", [](SbcHeader& h) { memset(h.cacheFileName, 'a', 512); }, 1000},
        {"a file never written", [](SbcHeader& h) { h.cacheFileName[0] ^= 1; }, 1000},
        {"another account's file", [](SbcHeader&) {}, 2000},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so the one spoilt part is the only possible reason for the
        // refusal.
        SbcHeader h = headerFor(d, 0x9000001000ull, 0x2000, 0x2000);
        c.spoil(h);
        update(*cache, d, h, c.uid, 10);
        Reply reply = header(*cache, d, c.uid);
        ASSERT_TRUE(reply.arrived) << c.what;
        EXPECT_EQ(0, headerArgU8(reply.header, 56)) << c.what;
        EXPECT_EQ(0u, reply.payload.size()) << c.what;
    }
    // The refused headers did not raise the next free address either. The lookup uses value 5, the
    // default that the updates were sent with.
    EXPECT_EQ(0u, nextFree(*cache, 1000, 5));
    // The same header unspoilt is accepted, which shows that the refusals above came from the
    // spoiling and not from the setup.
    update(*cache, d, headerFor(d, 0x9000001000ull, 0x2000, 0x2000), 1000, 10);
    Reply stored = header(*cache, d, 1000);
    EXPECT_EQ(1, headerArgU8(stored.header, 56));
    ASSERT_EQ(sizeof(SbcHeader), stored.payload.size());
    EXPECT_EQ(0x2000u, cache->index().usedBytes());
}

TEST_F(BlockCacheServiceTest, ShortOrUnknownRequestsAreDroppedOrRefused)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    uint8_t scraps[50];
    memset(scraps, 0xff, sizeof scraps);
    // Even a write request with a size gets only flag 0 when its descriptor is incomplete, and the
    // counts at the end show that no file was made for it.
    Reply fd = call(*cache, CODE_SBC_GET_CACHE_FD, scraps, sizeof scraps, 1000, 10, 1, 99);
    EXPECT_TRUE(fd.arrived);
    EXPECT_EQ(0, headerArgU8(fd.header, 56));
    Reply found = call(*cache, CODE_SBC_GET_HEADER, nullptr, 0, 1000, 10);
    EXPECT_EQ(0, headerArgU8(found.header, 56));
    EXPECT_FALSE(call(*cache, CODE_SBC_UPDATE_HEADER, scraps, sizeof scraps, 1000, 10).arrived);
    EXPECT_FALSE(call(*cache, 99, scraps, sizeof scraps, 1000, 10).arrived);
    EXPECT_EQ(0u, cache->headerCount());
    EXPECT_EQ(0u, cache->index().entryCount());
}

TEST_F(BlockCacheServiceTest, AnIgnoredClientGetsCode34)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    // The record carries the ignored state from one request to the next, so both calls must pass
    // the same client.
    ClientRecord client(10, 1, 2);
    Reply ack = call(*cache, CODE_SBC_IGNORE_THIS_CLIENT, nullptr, 0, 1000, 10, 0, 0, &client);
    EXPECT_EQ(CODE_SBC_IGNORE_THIS_CLIENT + 1, ack.header.code);
    EXPECT_EQ(1, headerArgU8(ack.header, 56));
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(library(81, 1), 0);
    // A complete write request that would otherwise be served. The code alone differs from a
    // normal reply; the ID is still the 77 that call puts in each request.
    Reply refused = call(*cache, CODE_SBC_GET_CACHE_FD, &wire, sizeof wire, 1000, 10, 1, 4096,
                         &client);
    EXPECT_EQ(CODE_SBC_UNAVAILABLE, refused.header.code);
    EXPECT_EQ(77u, refused.header.requestID);
    EXPECT_EQ(-1, refused.fd);
}

// Every stored header names a file of its own account that the index holds, and the entries'
// sizes add up to what the index accounts for.
void expectConsistent(const BlockCache& cache, int step)
{
    // An ASSERT inside the lambda ends only that visit, so the remaining headers are still checked
    // and the caller notices through HasFailure.
    cache.forEachHeader([&](const LibraryDescriptorWire& key, const SbcHeader& header) {
        char name[4096];
        ASSERT_TRUE(BlockCache::cacheFileName(name, sizeof name, key.value(), header.cacheFileName,
                                              key.uid()));
        EXPECT_NE(nullptr, cache.index().find(name)) << "step " << step << ": " << name;
    });
    uint64_t sum = 0;
    for (size_t i = 0; i < cache.index().entryCount(); i++)
        sum += cache.index().entry(i).size;
    EXPECT_EQ(sum, cache.index().usedBytes()) << "step " << step;
}

TEST_F(BlockCacheServiceTest, RandomRequestsOfSeveralProcessesKeepHeadersAndSizesConsistent)
{
    // The limit is a global shared with the other tests, so it is put back at the end.
    const int64_t savedLimit = PTC_STORAGE_MAX_SIZE;
    PTC_STORAGE_MAX_SIZE = 1; // MiB: writes soon need evictions
    std::unique_ptr<BlockCache> cache(availableCache());
    uint32_t seed = 12345;
    // A fixed seed repeats the same sequence in each run, so a failing step can be reproduced. The
    // low 8 bits are dropped because they repeat after short periods in this kind of generator.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const int32_t pids[] = {100, 101, 102, 103};
    const uint32_t uids[] = {1000, 2000};
    // Files used only by pids 101 and 103 may be evicted, while those of 100 and 102 count as in
    // use.
    livePids = {100, 102};
    for (int step = 0; step < 400; step++) {
        int32_t pid = pids[next(4)];
        uint32_t uid = uids[next(2)];
        // Three inodes and six versions make 18 libraries, few enough that 400 steps often meet
        // the same one again.
        LibraryDescriptor d = library(500 + next(3), 1 + next(6));
        switch (next(4)) {
        case 0: {
            // Sizes run from 4 KiB to 256 KiB, so four of the largest already fill the 1 MiB
            // limit.
            Reply r = cacheFile(*cache, d, uid, pid, true, 4096 * (1 + next(64)));
            if (r.fd >= 0)
                close(r.fd);
            break;
        }
        case 1: {
            Reply r = cacheFile(*cache, d, uid, pid, false, 0);
            if (r.fd >= 0)
                close(r.fd);
            break;
        }
        case 2: {
            // Starts lie 1 MiB apart, from 0x9000000000 to 0x9000F00000. The data size of 4 to 32
            // KiB is chosen independently of the file's, so some headers claim more than their
            // file holds and have to be refused.
            SbcHeader h = headerFor(d, 0x9000000000ull + 0x100000ull * next(16), 0x100000,
                                    4096 * (1 + next(8)));
            // Now and then a header names another library's file, or the wrong account's.
            if (next(4) == 0) {
                LibraryDescriptor other = library(500 + next(3), 1 + next(6));
                h = headerFor(other, h.chunks[0].start, 0x100000, 4096);
            }
            // One update in five draws its account again, which gives the wrong one about half the
            // time.
            update(*cache, d, h, next(5) == 0 ? uids[next(2)] : uid, pid);
            break;
        }
        default:
            header(*cache, d, uid);
            break;
        }
        // Checking after each step ties a failure to the request that caused it, and the loop
        // stops there.
        expectConsistent(*cache, step);
        if (HasFailure())
            break;
    }
    // Guards against a run in which no header was left, where the consistency checks would have
    // had nothing to look at.
    EXPECT_GT(cache->headerCount(), 0u);
    PTC_STORAGE_MAX_SIZE = savedLimit;
}

TEST_F(BlockCacheServiceTest, FuzzedRequestsAreDroppedOrGetFlagZeroAndStoreNothing)
{
    std::unique_ptr<BlockCache> cache(availableCache());
    uint32_t seed = 777;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const int32_t codes[] = {CODE_SBC_GET_CACHE_FD, CODE_SBC_GET_HEADER, CODE_SBC_UPDATE_HEADER,
                             CODE_SBC_GET_CACHE_FD + 1, 26, 28, 33, -1};
    // Short, whole and overlong payloads of random bytes: random names, random headers.
    const size_t sizes[] = {0, 1, 87, LibraryDescriptorWire::kSize - 1, LibraryDescriptorWire::kSize,
                            LibraryDescriptorWire::kSize + SbcHeader::kSize - 1,
                            LibraryDescriptorWire::kSize + SbcHeader::kSize, 3000};
    std::vector<uint8_t> payload(3000);
    for (int step = 0; step < 300; step++) {
        // The buffer is refilled in full at each step, whatever size is sent, so no step sees
        // bytes left from the one before.
        for (uint8_t& byte : payload)
            byte = uint8_t(next(256));
        int32_t code = codes[next(8)];
        size_t size = sizes[next(8)];
        // Only reading: a write asks for a file of its own and is served by design.
        Reply reply = call(*cache, code, payload.data(), size, 1000, 10, 0, next(1u << 30));
        if (reply.arrived) {
            // Only the two lookups may answer, and then just with flag 0, no descriptor and no
            // payload. Updates and the other codes must stay silent.
            EXPECT_TRUE(code == CODE_SBC_GET_CACHE_FD || code == CODE_SBC_GET_HEADER)
                << "step " << step << ": code " << code << " was answered";
            EXPECT_EQ(0, headerArgU8(reply.header, 56)) << "step " << step;
            EXPECT_EQ(-1, reply.fd) << "step " << step;
            EXPECT_EQ(0u, reply.payload.size()) << "step " << step;
        }
        if (reply.fd >= 0)
            close(reply.fd);
    }
    // Checked once after all 300 steps: any header, entry or byte stored along the way and still
    // held would show here.
    EXPECT_EQ(0u, cache->headerCount());
    EXPECT_EQ(0u, cache->index().entryCount());
    EXPECT_EQ(0u, cache->index().usedBytes());
}

} // namespace
