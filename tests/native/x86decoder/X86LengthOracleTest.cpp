// Instruction lengths against i686-linux-gnu-objdump over real x86 code: the C library archive
// of the cross toolchain and busybox of the subject world. Instruction starts come from
// objdump; every instruction the tables accept must have objdump's length.
#include "irConstructor/Sx86/X86Decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Turns each disassembly line into an address, its bytes and a mnemonic, joins adjacent lines into
// a run, and decodes the run again at every listed start to compare lengths. A run is checked only
// once it is complete, because the decoder reads through RunReader and may ask for bytes beyond
// the instruction it starts at. One Tally is passed through all runs of a file, and
// checkAgainstObjdump turns it into test results.
struct Listed {
    uint32_t address;
    size_t length;
    std::string mnemonic;
};

// One contiguous run of listed code: its bytes and the instruction starts in it.
struct CodeRun {
    // Address of bytes[0]; the byte at address a is bytes[a - base].
    uint32_t base = 0;
    std::vector<uint8_t> bytes;
    std::vector<Listed> instructions;
};

// Keeps a reference, so the run must outlive the reader. Reads outside the run fail instead of
// returning filler.
class RunReader : public SubjectCodeReader {
public:
    explicit RunReader(const CodeRun& run) : run_(run) {}
    bool readCodeByte(uint32_t address, uint8_t* byte) override
    {
        uint32_t offset = address - run_.base;
        if (address < run_.base || offset >= run_.bytes.size())
            return false;
        *byte = run_.bytes[offset];
        return true;
    }

private:
    const CodeRun& run_;
};

// checked is the sum of objdumpBad, refused and accepted; tolerated and mismatched count parts of
// accepted.
struct Tally {
    size_t checked = 0, accepted = 0, refused = 0, mismatched = 0, tolerated = 0, objdumpBad = 0;
    std::vector<std::string> examples;
};

// Splits a line such as "  10:\t89 e5 \tmov" into 0x10, two bytes and the mnemonic. Headings and
// blank lines give false, and the outputs may already be partly written then.
bool parseLine(const std::string& line, uint32_t* address, std::vector<uint8_t>* bytes,
               std::string* mnemonic)
{
    size_t colon = line.find(":\t");
    if (colon == std::string::npos || line.empty() || line[0] != ' ')
        return false;
    char* end = nullptr;
    *address = uint32_t(strtoul(line.c_str(), &end, 16));
    // The hexadecimal number must end exactly at the colon, which drops other text that happens to
    // contain a colon and a tab.
    if (end != line.c_str() + colon)
        return false;
    size_t bytesStart = colon + 2;
    size_t tab = line.find('\t', bytesStart);
    std::string hex = line.substr(bytesStart, tab == std::string::npos ? std::string::npos : tab - bytesStart);
    bytes->clear();
    // Needs two characters left, so the padding after the last byte ends the loop: in "89 e5 " it
    // stops at index 5.
    for (size_t i = 0; i + 1 < hex.size(); ) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes->push_back(uint8_t(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    *mnemonic = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    return !bytes->empty();
}

void checkRun(const CodeRun& run, Tally& tally)
{
    RunReader reader(run);
    X86DecodeHooks hooks;
    X86Decoder decoder(reader, hooks);
    X86Instruction in;
    for (const Listed& listed : run.instructions) {
        ++tally.checked;
        if (listed.mnemonic.compare(0, 5, "(bad)") == 0) {
            ++tally.objdumpBad;
            continue;
        }
        // Each decode starts at objdump's address, not at the end of the previous one, so one
        // wrong length cannot shift the rest.
        decoder.decode(in, listed.address, false, false);
        if (in.decodeFault != X86F_NONE || in.illegal) {
            ++tally.refused;
            continue;
        }
        ++tally.accepted;
        if (in.length == listed.length)
            continue;
        // objdump joins FWAIT with the FNSTSW-class instruction that follows it.
        if (run.bytes[listed.address - run.base] == 0x9B && in.length == 1) {
            // For 9B DF E0 the decoder gives 1 and objdump 3.
            ++tally.tolerated;
            continue;
        }
        ++tally.mismatched;
        if (tally.examples.size() < 20) {
            char text[160];
            snprintf(text, sizeof text, "%08x: ours %d, objdump %zu: %s", listed.address,
                     in.length, listed.length, listed.mnemonic.c_str());
            tally.examples.push_back(text);
        }
    }
}

// Reads objdump's listing of one file run by run and checks each run.
Tally checkFile(const std::string& path)
{
    Tally tally;
    // -z lists runs of zero bytes that objdump would otherwise skip, and -w keeps a long
    // instruction on one line; a wrapped line would parse as a separate instruction.
    std::string command = "i686-linux-gnu-objdump -d -z -w '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return tally;
    CodeRun run;
    char buffer[4096];
    std::string line, mnemonic;
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    while (fgets(buffer, sizeof buffer, pipe)) {
        line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!parseLine(line, &address, &bytes, &mnemonic))
            continue;
        // Archive members start again at low addresses: after three bytes at base 0, address 3
        // continues the run, while another 0 starts a new one.
        bool follows = !run.bytes.empty() && address == run.base + run.bytes.size();
        if (!follows) {
            checkRun(run, tally);
            run = CodeRun();
            run.base = address;
        }
        run.bytes.insert(run.bytes.end(), bytes.begin(), bytes.end());
        run.instructions.push_back({address, bytes.size(), mnemonic});
    }
    // No later gap closes the last run, so it is checked here.
    checkRun(run, tally);
    pclose(pipe);
    return tally;
}

void checkAgainstObjdump(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        GTEST_SKIP() << path << " is not there (run scripts/setup)";
    Tally tally = checkFile(path);
    printf("%s: %zu instructions, %zu accepted, %zu refused, %zu (bad) for objdump, "
           "%zu tolerated, %zu mismatched\n",
           path.c_str(), tally.checked, tally.accepted, tally.refused, tally.objdumpBad,
           tally.tolerated, tally.mismatched);
    // Without this floor, a missing objdump would give an empty tally and pass with zero
    // mismatches.
    EXPECT_GT(tally.accepted, 100000u);
    EXPECT_EQ(tally.mismatched, 0u);
    for (const std::string& example : tally.examples)
        ADD_FAILURE() << example;
}

TEST(X86LengthOracle, CLibraryArchive) { checkAgainstObjdump(HELIART_I686_LIBC_ARCHIVE); }

TEST(X86LengthOracle, Busybox) { checkAgainstObjdump(HELIART_SUBJECT_WORLD_DIR "/bin/busybox"); }

} // namespace
