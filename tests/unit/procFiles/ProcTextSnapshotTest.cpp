// The kept text of an open generated /proc file: made in one read however long it is, and
// maps made record by record past the last record read.
#include "fuse/proc-Slinux/ProcTextSnapshot.h"

#include "fuse/proc-Slinux/ProcEmulation.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// A text read from its start, as many bytes as asked for: a text read in two pieces would
// be the concatenation of two makings.
class FixedSource final : public ProcTextSource {
public:
    explicit FixedSource(std::string text, int error = 0) : text_(std::move(text)), error_(error) {}
    int64_t readFromStart(void* buffer, size_t size, int* error) override
    {
        reads++;
        if (error_ != 0) {
            *error = error_;
            return -1;
        }
        const size_t count = text_.size() < size ? text_.size() : size;
        memcpy(buffer, text_.data(), count);
        return int64_t(count);
    }
    int reads = 0;

private:
    std::string text_;
    int error_;
};

TEST(ProcTextSnapshot, AWholeTextIsMadeInOneReadWhateverItsLength)
{
    for (size_t length : {size_t(0), size_t(300), size_t(16384), size_t(100000)}) {
        FixedSource source(std::string(length, 'x'));
        CachedFileContent made = {nullptr, 0};
        int error = 0;
        ASSERT_TRUE(procTextSnapshot::make(&source, &made, &error)) << length;
        EXPECT_NE(made.bytes, nullptr);
        EXPECT_EQ(made.size, length);
        free(made.bytes);
    }
    FixedSource failing("", EACCES);
    CachedFileContent made = {nullptr, 0};
    int error = 0;
    EXPECT_FALSE(procTextSnapshot::make(&failing, &made, &error));
    EXPECT_EQ(error, EACCES);
}

const char kMaps[] = "08048000-08049000 r--p 00000000 fe:00 1 /bin/x\n"
                     "08049000-080b8000 r-xp 00001000 fe:00 1 /bin/x\n"
                     "bffff000-c0000000 r-xp 00000000 00:00 0\n";
constexpr uint64_t kLine = 47;  // the first two lines' length each

TEST(ProcTextSnapshot, MapsRecordsArePastTheLastOneRead)
{
    struct Case {
        const char* name;
        uint64_t resume;       // end address of the last record read
        uint64_t held;         // bytes already in the text
        uint64_t want;         // the read wants the text to reach this length
        uint64_t addedLines;   // whole lines taken
        uint64_t resumeAfter;
    } cases[] = {
        {"the first record for a one-byte read", 0, 0, 1, 1, 0x08049000},
        {"records up to the wanted length", 0, 0, kLine + 1, 2, 0x080b8000},
        {"the next record past the last read", 0x08049000, kLine, kLine + 1, 1, 0x080b8000},
        {"all that is left", 0x08049000, kLine, 100000, 2, 0xc0000000},
        {"nothing past the last record", 0xc0000000, 3 * kLine, 100000, 0,
         procTextSnapshot::kRecordsDone},
    };
    for (const Case& c : cases) {
        CachedFileContent text = {static_cast<uint8_t*>(malloc(c.held + 1)), c.held};
        memset(text.bytes, 'h', c.held);
        uint64_t resume = c.resume;
        ASSERT_TRUE(procTextSnapshot::appendRecords(kMaps, sizeof kMaps - 1, &resume, &text,
                                                    c.want))
            << c.name;
        const std::string added(reinterpret_cast<char*>(text.bytes) + c.held,
                                size_t(text.size - c.held));
        uint64_t lines = 0;
        for (char ch : added)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.addedLines) << c.name;
        EXPECT_TRUE(added.empty() || added.back() == '\n') << c.name << ": whole lines";
        EXPECT_EQ(resume, c.resumeAfter) << c.name;
        free(text.bytes);
    }
}

TEST(ProcTextSnapshot, OnlyTheGeneratedEntriesKeepATextAndOnlyMapsGrowsByRecords)
{
    EXPECT_TRUE(procTextSnapshot::keepsText(PROC_SELF_STAT));
    EXPECT_TRUE(procTextSnapshot::keepsText(PROC_SELF_STATUS));
    EXPECT_TRUE(procTextSnapshot::keepsText(PROC_SELF_MAPS));
    EXPECT_FALSE(procTextSnapshot::keepsText(PROC_KMSG));
    EXPECT_FALSE(procTextSnapshot::keepsText(PROC_SELF_EXE));
    EXPECT_FALSE(procTextSnapshot::keepsText(PROC_SELF_FD));
    EXPECT_FALSE(procTextSnapshot::keepsText(PROC_HOST));
    EXPECT_TRUE(procTextSnapshot::recordWise(PROC_SELF_MAPS));
    EXPECT_FALSE(procTextSnapshot::recordWise(PROC_SELF_STAT));
}

} // namespace
