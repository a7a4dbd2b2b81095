// The ELF writer's layout, read back by the cross readelf, and how it creates its file.
#include "fuse/Slinux-Sx86/ELFWriter.h"

#include "../fuseFiles/TempWorld.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Writes small ELF core files with ELFWriter and checks them through readelf, pread and lstat.
// SetUp makes a private directory and fills in the writer's header fields; a test adds segments
// made of section() values, calls writeOut, and then inspects the file or the file offsets that
// the writer stored in its segments. The name constants are byte offsets into kNames, so the
// string and the numbers must change together. The static subjectHostAddress hook is shared state,
// which TearDown puts back after each test.
const char kNames[] = "\0.shstrtab\0note0\0.text\0.data";
// Offset 0 is the empty name. ".shstrtab" starts at 1 and takes nine characters and a null, so
// "note0" is at 11; six bytes more give ".text" at 17, and another six ".data" at 23.
constexpr uint32_t kNote0 = 11, kText = 17, kData = 23;

// The searches in the tests rely on -W, which keeps each program header on one line. If the tool
// cannot be run, the output is empty and those searches fail.
std::string readelf(const char* options, const std::string& path)
{
    std::string command = std::string("i686-linux-gnu-readelf -W ") + options + " '" + path + "'";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

class ELFWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/elfwriter.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/core";
        writer_.type = 4;    // ET_CORE
        writer_.machine = 3; // EM_386
        writer_.names = kNames;
        // sizeof counts the literal's closing null, so the last name is terminated in the table
        // too.
        writer_.namesSize = int32_t(sizeof kNames);
        // The name table's own name, ".shstrtab", starts at offset 1.
        writer_.namesNameOffset = 1;
    }
    void TearDown() override
    {
        // The hook is static, so a replacement left in place would reach later tests.
        ELFWriter::subjectHostAddress = savedReader_;
        if (system(("rm -rf '" + dir_ + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir_;
    }

    // Only the pointer to the data is stored, so the bytes must live until writeOut has run; the
    // fixture's arrays do. Null is passed for a section without file content or one read from
    // subject memory.
    static ELFSection section(uint32_t name, uint32_t type, uint32_t flags, uint64_t address,
                              uint64_t size, const void* data)
    {
        ELFSection s;
        s.nameOffset = name;
        s.type = type;
        s.flags = flags;
        s.address = address;
        s.size = size;
        s.data = data;
        return s;
    }
    // The writer holds a count beside its vector of segments, and both have to grow together.
    void addSegment(uint32_t type, uint32_t flags, std::initializer_list<ELFSection> sections)
    {
        ELFSegment segment;
        segment.type = type;
        segment.flags = flags;
        segment.sections = sections;
        writer_.segments.push_back(segment);
        ++writer_.segmentCount;
    }

    std::string dir_, path_;
    ELFWriter writer_;
    // Initialised when the fixture is constructed, before a test can replace the hook.
    const void* (*savedReader_)(uint64_t) = ELFWriter::subjectHostAddress;
    uint8_t notes_[20] = {1, 2, 3, 4};
    // Only the first byte is non-zero, which marks where the text begins in the file.
    uint8_t text_[0x300] = {0x90};
    uint8_t data_[0x40] = {0xaa};
};

TEST_F(ELFWriterTest, TwoSegmentsOfFourSectionsEndWithTheNameTable)
{
    // In ELF terms, segment type 4 is a note and 1 a load segment, with flags 4 for read and 5 for
    // read and execute. Section type 7 is a note, 1 is file content and 8 is NOBITS.
    addSegment(4, 4, {section(kNote0, 7, 0, 0, sizeof notes_, notes_)});
    // The sections adjoin: 0x8048100 + 0x200 is 0x8048300, and 0x40 more is 0x8048340. That makes
    // 0x240 bytes in the file and, with the 0x100 of NOBITS, 0x340 in memory.
    addSegment(1, 5, {section(kText, 1, 2, 0x8048100, 0x200, text_),
                      section(kData, 1, 2, 0x8048300, 0x40, data_),
                      section(kData, 8, 2, 0x8048340, 0x100, nullptr)});
    ASSERT_EQ(writer_.writeOut(path_.c_str(), 0600), 0);

    const std::string header = readelf("-h", path_);
    EXPECT_NE(header.find("ELF32"), std::string::npos) << header;
    EXPECT_NE(header.find("little endian"), std::string::npos);
    EXPECT_NE(header.find("CORE (Core file)"), std::string::npos);
    EXPECT_NE(header.find("Intel 80386"), std::string::npos);
    // Six headers are the null section, the four added here and the name table, which comes last
    // at index 5.
    EXPECT_NE(header.find("Number of section headers:         6"), std::string::npos) << header;
    EXPECT_NE(header.find("Section header string table index: 5"), std::string::npos);
    const std::string sections = readelf("-S", path_);
    EXPECT_NE(sections.find("[ 5] .shstrtab         STRTAB"), std::string::npos) << sections;
    EXPECT_NE(sections.find("[ 1] note0"), std::string::npos);
    EXPECT_NE(sections.find("NOBITS"), std::string::npos);

    // The load segment covers its sections from the lowest address; the NOBITS one adds to the
    // memory size only.
    const std::string segments = readelf("-l", path_);
    EXPECT_NE(segments.find("0x08048100 0x08048100 0x00240 0x00340 R E"), std::string::npos)
        << segments;
}

TEST_F(ELFWriterTest, ALoadSegmentKeepsItsAddressesOffsetInThePage)
{
    addSegment(4, 4, {section(kNote0, 7, 0, 0, sizeof notes_, notes_)});
    addSegment(1, 5, {section(kText, 1, 2, 0x8049100, 0x300, text_)});
    ASSERT_EQ(writer_.writeOut(path_.c_str(), 0600), 0);
    // A page can be mapped from the file only if offset and address agree modulo the page size;
    // 0x8049100 leaves 0x100.
    ASSERT_EQ(writer_.segments[1].fileOffset % 4096, 0x100u);
    EXPECT_GT(writer_.segments[1].fileOffset, writer_.segments[0].fileOffset);
    // readelf agrees, and the bytes lie where the header says.
    char expected[32];
    snprintf(expected, sizeof expected, "LOAD           0x%06llx",
             static_cast<unsigned long long>(writer_.segments[1].fileOffset));
    const std::string segments = readelf("-l", path_);
    EXPECT_NE(segments.find(expected), std::string::npos) << segments;
    const int fd = open(path_.c_str(), O_RDONLY);
    uint8_t byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, off_t(writer_.segments[1].fileOffset)), 1);
    close(fd);
    EXPECT_EQ(byte, 0x90);
}

