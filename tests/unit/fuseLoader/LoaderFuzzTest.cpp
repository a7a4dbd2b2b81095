// Mutated copies of real programs: each load runs in a forked child (a fatal report ends the
// process, and a load changes process-wide state); the child must end by a normal exit, never by
// a signal.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SubjectLayout.h"

#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes altered copies of real i686 programs to a temporary file, loads each in a child and
// judges the loader by the child's exit status. Tests that know the right outcome call loadInChild
// directly and expect exactly 0 or 3; truncated and randomly changed copies go through
// expectSurvives, which accepts 0, 1 or 3. Every altered copy starts from unmodified bytes, so
// changes do not add up from one case to the next.
const std::string kX86Dir = HELIART_TEST_X86_DIR;

// 0 loaded, 1 a fatal report, 3 the load refused the file.
int loadInChild(const std::string& path, uint64_t pageMask)
{
    pid_t child = fork();
    if (child == 0) {
        // The child inherits the parent's region list. It is emptied first, since areas recorded
        // before the fork could occupy the image's range and change where it is placed.
        RangeMemoryManager::reset();
        ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
        loader.pageMask = pageMask;
        bool loaded = loader.loadFromPath(path.c_str());
        _exit(loaded ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A signal is reported above 1000, out of reach of an exit status, which is at most 255:
    // SIGSEGV (11) returns 1011.
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Stores v low byte first, as i386 headers hold it: 0x7fffff00 becomes 00 ff ff 7f. A store that
// would run past the end is dropped whole.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size())
        return;
    for (int i = 0; i < 4; i++)
        b[at + i] = (v >> (8 * i)) & 0xff;
}

// Steps a 64-bit linear congruential generator that wraps modulo 2^64 and returns its top 31 bits,
// so results stay below 0x80000000. The same seed repeats the same sequence.
uint32_t nextRandom(uint64_t* state)
{
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(*state >> 33);
}

class LoaderFuzzTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        original = readWholeFile(kX86Dir + "/loader_probe_static");
        ASSERT_GT(original.size(), 4096u);
        facts = readX86File(original);
        // The process id keeps test processes running at the same time from overwriting each
        // other's file.
        path = "/tmp/heliart-loader-fuzz-" + std::to_string(getpid());
    }
    void TearDown() override { unlink(path.c_str()); }
    void expectSurvives(const std::vector<uint8_t>& bytes, const char* what, uint64_t mask = 0xfff)
    {
        writeWholeFile(path, bytes);
        int result = loadInChild(path, mask);
        EXPECT_TRUE(result == 0 || result == 1 || result == 3) << what << ": " << result;
    }
    std::vector<uint8_t> original;
    X86FileFacts facts;
    std::string path;
};

}  // namespace

// The baseline for the tests below: with both page masks the untouched program loads, so a refusal
// there comes from the mutation.
TEST_F(LoaderFuzzTest, TheUnmutatedProgramLoads)
{
    writeWholeFile(path, original);
    EXPECT_EQ(loadInChild(path, 0xfff), 0);
    EXPECT_EQ(loadInChild(path, 0xffff), 0);
}

TEST_F(LoaderFuzzTest, FiguresOutsideTheFileAreRefused)
{
    size_t firstLoad = facts.phoff;
    for (uint32_t i = 0; i < facts.phnum; i++) {
        if (original[facts.phoff + i * 32] == 1) {
            firstLoad = facts.phoff + i * 32;
            break;
        }
    }
    // Offsets below 0x34 are in the ELF header, the others in a 32-byte program header. With
    // e_phoff 0xffffffe0 a single entry already ends at 2^32, which is 0 in 32-bit arithmetic, so
    // an end computed that way would look valid.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"e_phoff beyond the file", 0x1c, 0x7fffff00u, 4},
        {"e_phoff wrapping", 0x1c, 0xffffffe0u, 4},
        {"absurd e_phnum", 0x2c, 0xffff, 2},
        {"odd e_phentsize", 0x2a, 7, 2},
        {"p_filesz beyond the file", firstLoad + 16, 0x7ffff000u, 4},
        {"p_filesz above p_memsz", firstLoad + 20, 0x10, 4},
        {"segment past the 32-bit space", firstLoad + 8, 0xfffff000u, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = original;
        // e_phentsize (0x2a) and e_phnum (0x2c) are neighbouring 16-bit fields; a 32-bit store at
        // 0x2a would change both.
        if (c.width == 2) {
            bytes[c.at] = c.value & 0xff;
            bytes[c.at + 1] = (c.value >> 8) & 0xff;
        } else {
            put32(bytes, c.at, c.value);
        }
        writeWholeFile(path, bytes);
        EXPECT_EQ(loadInChild(path, 0xfff), 3) << c.what;
    }
}

