// The x86 core image read back from its file: the ELF headers, the notes and the register
// values they carry, the regions' contents, and the cross readelf's view of the file.
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/X86CoreFileGenerator.h"

#include "fuse/Slinux/ElfStackBuilder.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/X87RegisterImage.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Lays out a small subject address space and threads with known register values, has the generator
// write a core for them, and reads the file back at the fixed offsets of the 32-bit ELF and i386
// note layouts. SetUp swaps in its own memory reader, areas and argument range, which are
// process-wide, and TearDown restores or clears them. A test first sets the exception level or
// adds threads, then calls generateAndRead, and checks the returned copy against the same regions
// and seed formula that filled the input.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Built from single bytes, so neither the host's byte order nor alignment matters: 78 56 34 12
// reads as 0x12345678.
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Subject regions of the tests and the host bytes behind them.
struct Region {
    uint32_t start;
    uint32_t extent;
    uint32_t used;  // the top of the extent when growable
    bool readable, writable, executable, growable;
    // Holds `used` bytes, not `extent`, and index 0 stands for base(), not for `start`.
    std::vector<uint8_t> bytes;
    // A growable region is in use from its top down: 0xBFF00000 + 0x100000 - 0x3000 gives
    // 0xBFFFD000.
    uint32_t base() const { return growable ? start + extent - used : start; }
};

// The reader hook is a plain function pointer and can't carry the fixture, so SetUp leaves the
// current test's regions here.
std::vector<Region>* testRegions;

// Permissions are not looked at: the unreadable region resolves too, so its absence from a core is
// not this function's doing. An address in the unused part of a stack's reservation gives null.
const void* testHostAddress(uint64_t subjectAddress)
{
    for (Region& r : *testRegions)
        if (subjectAddress >= r.base() && subjectAddress < uint64_t(r.base()) + r.used)
            return r.bytes.data() + (subjectAddress - r.base());
    return nullptr;
}

struct Note {
    uint32_t type;
    std::vector<uint8_t> descriptor;
};

// The file as a reader of i386 cores sees it.
struct CoreFile {
    std::vector<uint8_t> bytes;
    // Offset 28 of the ELF header holds the program header table's place and offset 32 the section
    // header table's; their entries are 32 and 40 bytes long.
    const uint8_t* programHeader(unsigned i) const { return &bytes[le32(&bytes[28]) + 32 * i]; }
    const uint8_t* sectionHeader(unsigned i) const { return &bytes[le32(&bytes[32]) + 40 * i]; }
    unsigned segmentCount() const { return le16(&bytes[44]); }
    unsigned sectionCount() const { return le16(&bytes[48]); }
    // Walks the notes of segment 0, which must be the note segment. The checks inside are EXPECTs
    // because gtest's ASSERTs can't be used in a function that returns a value.
    std::vector<Note> notes() const
    {
        std::vector<Note> out;
        const uint8_t* note = programHeader(0);
        size_t at = le32(note + 4);
        const size_t end = at + le32(note + 16);
        while (at + 12 <= end) {
            const uint32_t nameSize = le32(&bytes[at]);
            const uint32_t size = le32(&bytes[at + 4]);
            Note n;
            n.type = le32(&bytes[at + 8]);
            EXPECT_EQ(nameSize, 5u);
            EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[at + 12]), "CORE");
            // Names are padded to four bytes: "CORE" with its zero is 5, padded to 8, so the
            // descriptor starts 20 bytes after the note.
            at += 12 + ((nameSize + 3) & ~3u);
            // The descriptor is copied without its padding, so tests see its true size; a 31-byte
            // one still takes 32 bytes in the file.
            n.descriptor.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
            at += (size + 3) & ~3u;
            out.push_back(n);
        }
        // A wrong size or padding in one note would make the walk miss the segment's end.
        EXPECT_EQ(at, end);
        return out;
    }
    std::string sectionName(unsigned i) const
    {
        // The name table is taken to be the last section; a section header's first word is an
        // offset into it.
        const uint8_t* table = sectionHeader(sectionCount() - 1);
        return reinterpret_cast<const char*>(&bytes[le32(table + 16) + le32(sectionHeader(i))]);
    }
};

