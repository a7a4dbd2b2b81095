// The ELF peeker on real x86 programs, the translator's own (ppc64) file and malformed files.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/ELFPeeker.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// Runs the ELF peeker over prebuilt probe programs, the running test binary and small generated
// files, and checks what it reports. A test calls readFile first, with a path or with a null path
// and an open descriptor, and then queries the same peeker. Tests that walk the symbol list pass
// true as the second argument. Generated files are rewritten in place for the next case and
// unlinked at the end.
const std::string kX86Dir = HELIART_TEST_X86_DIR;

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string tempPath(const char* name)
{
    return std::string("/tmp/heliart-peeker-") + std::to_string(getpid()) + "-" + name;
}

// A bare ELF header of the given class, data order and machine, with one empty program header.
std::vector<uint8_t> bareHeader(uint8_t elfClass, uint8_t data, uint16_t machine)
{
    // 256 bytes hold the 52- or 64-byte header and leave zeroes where the program header offset
    // points.
    std::vector<uint8_t> b(256, 0);
    memcpy(b.data(), "\x7f" "ELF", 4);
    b[4] = elfClass;
    b[5] = data;
    b[6] = 1;
    auto put16 = [&](size_t at, uint16_t v) {
        // Data order 1 puts the low byte first: machine 62 is stored as 3e 00, and otherwise as 00
        // 3e.
        b[at + (data == 1 ? 0 : 1)] = v & 0xff;
        b[at + (data == 1 ? 1 : 0)] = v >> 8;
    };
    put16(0x10, 2);
    put16(0x12, machine);
    if (elfClass == 2) {
        // 64 fits in one byte, so setting the lowest-order byte of the 8-byte field is enough: its
        // first byte (0x20) in little-endian order, its last (0x27) in big-endian.
        b[data == 1 ? 0x20 : 0x27] = 64;  // e_phoff
    } else {
        // The same for the 4-byte field at 0x1c, with 52 as the size of the 32-bit header.
        b[data == 1 ? 0x1c : 0x1f] = 52;
    }
    return b;
}

}  // namespace

TEST(ElfPeeker, LittleEndianX86ExecutableIsRecognisedWithItsInterpreter)
{
    ELFPeeker peeker;
    peeker.readFile((kX86Dir + "/loader_probe_dynamic").c_str(), false, -1);
    ASSERT_TRUE(peeker.isValid());
    // True for this little-endian file, while the test's own big-endian file gives false.
    EXPECT_TRUE(peeker.isByteSwapped());
    EXPECT_EQ(peeker.getClassBits(), 32u);
    EXPECT_EQ(peeker.getArchitecture(), 8u);
    ASSERT_NE(peeker.getInterpreter(), nullptr);
    EXPECT_STREQ(peeker.getInterpreter(), "/lib/ld-linux.so.2");
    EXPECT_NE(peeker.getPltStart(), 0u);
    EXPECT_NE(peeker.getPltSize(), 0u);
}

TEST(ElfPeeker, StaticExecutableHasNoInterpreterAndNoPlt)
{
    ELFPeeker peeker;
    peeker.readFile((kX86Dir + "/loader_probe_static").c_str(), false, -1);
    ASSERT_TRUE(peeker.isValid());
    EXPECT_EQ(peeker.getInterpreter(), nullptr);
    EXPECT_EQ(peeker.getPltStart(), 0u);
    EXPECT_TRUE(peeker.hasFirstLoad());
    EXPECT_EQ(peeker.getFirstLoadAddress(), 0x8048000u);
}

TEST(ElfPeeker, TheTranslatorsOwnFileIsBigEndianPowerPc64)
{
    ELFPeeker peeker;
    // The kernel resolves this path to the running test binary, so the expectations hold for a
    // big-endian ppc64 build.
    peeker.readFile("/proc/self/exe", false, -1);
    ASSERT_TRUE(peeker.isValid());
    EXPECT_FALSE(peeker.isByteSwapped());
    EXPECT_EQ(peeker.getClassBits(), 64u);
    EXPECT_EQ(peeker.getArchitecture(), 11u);
}

TEST(ElfPeeker, ArchitectureCodesFollowTheMachine)
{
    // The code alone doesn't tell whether a file was accepted: machines 7 and 63 give 1 in valid
    // files, and 1 is also what rejected files report.
    struct Case {
        uint8_t elfClass;
        uint8_t data;
        uint16_t machine;
        uint32_t code;
    } cases[] = {
        {2, 1, 62, 9},  // x86-64 is not run
        {1, 1, 3, 8},   {1, 2, 20, 10}, {2, 2, 21, 11}, {1, 1, 40, 13}, {2, 1, 50, 12},
        {1, 2, 2, 5},   {1, 2, 18, 6},  {2, 2, 43, 7},  {1, 2, 8, 2},   {1, 1, 7, 1},
        {2, 1, 63, 1},
    };
    std::string path = tempPath("arch");
    for (const Case& c : cases) {
        writeWholeFile(path, bareHeader(c.elfClass, c.data, c.machine));
        // A new peeker for each case keeps results of the previous file out of this one.
        ELFPeeker peeker;
        peeker.readFile(path.c_str(), false, -1);
        EXPECT_TRUE(peeker.isValid()) << c.machine;
        EXPECT_EQ(peeker.getArchitecture(), c.code) << "machine " << c.machine;
    }
    unlink(path.c_str());
}

