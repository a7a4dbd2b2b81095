// The packet filter's options against a recording host socketcall that serves canned tables in
// the host's layout and keeps what a replacement hands it.
#include "../fileCalls/FileCallFixture.h"
#include "NetfilterTables.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/syscalls-Slinux/NetfilterTables.h"
#include "fuse/syscalls-Slinux/SocketNetfilterOptions.h"

#include <errno.h>

#include <algorithm>

namespace {

// Checks how packet filter tables are translated when they are read, replaced or have counters
// added. TableWriter writes kRules in both layouts: recordingSocketcall serves the host form and a
// read must yield the subject form, while a replacement goes the other way. The global filterHost
// holds the served tables and the captured arguments. Offsets need remapping as well as swapping,
// because the five rules start at 0, 192, 420, 604 and 752 for the subject but at 0, 200, 440, 632
// and 784 for the host.
const std::vector<FilterRule> kRules = {
    {"tcp", false, "", -2, -1, 10, 1000},
    {"udp", true, "", 0, 3, 20, 2000},     // jumps to the fourth rule
    {"icmp", false, "", -1, -1, 0x100000000ull, 5},
    {"", false, "", -5, -1, 0, 0},
    {"", false, "ERROR", 0, -1, 0, 0},
};

// The host's side of the tables and the calls it saw.
struct FilterHost {
    // Must agree with entries on rule count, total size and offsets, so tests replace the two
    // together.
    std::vector<uint8_t> info;       // 84 bytes, host layout
    std::vector<uint8_t> entries;    // host layout
    int gets = 0;
    int sets = 0;
    uint32_t lastSetOption = 0;
    std::vector<uint8_t> handedIn;   // the last set's value
    std::vector<uint8_t> counters;   // the last replacement's counters array
    std::string lastName;
};
FilterHost filterHost;

// Copies the value in the machine's own byte order, which is the host layout because the host is
// big-endian.
void putHost32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// Plays the kernel's socketcall. Subcall 15 is getsockopt and everything else is treated as
// setsockopt; block holds descriptor, level, option, value and length. The length is a pointer for
// a get but a plain number for a set. Errors are returned as a positive errno with isError set.
int64_t recordingSocketcall(bool* isError, uint32_t subcall, const uint64_t* block)
{
    uint8_t* value = reinterpret_cast<uint8_t*>(block[3]);
    *isError = false;
    if (subcall == 15) {
        filterHost.gets++;
        filterHost.lastName = reinterpret_cast<char*>(value);
        uint32_t* length = reinterpret_cast<uint32_t*>(block[4]);
        if (block[2] == 64) {
            memcpy(value, filterHost.info.data(), 84);
        } else {
            // The length must match exactly: a 40-byte host header plus the entries, 40 + 960 =
            // 1000 for kRules. A handler that passed on the subject's 36 + 928 would be refused
            // here.
            if (*length != 40 + filterHost.entries.size()) {
                *isError = true;
                return EINVAL;
            }
            memcpy(value + 40, filterHost.entries.data(), filterHost.entries.size());
        }
        return 0;
    }
    filterHost.sets++;
    filterHost.lastSetOption = uint32_t(block[2]);
    filterHost.handedIn.assign(value, value + block[4]);
    if (block[2] == 64) {
        // In the host's replacement header the counters pointer is 8 bytes at offset 88, which
        // makes the header 96 bytes long against the subject's 92.
        uint64_t counters = 0;
        memcpy(&counters, value + 88, 8);
        uint32_t count = 0;
        memcpy(&count, value + 84, 4);
        uint8_t* array = reinterpret_cast<uint8_t*>(counters);
        // Each counter is a pair of 64-bit words, packets and bytes. They are saved before the
        // loop below writes the old values into the same array.
        filterHost.counters.assign(array, array + 16 * count);
        // The kernel hands back the old counters.
        for (uint32_t i = 0; i < 2 * count; ++i) {
            // Each word gets its own value, 0x1000000000 for the first and 0x4000000003 for the
            // fourth, so a swapped half or a misplaced word would show.
            const uint64_t old = 0x1000000000ull * (i + 1) + i;
            memcpy(array + 8 * i, &old, 8);
        }
    }
    return 0;
}

// The host's info for the writer's table: hooks 1 and 3 valid, hook 0's word stale.
std::vector<uint8_t> hostInfo(const TableWriter& host, size_t rules)
{
    std::vector<uint8_t> info(84, 0);
    memcpy(info.data(), "filter", 7);
    // Bits 1 and 3 are set, so only those two hooks have meaningful offsets.
    putHost32(info, 32, 0x0a);
    putHost32(info, 36, 0x55);                          // hook 0: not valid
    putHost32(info, 40, host.offsetOf(0));              // hook 1
    putHost32(info, 48, host.offsetOf(2));              // hook 3
    putHost32(info, 60, host.offsetOf(3));              // underflow 1
    // Offset 7 lies inside the first entry, so there is no rule it could be mapped to.
    putHost32(info, 68, 7);                             // underflow 3 names no entry
    putHost32(info, 76, uint32_t(rules));
    putHost32(info, 80, uint32_t(host.out.size()));
    return info;
}

class NetfilterOptions : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        netfilterHostCall = recordingSocketcall;
        // The global outlives each test, so counts and captured bytes from an earlier one must be
        // dropped.
        filterHost = FilterHost();
        TableWriter host(false, kRules);
        filterHost.info = hostInfo(host, kRules.size());
        filterHost.entries = host.out;
        descriptorEntries::record(&main.thread, kFd, 34, "socket:[0]", 0);
    }
    void TearDown() override
    {
        netfilterHostCall = saved;
        tearDown();
    }
    // Writes the table name and the length into subject memory, then calls the handler. The name
    // overwrites the start of kValue on each call, while the rest of an earlier result stays
    // there, and kLength can be read afterwards to see what the handler did with the length.
    Answer get(uint32_t option, uint32_t length, const std::string& table = "filter")
    {
        putString(kValue, table);
        store32(kLength, length);
        bool isError = false;
        int64_t value = doNetfilterGetsockopt(&main.thread, &isError, kFd, 0, option, kValue,
                                              kLength);
        return Answer{int32_t(value), isError};
    }
    // Unlike get, this writes nothing first: the caller must have laid out the whole value at
    // kValue.
    Answer set(uint32_t option, uint32_t length)
    {
        bool isError = false;
        int64_t value = doNetfilterSetsockopt(&main.thread, &isError, kFd, 0, option, kValue,
                                              length);
        return Answer{int32_t(value), isError};
    }
    void store32(SubjectAddress at, uint32_t v)
    {
        for (uint32_t i = 0; i < 4; ++i)
            pages.at(at + i)[0] = uint8_t(v >> (8 * i));
    }
    void fillBytes(SubjectAddress at, uint32_t count, uint8_t value)
    {
        for (uint32_t i = 0; i < count; ++i)
            pages.at(at + i)[0] = value;
    }
    // Looks up each byte by its own address, so a table longer than a page doesn't depend on pages
    // being adjacent in host memory.
    void storeBytes(SubjectAddress at, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            pages.at(at + uint32_t(i))[0] = bytes[i];
    }

    static constexpr uint32_t kFd = 200;
    static constexpr SubjectAddress kLength = kPath;
    // Far enough past the length word at kPath that counters and length don't overlap.
    static constexpr SubjectAddress kCounters = kPath + 0x100;
    static constexpr SubjectAddress kValue = kSecondPath;
    // Initialized when the fixture is constructed, which is before SetUp installs the recorder, so
    // TearDown restores the real value.
    NetfilterHostCall saved = netfilterHostCall;
};