// Gives an empty string when the pipe can't be opened, so the caller's searches fail with no text
// shown.
std::string readelf(const char* options, const std::string& path)
{
    std::string out;
    FILE* pipe = popen(("i686-linux-gnu-readelf -W " + std::string(options) + " '" + path +
                        "'").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

// pr_reg order of the i386 prstatus, and the register slot each word comes from.
constexpr RegisterID kPrRegSlots[17] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP,
                                        REG_EAX, REG_DS,  REG_ES,  REG_FS,  REG_GS,
                                        REG_ORIG_EAX, REG_EIP, REG_CS, REG_EIP, REG_ESP, REG_SS};
// Indices into pr_reg. The flags have no slot of their own, being put together from single flag
// slots, so the table above repeats REG_EIP at 14 to fill the place.
constexpr unsigned kEip = 12, kEflags = 14;
// newThread adds its seed to this, so each test thread stops elsewhere: seed 0x100 gives
// 0x08048223.
constexpr uint32_t kStoppedAt = 0x08048123;

class CoreImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedReader_ = ELFWriter::subjectHostAddress;
        savedPrecise_ = preciseExceptionsEnabled;
        savedThreadManager_ = threadManager;
        ELFWriter::subjectHostAddress = testHostAddress;
        testRegions = &regions_;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/coreimage.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/core";

        regions_ = {
            {0x08048000, 0x2000, 0x2000, true, false, true, false, {}},
            {0x0804A000, 0x1000, 0x1000, false, false, false, false, {}},
            {0x0804B000, 0x1000, 0x1000, true, true, false, false, {}},
            // A stack whose reservation lies below the part in use.
            {0xBFF00000, 0x100000, 0x3000, true, true, false, true, {}},
        };
        RangeMemoryManager::reset();
        for (Region& r : regions_) {
            r.bytes.resize(r.used);
            // The start page number shifts the pattern, so regions differ: the code begins with
            // 0x48, the data with 0x4B, the stack with 0x00. A region written with another's bytes
            // would fail the compare.
            for (size_t i = 0; i < r.used; ++i)
                r.bytes[i] = uint8_t((r.start >> 12) + i * 7);
            RangeMemoryManager::addArea(r.start, r.extent, r.readable, r.writable, r.executable,
                                        VMArea::KIND_ANONYMOUS, false, nullptr, -1, 0, 0);
            // addArea was given the whole reservation; currentSize then limits the part in use to
            // the top 0x3000 bytes.
            if (r.growable) {
                VMArea* area = RangeMemoryManager::findArea(r.start);
                area->growable = 1;
                area->currentSize = r.used;
            }
        }
        // The argument area: argv[0] and one more string.
        static const char kArguments[] = "/bin/crashing\0-v";
        // Copied after the fill, or the pattern would overwrite it. Offset 0x100 of the region at
        // 0x0804B000 must agree with the start address set below.
        memcpy(&regions_[2].bytes[0x100], kArguments, sizeof kArguments);
        subjectArgumentAreaStart = 0x0804B100;
        // The array is 17 bytes with its closing zero, which is left out: the area ends at
        // 0x0804B110.
        subjectArgumentAreaEnd = subjectArgumentAreaStart + sizeof kArguments - 1;

        thread_ = newThread(syscall(SYS_gettid), 0x100);
        storeRegisterSlot(thread_->registerBlock, REG_CF, 1);
        storeRegisterSlot(thread_->registerBlock, REG_ZF, 1);
        storeRegisterSlot(thread_->registerBlock, REG_OF, 1);
        storeRegisterSlot(thread_->registerBlock, REG_AC, 1);
        storeRegisterSlot(thread_->registerBlock, REG_NT, 1);
        // The direction flag lives in the thread's state word and not in a register slot, unlike
        // the flags above.
        X86DataManagement::setFlagsWord(thread_, kWordDirectionFlag);
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGABRT;
        // A negative code shows that the sign survives in the 32-bit field, and differs from the
        // signal number and errno beside it.
        info_.si_code = -6;
        info_.si_errno = 3;
    }

    void TearDown() override
    {
        ELFWriter::subjectHostAddress = savedReader_;
        preciseExceptionsEnabled = savedPrecise_;
        threadManager = savedThreadManager_;
        // These addresses lead to the fixture's own bytes, which go away with it.
        subjectArgumentAreaStart = subjectArgumentAreaEnd = 0;
        RangeMemoryManager::reset();
        if (system(("rm -rf '" + dir_ + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir_;
    }

    // A thread whose register slots hold distinct values from `seed` on.
    ThreadContext* newThread(long tid, uint32_t seed)
    {
        ThreadContext* t = new ThreadContext(false);
        t->allocateRegisterBlock();
        t->tid = uint32_t(tid);
        // Steps of 0x11 stay below 0x1000 over all 17 words, so threads with different seeds share
        // no value: seed 0x100 puts 0x100066 in EAX.
        for (unsigned i = 0; i < 17; ++i)
            storeRegisterSlot(t->registerBlock, kPrRegSlots[i], seed * 0x1000 + i * 0x11);
        // Must follow the loop, which writes the EIP slot twice, at 12 and at 14.
        storeRegisterSlot(t->registerBlock, REG_EIP, kStoppedAt + seed);
        threads_.push_back(t);
        return t;
    }

    // Repeats newThread's formula, so the two must change together. Words 12 and 14 don't follow
    // it, and callers work those out apart.
    static uint32_t expectedWord(uint32_t seed, unsigned i)
    {
        return seed * 0x1000 + i * 0x11;
    }

    // With a cap of 0 the tests expect each readable region in full. A second call writes to the
    // same path, but a CoreFile returned earlier keeps its own copy.
    CoreFile generateAndRead(uint64_t cap = 0)
    {
        X86CoreFileGenerator generator;
        EXPECT_TRUE(generator.generateCore(thread_, &info_, cap));
        EXPECT_TRUE(generator.writeCore(path_.c_str()));
        CoreFile file;
        FILE* f = fopen(path_.c_str(), "rb");
        if (f == nullptr) {
            ADD_FAILURE() << "no core at " << path_;
            return file;
        }
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            file.bytes.insert(file.bytes.end(), buffer, buffer + n);
        fclose(f);
        return file;
    }

    std::vector<Region> regions_;
    std::vector<ThreadContext*> threads_;
    ThreadContext* thread_ = nullptr;
    siginfo_t info_;
    std::string dir_, path_;
    const void* (*savedReader_)(uint64_t) = nullptr;
    bool savedPrecise_ = false;
    ThreadManager* savedThreadManager_ = nullptr;
};

TEST_F(CoreImage, OneThreadGivesFiveNotesAndItsRegisters)
{
    preciseExceptionsEnabled = true;
    CoreFile core = generateAndRead();
    // 52 bytes is the size of a 32-bit ELF header, so the fixed offsets read below are inside the
    // file.
    ASSERT_GT(core.bytes.size(), 52u);
    const uint8_t ident[8] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
    EXPECT_EQ(memcmp(core.bytes.data(), ident, sizeof ident), 0);
    EXPECT_EQ(le16(&core.bytes[16]), 4u);  // ET_CORE
    EXPECT_EQ(le16(&core.bytes[18]), 3u);  // EM_386

    const std::vector<Note> notes = core.notes();
    const uint32_t types[] = {1, 3, 4, 6, 2};  // prstatus prpsinfo taskstruct auxv fpregs
    ASSERT_EQ(notes.size(), 5u);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(notes[i].type, types[i]) << "note " << i;

    const uint8_t* status = notes[0].descriptor.data();
    // The register words start at 72 and take 17 * 4 bytes, up to 140; the floating-point valid
    // word makes it 144.
    ASSERT_EQ(notes[0].descriptor.size(), 144u);
    EXPECT_EQ(le32(status), uint32_t(SIGABRT));
    EXPECT_EQ(le32(status + 4), uint32_t(-6));
    EXPECT_EQ(le32(status + 8), 3u);
    EXPECT_EQ(le16(status + 12), uint32_t(SIGABRT));
    EXPECT_EQ(le32(status + 24), thread_->tid);
    EXPECT_EQ(le32(status + 28), uint32_t(getppid()));
    for (unsigned i = 0; i < 17; ++i) {
        uint32_t expected = expectedWord(0x100, i);
        if (i == kEip)
            expected = kStoppedAt + 0x100;
        // The sum is 0x44C43. Bit 1 is set in any x86 flags word though no slot holds it.
        if (i == kEflags)  // CF ZF OF NT AC, bit 1, and DF from the state word
            expected = 0x1 | 0x2 | 0x40 | 0x800 | 0x4000 | 0x40000 | 0x400;
        EXPECT_EQ(le32(status + 72 + 4 * i), expected) << "pr_reg[" << i << "]";
    }
    // ORIG_EAX has a slot of its own, apart from EAX.
    EXPECT_NE(le32(status + 72 + 4 * 11), le32(status + 72 + 4 * 6));

    ASSERT_EQ(notes[1].descriptor.size(), 124u);
    const uint8_t* process = notes[1].descriptor.data();
    EXPECT_EQ(process[1], 'R');
    // The i386 record keeps the user id in 16 bits, so a larger id is compared by its low half.
    EXPECT_EQ(le16(process + 8), getuid() & 0xFFFF);
    EXPECT_EQ(le32(process + 12), uint32_t(getpid()));
    // The compare runs to the first zero byte, so it also shows that "-v" was not joined to
    // argv[0].
    EXPECT_STREQ(reinterpret_cast<const char*>(process + 44), "/bin/crashing");

    // The length 31 takes in the text's closing zero, which the note carries too.
    EXPECT_EQ(std::string(notes[2].descriptor.begin(), notes[2].descriptor.end()),
              std::string("UNIMPLEMENTED_CORE_TASK_STRUCT", 31));
    // Seven four-byte control words and eight ten-byte registers: 28 + 80.
    EXPECT_EQ(notes[4].descriptor.size(), 108u);
}

TEST_F(CoreImage, WithoutPreciseExceptionsEipIsTheMarkerAndDfIsClear)
{
    preciseExceptionsEnabled = false;
    CoreFile core = generateAndRead();
    const std::vector<Note> notes = core.notes();
    ASSERT_EQ(notes.size(), 5u);
    const uint8_t* status = notes[0].descriptor.data();
    EXPECT_EQ(le32(status + 72 + 4 * kEip), 0xDEADBEEFu);
    // The expected word is 0x44843: SetUp did set the direction flag, but without precise
    // exceptions its 0x400 is left out.
    EXPECT_EQ(le32(status + 72 + 4 * kEflags), 0x1u | 0x2 | 0x40 | 0x800 | 0x4000 | 0x40000);
}

TEST_F(CoreImage, ReadableRegionsAreLoadSegmentsWithTheirContents)
{
    CoreFile core = generateAndRead();
    // The note segment, then the three readable regions; the unreadable one is nowhere.
    ASSERT_EQ(core.segmentCount(), 4u);
    // The empty section, the notes, three regions and the name table. Region i is thus segment i +
    // 1 but section i + 2.
    ASSERT_EQ(core.sectionCount(), 6u);
    EXPECT_EQ(le16(&core.bytes[50]), 5u);
    const uint8_t* note = core.programHeader(0);
    EXPECT_EQ(le32(note), 4u);       // PT_NOTE
    EXPECT_EQ(le32(note + 8), 0u);   // address
    EXPECT_EQ(le32(note + 20), 0u);  // memory size
    struct Expected {
        const Region* region;
        // Segment flags add 4 for read, 2 for write and 1 for execute, so 5 is the code and 6 the
        // data and the stack.
        uint32_t flags;
    } expected[] = {{&regions_[0], 5}, {&regions_[2], 6}, {&regions_[3], 6}};
    for (unsigned i = 0; i < 3; ++i) {
        const uint8_t* ph = core.programHeader(i + 1);
        const Region& r = *expected[i].region;
        EXPECT_EQ(le32(ph), 1u);
        EXPECT_EQ(le32(ph + 8), r.base()) << i;
        EXPECT_EQ(le32(ph + 12), r.base()) << i;
        EXPECT_EQ(le32(ph + 16), r.used) << i;
        EXPECT_EQ(le32(ph + 20), r.used) << i;
        EXPECT_EQ(le32(ph + 24), expected[i].flags) << i;
        const uint32_t offset = le32(ph + 4);
        // Checked before the memcmp so that a bad offset ends the test and doesn't read past the
        // buffer; the 64-bit sum can't wrap.
        ASSERT_LE(uint64_t(offset) + r.used, core.bytes.size());
        EXPECT_EQ(memcmp(&core.bytes[offset], r.bytes.data(), r.used), 0) << i;
        EXPECT_EQ(core.sectionName(i + 2), ".text");
        // The name table begins with a zero, then ".shstrtab" at 1, "note0" at 11 and ".text" at
        // 17. Each region has its own six-byte ".text", giving 17, 23 and 29.
        EXPECT_EQ(le32(core.sectionHeader(i + 2)), 17 + 6 * i);
        EXPECT_EQ(le32(core.sectionHeader(i + 2) + 4), 1u);  // SHT_PROGBITS
    }
    EXPECT_EQ(le32(core.sectionHeader(1)), 11u);
    EXPECT_EQ(core.sectionName(1), "note0");
    EXPECT_EQ(le32(core.sectionHeader(5)), 1u);
    EXPECT_EQ(core.sectionName(5), ".shstrtab");
}

TEST_F(CoreImage, AMovedRegionStartsInItsPageAndTheNextOneAPageLater)
{
    CoreFile core = generateAndRead();
    const uint32_t page = uint32_t(sysconf(_SC_PAGESIZE));
    const uint8_t* first = core.programHeader(1);
    const uint8_t* second = core.programHeader(2);
    // The notes end inside a page: the first region moves past the next page boundary, to
    // its address's place in a page.
    const uint32_t notesEnd = le32(core.programHeader(0) + 4) + le32(core.programHeader(0) + 16);
    // The formula below holds just when the region has to move; notes that happened to end at its
    // place in the page would need no move.
    ASSERT_NE(notesEnd % page, regions_[0].base() % page);
    EXPECT_EQ(le32(first + 4), (notesEnd & ~(page - 1)) + page + regions_[0].base() % page);
    // The next one starts a page after the first region's data (moved on again when that is
    // not its place in a page).
    uint32_t next = le32(first + 4) + page + regions_[0].used;
    if (next % page != regions_[2].base() % page)
        next = (next & ~(page - 1)) + page + regions_[2].base() % page;
    EXPECT_EQ(le32(second + 4), next);
}

TEST_F(CoreImage, ACapBelowTheHeadersLeavesEveryRegionWithoutData)
{
    CoreFile core = generateAndRead(1);
    ASSERT_EQ(core.segmentCount(), 4u);
    for (unsigned i = 2; i < 5; ++i) {
        EXPECT_EQ(le32(core.sectionHeader(i) + 4), 8u) << i;  // SHT_NOBITS
        // The data is gone from both views: section i describes the same region as segment i - 1.
        EXPECT_EQ(le32(core.programHeader(i - 1) + 16), 0u) << i;
    }
    // The notes and the name table only.
    const uint8_t* table = core.sectionHeader(5);
    // The file ends where the name table does, so no region bytes follow it.
    EXPECT_EQ(core.bytes.size(), size_t(le32(table + 16) + le32(table + 20)));
    EXPECT_EQ(core.notes().size(), 5u);
}

TEST_F(CoreImage, TheRegionThatCrossesTheCapIsStillWhole)
{
    CoreFile whole = generateAndRead();
    // A cap that the first region's data passes.
    const uint64_t cap = le32(whole.programHeader(1) + 4) + 16;
    // Headers and notes are the same size in both runs, so the offset taken from the first still
    // holds here.
    CoreFile core = generateAndRead(cap);
    EXPECT_EQ(le32(core.sectionHeader(2) + 4), 1u);
    EXPECT_EQ(le32(core.programHeader(1) + 16), regions_[0].used);
    EXPECT_EQ(le32(core.sectionHeader(3) + 4), 8u);
    EXPECT_EQ(le32(core.sectionHeader(4) + 4), 8u);
}

TEST_F(CoreImage, EveryOtherThreadAddsItsStatusAndFpRecords)
{
    preciseExceptionsEnabled = true;
    threadManager = new ThreadManager();
    // The crashing thread is registered like the others but must not be written twice: five notes
    // plus two for each other thread make nine.
    threadManager->setContextForThread(thread_->tid, thread_);
    const uint32_t others[] = {0x7001, 0x7002};
    for (unsigned i = 0; i < 2; ++i)
        threadManager->setContextForThread(others[i], newThread(others[i], 0x200 + i));
    CoreFile core = generateAndRead();
    const std::vector<Note> notes = core.notes();
    const uint32_t types[] = {1, 3, 4, 6, 2, 1, 2, 1, 2};
    ASSERT_EQ(notes.size(), 9u);
    std::vector<uint32_t> seen;
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(notes[i].type, types[i]) << "note " << i;
    for (unsigned i = 5; i < 9; i += 2) {
        const uint8_t* status = notes[i].descriptor.data();
        const uint32_t tid = le32(status + 24);
        seen.push_back(tid);
        // The order of the other threads is left open, so the tid in the record picks the seed,
        // and the tids are sorted before the last compare.
        const uint32_t seed = tid == others[0] ? 0x200 : 0x201;
        // The other threads carry the crashing thread's signal number as well.
        EXPECT_EQ(le32(status), uint32_t(SIGABRT));
        EXPECT_EQ(le32(status + 72), expectedWord(seed, 0)) << tid;  // EBX
        EXPECT_EQ(le32(status + 72 + 4 * kEip), kStoppedAt + seed) << tid;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, std::vector<uint32_t>(others, others + 2));
}

TEST_F(CoreImage, TheX87StackIsInStackOrder)
{
    // ST(0) = 1.0 and ST(1) = -2.0, with TOP 6; C1 and C3 set.
    SubjectConventions conventions;
    SubjectExecutionState state(0, kStoppedAt);
    X87Value values[8];
    memset(values, 0, sizeof values);
    // The top mantissa bit is the explicit leading 1. Exponent 0x3fff is the bias, so 1.0; 0xc000
    // is the sign bit with 0x4000, one above the bias, so -2.0.
    values[0] = {0x8000000000000000ull, 0x3fff, {}};
    values[1] = {0x8000000000000000ull, 0xc000, {}};
    // Physical registers 6 and 7 in use, the others empty.
    conventions.putX87Registers(thread_, &state, 0x0fff, 6, values);
    // The three TOP bits are cleared first, or an older value would mix with the 6.
    state.stateWord = (state.stateWord & ~(7ull << kWordTopShift)) | (6ull << kWordTopShift);
    X86DataManagement::setFlagsWord(thread_, state.stateWord | kWordStackFault);
    storeRegisterSlot(thread_->registerBlock, REG_FPC1, 1);
    storeRegisterSlot(thread_->registerBlock, REG_FPC3, 1);
    CoreFile core = generateAndRead();
    const std::vector<Note> notes = core.notes();
    ASSERT_EQ(notes.size(), 5u);
    const uint8_t* fp = notes[4].descriptor.data();
    EXPECT_EQ(le32(fp), 0u);
    // TOP, C1, C3 and the stack fault bit come from different places and meet in one status word,
    // 0x7240.
    EXPECT_EQ(le32(fp + 4), (6u << 11) | (1u << 9) | (1u << 14) | (1u << 6));
    EXPECT_EQ(le32(fp + 8), 0x0fffu);
    // Registers start at 28, ten bytes apart, with the mantissa's high half at +4 and sign and
    // exponent at +8. ST(1) is therefore at 38, whatever its physical number.
    EXPECT_EQ(le32(fp + 28 + 4), 0x80000000u);
    EXPECT_EQ(le16(fp + 28 + 8), 0x3fffu);
    EXPECT_EQ(le32(fp + 38 + 4), 0x80000000u);
    EXPECT_EQ(le16(fp + 38 + 8), 0xc000u);
    EXPECT_EQ(le16(fp + 48 + 8), 0u);  // ST(2) is empty
}

TEST_F(CoreImage, TheCrossReadelfReadsAnI386Core)
{
    generateAndRead();
    // The three options print the file header, the segments and the notes, which between them hold
    // the texts searched for.
    const std::string header = readelf("-h -l -n", path_);
    const char* expected[] = {"ELF32", "little endian", "CORE (Core file)", "Intel 80386",
                              "NT_PRSTATUS", "NT_PRPSINFO", "NT_TASKSTRUCT", "NT_AUXV",
                              "NT_FPREGSET", "NOTE", "LOAD"};
    for (const char* text : expected)
        EXPECT_NE(header.find(text), std::string::npos) << text << " in:\n" << header;
}

TEST_F(CoreImage, WritingNeedsAnImage)
{
    X86CoreFileGenerator generator;
    // generateCore has not run, so writeCore must refuse, and do so before it creates the file.
    EXPECT_FALSE(generator.writeCore(path_.c_str()));
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0);
}

TEST_F(CoreImage, TheCoreIsPrivateToItsOwner)
{
    generateAndRead();
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
