// Listings of the synthesised directories as host directory records.
#include "fuse/proc-Slinux/ProcEmulation.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One decoded directory entry. The fields are copied out of the packed bytes, so the struct's own
// layout need not match that of the listing.
struct Record {
    uint64_t inode;
    uint64_t offset;
    uint16_t length;
    uint8_t type;
    std::string name;
};

// Walks the listing by the length stored in the records. Inode, offset and length take 8 + 8 + 2
// bytes; the 64-bit form then has a type byte, so its name starts at 19 instead of 18. The name is
// read up to its NUL, which leaves the padding out.
std::vector<Record> records(const uint8_t* bytes, int size, bool is64)
{
    std::vector<Record> out;
    for (int at = 0; at < size;) {
        Record r;
        memcpy(&r.inode, bytes + at, 8);
        memcpy(&r.offset, bytes + at + 8, 8);
        memcpy(&r.length, bytes + at + 16, 2);
        r.type = is64 ? bytes[at + 18] : 0;
        r.name = reinterpret_cast<const char*>(bytes + at + (is64 ? 19 : 18));
        out.push_back(r);
        // A zero length would leave the position unchanged and loop forever. The record is kept,
        // so the caller still sees it.
        if (r.length == 0)
            break;
        at += r.length;
    }
    return out;
}

// A repeated name keeps its last record. Looking up an unlisted name with [] gives a zeroed
// record, so the non-zero inodes and lengths expected below also show that the entry is there.
std::map<std::string, Record> byName(const std::vector<Record>& list)
{
    std::map<std::string, Record> out;
    for (const Record& r : list)
        out[r.name] = r;
    return out;
}

TEST(ProcListings, FixedListsCarryTheirInodesAndLengths)
{
    uint8_t buffer[8192];
    bool failed = true;
    int size = ProcEmulation::fillFakeDirents64(getpid(), &failed, PROC_ROOT, 0, buffer,
                                                int(sizeof buffer));
    ASSERT_FALSE(failed);
    std::map<std::string, Record> root = byName(records(buffer, size, true));
    EXPECT_EQ(root["kmsg"].inode, 0xbeebee0fu);
    EXPECT_EQ(root["vmstat"].inode, 0xbeebee23u);
    // 19 bytes before the name, 4 for the name and 1 for its NUL make 24, already a multiple of 8.
    EXPECT_EQ(root["stat"].length, 24u);
    EXPECT_EQ(root["self"].type, 10u);
    EXPECT_EQ(root["net"].type, 10u);  // a link to self/net, as on Linux
    EXPECT_EQ(root["."].offset, 0u);
    EXPECT_EQ(root[".."].offset, 1u);
    // Without other translator processes: the own process and 1.
    ASSERT_EQ(root.count("1"), 1u);
    EXPECT_EQ(root.count(std::to_string(getpid())), 1u);
    EXPECT_EQ(root["1"].type, 4u);

    size = ProcEmulation::fillFakeDirents64(getpid(), &failed, PROC_SELF, 0, buffer,
                                            int(sizeof buffer));
    std::map<std::string, Record> self = byName(records(buffer, size, true));
    EXPECT_EQ(self["mapped_base"].inode, 0xbeebed09u);
    // 19 + 11 + 1 = 31, rounded up to 32.
    EXPECT_EQ(self["mapped_base"].length, 32u);
    EXPECT_EQ(self["exe"].type, 10u);

    size = ProcEmulation::fillFakeDirents64(getpid(), &failed, PROC_NET, 0, buffer,
                                            int(sizeof buffer));
    EXPECT_EQ(byName(records(buffer, size, true))["unix"].inode, 0xbeebef27u);
}

TEST(ProcListings, RootListsOnlyEntriesThatExist)
{
    uint8_t buffer[8192];
    bool failed = true;
    int size = ProcEmulation::fillFakeDirents64(getpid(), &failed, PROC_ROOT, 0, buffer,
                                                int(sizeof buffer));
    ASSERT_FALSE(failed);
    size_t named = 0;
    for (const Record& r : records(buffer, size, true)) {
        // Process directories, recognised by a leading digit, are left to the previous test; they
        // come and go.
        if (r.name == "." || r.name == ".." || isdigit((unsigned char)r.name[0]))
            continue;
        named++;
        struct stat st;
        // lstat looks at the entry itself, so a link whose target is missing still counts as
        // existing.
        EXPECT_EQ(lstat(("/proc/" + r.name).c_str(), &st), 0) << r.name << " is listed";
    }
    // Without this count an empty listing would pass.
    EXPECT_GT(named, 10u);
}

TEST(ProcListings, OldFormHasNoTypeByteAndTheWholeListingMustFit)
{
    uint8_t buffer[4096];
    bool failed = true;
    int size = ProcEmulation::fillFakeDirents(getpid(), &failed, PROC_SELF_ATTR, 0, buffer,
                                              int(sizeof buffer));
    ASSERT_FALSE(failed);
    std::vector<Record> attr = records(buffer, size, false);
    ASSERT_EQ(attr.size(), 6u);
    EXPECT_EQ(attr[2].name, "current");
    EXPECT_EQ(attr[2].inode, 0xbeeb0b01u);
    EXPECT_EQ(attr[2].length, 32u);  // 7 + 19 rounded up to 8
    EXPECT_EQ(attr[5].name, "prev");

    // The fill pattern makes a write to the start of the buffer visible after the refused call.
    memset(buffer, 0x5a, sizeof buffer);
    // One byte less than the listing needs. Failure is a positive errno value as the result
    // together with the flag, not a negative number.
    EXPECT_EQ(ProcEmulation::fillFakeDirents(getpid(), &failed, PROC_SELF_ATTR, 0, buffer,
                                             size - 1),
              EINVAL);
    EXPECT_TRUE(failed);
    EXPECT_EQ(buffer[0], 0x5a);  // nothing written
}

} // namespace