TEST_F(NetfilterOptions, TablesReadBackInTheSubjectsLayout)
{
    TableWriter subject(true, kRules);
    // A wrong info length: EINVAL, the length word as it was.
    Answer wrong = get(64, 83);
    EXPECT_TRUE(wrong.isError);
    EXPECT_EQ(wrong.value, EINVAL);
    EXPECT_EQ(load32(kLength), 83u);

    ASSERT_FALSE(get(64, 84).isError);
    // Taken after the info request, so the checks below count only further host calls.
    const int fetched = filterHost.gets;
    EXPECT_EQ(load32(kValue + 32), 0x0au);
    EXPECT_EQ(load32(kValue + 36), 0u);                  // hook 0 not valid
    EXPECT_EQ(load32(kValue + 40), subject.offsetOf(0));
    // The host's 440 has to become 420, the start of the same rule in the smaller layout.
    EXPECT_EQ(load32(kValue + 48), subject.offsetOf(2));
    EXPECT_EQ(load32(kValue + 60), subject.offsetOf(3));
    EXPECT_EQ(load32(kValue + 68), 0u);                  // names no entry
    EXPECT_EQ(load32(kValue + 76), uint32_t(kRules.size()));
    EXPECT_EQ(load32(kValue + 80), uint32_t(subject.out.size()));
    EXPECT_EQ(load32(kLength), 84u);

    // The entries come from the cache: every byte as the x86 layout has it, the jump moved.
    const uint32_t size = uint32_t(subject.out.size());
    ASSERT_FALSE(get(65, 36 + size).isError);
    EXPECT_EQ(filterHost.gets, fetched);
    EXPECT_EQ(load32(kValue + 32), size);
    const std::string expected(subject.out.begin(), subject.out.end());
    EXPECT_EQ(loadBytes(kValue + 36, size), expected);

    // Too short for the whole table: EINVAL, nothing written past the name.
    fillBytes(kValue + 32, 16, 0xEE);
    Answer shortBuffer = get(65, 36 + size - 1);
    EXPECT_EQ(shortBuffer.value, EINVAL);
    EXPECT_EQ(loadBytes(kValue + 32, 16), std::string(16, '\xEE'));

    // Another table's name fetches anew.
    ASSERT_FALSE(get(65, 36 + size, "nat").isError);
    // One call for the info and one for the entries. The total also shows that the request refused
    // as too short did not go to the host.
    EXPECT_EQ(filterHost.gets, fetched + 2);
    EXPECT_EQ(filterHost.lastName, "nat");
}