TEST_F(ELFWriterTest, ALinkAtTheNameIsReplacedNotFollowed)
{
    const std::string target = dir_ + "/precious";
    FILE* f = fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep me", f);
    fclose(f);
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    addSegment(4, 4, {section(kNote0, 7, 0, 0, sizeof notes_, notes_)});
    ASSERT_EQ(writer_.writeOut(path_.c_str(), 0600), 0);

    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // Seven is the length of "keep me"; a write through the link would have changed it.
    EXPECT_EQ(st.st_size, 7) << "the link's target is untouched";
    EXPECT_EQ(writer_.writeOut((dir_ + "/no/such/dir/core").c_str(), 0600), 3);
}

// The core's name was made in the world; a directory of it became a link out of the world
// before the file is made (another process of the program swapped it): the host's file of
// that name outside is neither removed nor replaced, and nothing is made outside.
TEST_F(ELFWriterTest, ADirectoryTurnedIntoALinkOutOfTheWorldLeadsNowhere)
{
    TempWorld world;
    world.mkdirs("d");
    const std::string precious = world.outside() + "/core";
    FILE* f = fopen(precious.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep me", f);
    fclose(f);
    // The parent of / is / itself, so surplus ".." steps do no harm, and the relative link reaches
    // the same outside directory as the absolute one.
    const std::string relative = "../../../../../../../../../.." + world.outside();
    const std::string forms[] = {world.outside(), relative};
    addSegment(4, 4, {section(kNote0, 7, 0, 0, sizeof notes_, notes_)});
    for (const std::string& text : forms) {
        // The real directory is moved aside and a link takes its name. The end of the round undoes
        // this, so the next form and the final write start from a real "d".
        ASSERT_EQ(rename(world.host("d").c_str(), world.host("d.dir").c_str()), 0);
        ASSERT_EQ(symlink(text.c_str(), world.host("d").c_str()), 0);
        EXPECT_NE(writer_.writeOut(world.host("d/core").c_str(), 0600), 0) << text;
        struct stat st;
        ASSERT_EQ(lstat(precious.c_str(), &st), 0) << text;
        EXPECT_EQ(st.st_size, 7) << text;
        ASSERT_EQ(unlink(world.host("d").c_str()), 0);
        ASSERT_EQ(rename(world.host("d.dir").c_str(), world.host("d").c_str()), 0);
    }
    // In the world the core is made as before.
    EXPECT_EQ(writer_.writeOut(world.host("d/core").c_str(), 0600), 0);
    struct stat st;
    EXPECT_EQ(lstat(world.host("d/core").c_str(), &st), 0);
}

// The hook is a plain function pointer and carries no context, so the mapping's base has to be a
// global, set before writeOut runs.
uint8_t* subjectBase = nullptr;
const void* fromTestSubject(uint64_t address)
{
    return subjectBase + address;
}

TEST_F(ELFWriterTest, AnUnreadablePieceOfSubjectMemoryIsWrittenAsZeros)
{
    void* mapped = mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    subjectBase = static_cast<uint8_t*>(mapped);
    // The fill comes before mprotect, since touching the middle page afterwards would fault.
    memset(subjectBase, 0x5a, 3 * 4096);
    ASSERT_EQ(mprotect(subjectBase + 4096, 4096, PROT_NONE), 0);
    ELFWriter::subjectHostAddress = fromTestSubject;
    // Subject addresses here are offsets into the mapping, so the section runs from 0 across three
    // pages. It has no data pointer; its bytes come through the hook.
    ELFSection memory = section(kText, 1, 2, 0, 3 * 4096, nullptr);
    memory.subjectMemory = true;
    addSegment(1, 4, {memory});
    ASSERT_EQ(writer_.writeOut(path_.c_str(), 0600), 0);

    const int fd = open(path_.c_str(), O_RDONLY);
    const off_t base = off_t(writer_.segments[0].fileOffset);
    uint8_t bytes[3] = {};
    EXPECT_EQ(pread(fd, &bytes[0], 1, base), 1);
    // One byte inside the protected page is sampled. The read at two pages then shows that the gap
    // neither ended the write nor shifted what follows.
    EXPECT_EQ(pread(fd, &bytes[1], 1, base + 4096 + 17), 1);
    EXPECT_EQ(pread(fd, &bytes[2], 1, base + 2 * 4096), 1);
    close(fd);
    munmap(mapped, 3 * 4096);
    EXPECT_EQ(bytes[0], 0x5a);
    EXPECT_EQ(bytes[1], 0) << "the unreadable page is a hole";
    EXPECT_EQ(bytes[2], 0x5a);
}

} // namespace