TEST(ElfPeeker, FilesThatAreNotElfAreNotValid)
{
    std::vector<std::vector<uint8_t>> files = {
        {},                                  // empty
        {'#', '!', '/', 'b', 'i', 'n'},      // a script
        bareHeader(3, 1, 20),                // EI_CLASS neither 1 nor 2 (an i386 file's
                                             // class the kernel does not read)
        {0x7f, 'E', 'L', 'F', 1, 1},         // identification cut short
    };
    std::vector<uint8_t> noPhoff = bareHeader(1, 1, 3);
    // Clears the byte that held 52, so the program header offset becomes 0 in an otherwise
    // unchanged i386 header. This is case 4 in the failure messages.
    noPhoff[0x1c] = 0;
    files.push_back(noPhoff);
    std::string path = tempPath("bad");
    for (size_t i = 0; i < files.size(); i++) {
        writeWholeFile(path, files[i]);
        ELFPeeker peeker;
        peeker.readFile(path.c_str(), false, -1);
        EXPECT_FALSE(peeker.isValid()) << "case " << i;
        EXPECT_EQ(peeker.getArchitecture(), 1u) << "case " << i;
    }
    unlink(path.c_str());
}

TEST(ElfPeeker, MissingFileKeepsTheOpenError)
{
    ELFPeeker peeker;
    peeker.readFile("/nonexistent/heliart/file", false, -1);
    EXPECT_FALSE(peeker.isValid());
    EXPECT_EQ(peeker.getOpenError(), ENOENT);
}

TEST(ElfPeeker, ReadingByDescriptorLeavesItOpen)
{
    int fd = open((kX86Dir + "/loader_probe_static").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ELFPeeker peeker;
    peeker.readFile(nullptr, false, fd);
    EXPECT_TRUE(peeker.isValid());
    EXPECT_EQ(peeker.getArchitecture(), 8u);
    // F_GETFD returns -1 for a closed descriptor, so this proves that the caller still owns fd and
    // has to close it.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

TEST(ElfPeeker, NearestSymbolBelowPrefersTheFirstNameAmongEqualValues)
{
    ELFPeeker peeker;
    peeker.readFile((kX86Dir + "/loader_probe_static").c_str(), true, -1);
    ASSERT_TRUE(peeker.isValid());
    uint64_t target = 0;
    uint64_t previous = 0;
    for (ElfSymbol* s = peeker.getSymbols(); s != nullptr; s = s->next) {
        // Equal neighbours are allowed, since aliases share an address. The loop doesn't stop at
        // the target, so the order of the whole list is checked.
        ASSERT_GE(s->value, previous) << "list not sorted by value";
        previous = s->value;
        if (strcmp(s->name, "loaderProbeTarget") == 0)
            target = s->value;
    }
    ASSERT_NE(target, 0u);
    // The search is strict, so target + 1 is the lowest address that can find a symbol valued
    // target. loaderProbeAliasA has the same value as loaderProbeTarget and is the one returned.
    ElfSymbol* nearest = peeker.findNearestSymbolBelow(target + 1, 2);
    ASSERT_NE(nearest, nullptr);
    EXPECT_STREQ(nearest->name, "loaderProbeAliasA");
    EXPECT_EQ(nearest->value, target);
    // An address equal to a symbol's value is not "below" it.
    ElfSymbol* before = peeker.findNearestSymbolBelow(target, 2);
    ASSERT_NE(before, nullptr);
    EXPECT_LT(before->value, target);
    EXPECT_GT(peeker.getSectionCount(), 10u);
}

TEST(ElfPeeker, StrippedFileYieldsNoSymbols)
{
    ELFPeeker peeker;
    peeker.readFile((kX86Dir + "/loader_probe_stripped").c_str(), true, -1);
    ASSERT_TRUE(peeker.isValid());
    EXPECT_EQ(peeker.getSymbols(), nullptr);
    // Even the highest 32-bit address finds nothing when the list is empty.
    EXPECT_EQ(peeker.findNearestSymbolBelow(0xffffffffu, 2), nullptr);
}

TEST(ElfPeeker, TruncatedCopiesNeverReadOutsideTheFile)
{
    std::vector<uint8_t> whole = readWholeFile(kX86Dir + "/loader_probe_dynamic");
    // Keeps the fixed cuts below, up to 1000 bytes, shorter than the file, so begin() + length
    // stays inside whole.
    ASSERT_GT(whole.size(), 4096u);
    std::string path = tempPath("cut");
    for (size_t length : {size_t(20), size_t(52), size_t(100), size_t(300), size_t(1000),
                          whole.size() / 2, whole.size() - 1}) {
        writeWholeFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + length));
        ELFPeeker peeker;
        peeker.readFile(path.c_str(), true, -1);
        // Only the 20-byte cut ends inside the 52-byte ELF header and must be rejected. For longer
        // cuts the verdict is left open; it is enough that readFile returns, even with symbols
        // requested.
        if (length < 52) {
            EXPECT_FALSE(peeker.isValid()) << length;
        }
    }
    unlink(path.c_str());
}

TEST(ElfPeeker, AnX86_64ProgramIsNotTakenForX86)
{
    ELFPeeker peeker;
    peeker.readFile((kX86Dir + "/loader_probe_x86_64").c_str(), true, -1);
    // The file is valid ELF, so a caller has to look at the architecture, 9 here against 8 for
    // i386, to turn it away.
    ASSERT_TRUE(peeker.isValid());
    EXPECT_TRUE(peeker.isByteSwapped());
    EXPECT_EQ(peeker.getClassBits(), 64u);
    EXPECT_EQ(peeker.getArchitecture(), 9u);
    EXPECT_EQ(peeker.getInterpreter(), nullptr);
    ElfSymbol* entry = nullptr;
    for (ElfSymbol* s = peeker.getSymbols(); s != nullptr; s = s->next) {
        if (strcmp(s->name, "x86_64ProbeEntry") == 0)
            entry = s;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, 2);
    // Compares pointers, so the search must return the node of the peeker's own list and not a
    // copy.
    EXPECT_EQ(peeker.findNearestSymbolBelow(entry->value + 1, 2), entry);
}