TEST_F(NetfilterOptions, ReplacementsReachTheHostInItsLayout)
{
    TableWriter subject(true, kRules);
    TableWriter host(false, kRules);
    // Fills the cache first; otherwise the last check of this test could not tell whether the
    // replacement emptied it.
    ASSERT_FALSE(get(64, 84).isError);
    std::vector<uint8_t> head(92, 0);
    memcpy(head.data(), "filter", 7);
    const TableWriter& s = subject;
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(32, 0x0a);
    put(36, uint32_t(kRules.size()));
    put(40, uint32_t(s.out.size()));
    put(48, s.offsetOf(0));   // hook 1
    put(56, s.offsetOf(2));   // hook 3
    put(68, s.offsetOf(3));   // underflow 1
    put(76, 9);               // underflow 3: names no entry, kept
    put(84, 2);               // two counter pairs
    put(88, kCounters);
    storeBytes(kValue, head);
    storeBytes(kValue + 92, s.out);
    // Stores the words 1, 2, 3 and 4, which the subject sees as two pairs of 64-bit counters, the
    // first word being 0x0000000200000001.
    for (uint32_t i = 0; i < 4; ++i)
        store32(kCounters + 4 * i, i + 1);

    const Answer a = set(64, uint32_t(92 + s.out.size()));
    ASSERT_FALSE(a.isError) << a.value;
    EXPECT_EQ(filterHost.lastSetOption, 64u);
    const std::vector<uint8_t>& h = filterHost.handedIn;
    // The host's header and entries both grow, from 92 + 928 to 96 + 960 bytes.
    ASSERT_EQ(h.size(), 96 + host.out.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data())), "filter");
    uint32_t word;
    memcpy(&word, h.data() + 40, 4);
    EXPECT_EQ(word, uint32_t(host.out.size()));
    memcpy(&word, h.data() + 48, 4);
    EXPECT_EQ(word, host.offsetOf(0));
    memcpy(&word, h.data() + 68, 4);
    EXPECT_EQ(word, host.offsetOf(3));
    memcpy(&word, h.data() + 76, 4);
    EXPECT_EQ(word, 9u);
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 96, h.end()), host.out);
    // The counters went over swapped, and the old ones came back swapped.
    uint64_t first = 0;
    memcpy(&first, filterHost.counters.data(), 8);
    EXPECT_EQ(first, 0x0000000200000001ull);
    EXPECT_EQ(load64(kCounters), 0x1000000000ull);
    EXPECT_EQ(load64(kCounters + 24), 0x4000000003ull);

    // The cache went with the replacement: the next read asks the host again.
    const int before = filterHost.gets;
    ASSERT_FALSE(get(65, 36 + uint32_t(s.out.size())).isError);
    EXPECT_EQ(filterHost.gets, before + 2);
}