// As Linux: a segment whose file part lies past the end of the file is mapped all the same (a
// touch of it raises SIGBUS in the program).
TEST_F(LoaderFuzzTest, SegmentsPastTheEndOfTheFileLoad)
{
    uint32_t firstLoad = 0;
    for (uint32_t i = 0; i < facts.phnum; i++) {
        if (original[facts.phoff + i * 32] == 1) {
            firstLoad = facts.phoff + i * 32;
            break;
        }
    }
    std::vector<uint8_t> bytes = original;
    // Only p_offset changes, and its low 12 bits are zero, so it still agrees with a page-aligned
    // p_vaddr, as mmap requires.
    put32(bytes, firstLoad + 4, 0x7ffff000u);
    writeWholeFile(path, bytes);
    EXPECT_EQ(loadInChild(path, 0xfff), 0);
}

TEST_F(LoaderFuzzTest, UnorderedSegmentsLoadInTableOrder)
{
    ASSERT_GE(facts.loads.size(), 2u);
    std::vector<uint8_t> bytes = original;
    // Move the second PT_LOAD below the first, on the same offset into its page.
    int seen = 0;
    for (uint32_t i = 0; i < facts.phnum; i++) {
        size_t at = facts.phoff + i * 32;
        // The counter moves only on PT_LOAD entries, because && skips the increment for the
        // others.
        if (bytes[at] == 1 && ++seen == 2)
            put32(bytes, at + 8, 0x1000 + (facts.loads[1].vaddr & 0xfff));
    }
    writeWholeFile(path, bytes);
    EXPECT_EQ(loadInChild(path, 0xfff), 0);
}

TEST_F(LoaderFuzzTest, TruncatedCopiesNeverCrash)
{
    // 51 is one byte short of the ELF header, 60 cuts just behind it, and phoff + 40 leaves one
    // whole program header and 8 bytes of the next.
    for (size_t length : {size_t(1), size_t(51), size_t(60), size_t(facts.phoff + 40),
                          size_t(4096), original.size() / 3, original.size() - 1}) {
        std::vector<uint8_t> bytes(original.begin(), original.begin() + length);
        expectSurvives(bytes, ("truncated to " + std::to_string(length)).c_str());
    }
}

TEST_F(LoaderFuzzTest, RandomMutationsOfTheHeadersNeverCrash)
{
    // The static program keeps its addresses; the static-pie one goes through placement.
    std::vector<uint8_t> pie = readWholeFile(kX86Dir + "/loader_probe_static_pie");
    ASSERT_GT(pie.size(), 4096u);
    // The fixed seed makes a failing round number reproducible.
    uint64_t state = 0x5eed;
    for (int round = 0; round < 160; round++) {
        // Rounds 0 and 1 of every four use the static program, 2 and 3 the static-pie one, while
        // odd rounds use the 64 KiB mask: 40 rounds for each pairing.
        const std::vector<uint8_t>& base = round % 4 < 2 ? original : pie;
        X86FileFacts baseFacts = readX86File(base);
        size_t headerEnd = baseFacts.phoff + baseFacts.phnum * 32;
        std::vector<uint8_t> bytes = base;
        int changes = 1 + nextRandom(&state) % 4;
        for (int i = 0; i < changes; i++) {
            size_t at = nextRandom(&state) % headerEnd;
            // Kind 0 replaces one byte, kind 1 an aligned word with up to 31 random bits, kind 2
            // an aligned word with a value below 4096, which can pass for a plausible size or
            // offset.
            uint32_t kind = nextRandom(&state) % 3;
            if (kind == 0)
                bytes[at] = static_cast<uint8_t>(nextRandom(&state));
            else if (kind == 1)
                put32(bytes, at & ~size_t(3), nextRandom(&state));
            else
                put32(bytes, at & ~size_t(3), nextRandom(&state) & 0xfff);
        }
        expectSurvives(bytes, ("round " + std::to_string(round)).c_str(),
                       round % 2 ? 0xffff : 0xfff);
    }
}