TEST_F(NetfilterOptions, CountersAreAddedSwapped)
{
    putString(kValue, "filter");
    store32(kValue + 32, 1);
    store32(kValue + 36, 0x11);
    store32(kValue + 40, 0x22);
    store32(kValue + 44, 0x33);
    store32(kValue + 48, 0x44);
    ASSERT_FALSE(set(65, 52).isError);
    // The pair starts at 36 in the subject's record but at 40 in the host's, where 64-bit values
    // are aligned to 8, so 52 bytes become 56.
    ASSERT_EQ(filterHost.handedIn.size(), 56u);
    uint64_t packets = 0;
    memcpy(&packets, filterHost.handedIn.data() + 40, 8);
    EXPECT_EQ(packets, 0x0000002200000011ull);
    // A count whose pairs run past the pages: EFAULT before the host.
    store32(kValue + 32, 0x100000);
    EXPECT_EQ(set(65, 52).value, EFAULT);
    EXPECT_EQ(filterHost.sets, 1);
}

using NetfilterOptionsDeathTest = NetfilterOptions;

// A table holding a record without a conversion is refused whole; the host never sees it.
TEST_F(NetfilterOptionsDeathTest, RecordsWithoutARuleAreRefused)
{
    // Four rules are needed because hostInfo asks for the offset of rule 3.
    std::vector<FilterRule> rules(4);
    rules[0].match = "limit";
    TableWriter subject(true, rules);
    std::vector<uint8_t> head(92, 0);
    memcpy(head.data(), "filter", 7);
    head[36] = 4;
    // The four rules take 628 bytes, 0x274, so two bytes of the little-endian size word are
    // enough.
    head[40] = uint8_t(subject.out.size());
    head[41] = uint8_t(subject.out.size() >> 8);
    storeBytes(kValue, head);
    storeBytes(kValue + 92, subject.out);
    Answer stored = set(64, uint32_t(92 + subject.out.size()));
    EXPECT_TRUE(stored.isError);
    // A host table with it: the read names the other direction's converter.
    TableWriter host(false, rules);
    filterHost.info = hostInfo(host, rules.size());
    filterHost.entries = host.out;
    Answer read = get(64, 84);
    EXPECT_TRUE(read.isError);
    Answer unknown = get(66, 84);
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ(unknown.value, ENOPROTOOPT);
}

// Calls the converter directly, without handlers or cache, on 200 rules of mixed sizes. Rule 5,
// for example, jumps to rule 6, which starts at 1104 in the host's layout and at 1064 in the
// subject's, so each jump has to be recomputed.
TEST(NetfilterTables, LargeTablesConvertWhole)
{
    std::vector<FilterRule> rules(200);
    for (size_t i = 0; i < rules.size(); ++i) {
        rules[i].match = i % 3 == 0 ? "tcp" : i % 3 == 1 ? "udp" : "";
        rules[i].jumpTo = i + 1 < rules.size() && i % 5 == 0 ? int(i + 1) : -1;
        rules[i].packets = i;
    }
    rules.back().target = "ERROR";
    TableWriter subject(true, rules);
    TableWriter host(false, rules);
    CommonIPTGetInfo info = {};
    memcpy(info.bytes, hostInfo(host, rules.size()).data(), 84);
    std::vector<uint8_t> hostEntries(40, 0);
    hostEntries.insert(hostEntries.end(), host.out.begin(), host.out.end());
    TargetIPTGetEntries from = {hostEntries.data(), uint32_t(hostEntries.size())};
    // The host's size is enough room, since the subject's header and records are never larger than
    // the host's.
    std::vector<uint8_t> converted(hostEntries.size(), 0);
    SubjectIPTGetEntries to = {converted.data(), uint32_t(converted.size())};
    CommonIPTGetInfo subjectInfo = {};
    ASSERT_TRUE(superMangleAllNetfilterInformation(&subjectInfo, &info, &to, &from));
    // The size goes in as the capacity and comes back as the number of bytes the result takes.
    ASSERT_EQ(to.size, 36 + subject.out.size());
    EXPECT_TRUE(std::equal(subject.out.begin(), subject.out.end(), converted.begin() + 36));
}

} // namespace
