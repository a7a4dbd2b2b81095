// The x86 kernel's rules for executing an ELF file, over the malformed and odd variants of one
// small program (tests/x86/malformed_programs.h), against Linux's answers for each
// (tests/x86/exec_malformed.expected): what execve refuses, which images cannot be built once
// the caller's image is gone, and that the loader builds every other one without a report.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/ElfExecRules.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SubjectLayout.h"

#include "malformed_programs.h"

#include <errno.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Linux's answer for each variant: "refused ENOEXEC", "exit 7", "signal 11".
std::map<std::string, std::string> linuxAnswers()
{
    std::map<std::string, std::string> answers;
    std::ifstream in(std::string(HELIART_TEST_X86_SOURCE_DIR) + "/exec_malformed.expected");
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            answers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return answers;
}

std::vector<uint8_t> bytesOf(const malformed_variant& v)
{
    static malformed_image image;
    malformed_base(&image);
    v.mutate(&image);
    return std::vector<uint8_t>(image.bytes, image.bytes + image.size);
}

// The variants whose image the kernel gives up after the point of no return, with the signal;
// every other one is built (a fault it meets later is the program's own: text_filesz_past_end
// and pages_past_end_untouched map pages past the end of the file, SIGBUS when touched).
const std::map<std::string, int> kImageFaults = {
    {"phoff_zero", SIGSEGV},          {"no_load", SIGSEGV},
    {"filesz_above_memsz", SIGSEGV},  {"offset_off_page", SIGSEGV},
    {"data_offset_past_end", SIGSEGV}, {"data_filesz_past_end", SIGSEGV},
    {"segment_at_top", SIGSEGV},
    {"segment_past_top", SIGSEGV},    {"huge_memsz", SIGSEGV},
    {"wrapping_memsz", SIGSEGV},      {"truncated_before_code", SIGSEGV},
    {"truncated_before_data", SIGSEGV},
};

// 0 loaded, 3 refused (the exit status is then 100 + the start fault), 1000 + a signal.
int loadInChild(const std::string& path, bool interpreter)
{
    pid_t child = fork();
    if (child == 0) {
        RangeMemoryManager::reset();
        ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
        loader.pageMask = 0xfff;
        loader.interpreterRules = interpreter;
        bool loaded = loader.loadFromPath(path.c_str());
        _exit(loaded ? 0 : 100 + loader.startFault);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

TEST(ElfExecRulesTest, ExecveRefusesWhatLinuxRefusesBeforeTheOldImageIsGone)
{
    std::map<std::string, std::string> answers = linuxAnswers();
    ASSERT_EQ(answers.size(), MALFORMED_VARIANT_COUNT);
    int refused = 0;
    for (const malformed_variant& v : malformed_variants) {
        if (v.kind != MALFORMED_ELF)
            continue;
        std::vector<uint8_t> bytes = bytesOf(v);
        ElfProgramVerdict verdict = ElfExecRules::checkProgram(bytes.data(), bytes.size());
        const std::string& answer = answers[v.name];
        // The interpreter's own faults need its file: the examiner's tests see them.
        bool interpreterFault = std::string(v.name).rfind("interp_", 0) == 0 &&
                                verdict.error == 0 && verdict.hasInterpreter;
        if (answer == "refused ENOEXEC") {
            EXPECT_EQ(verdict.error, ENOEXEC) << v.name;
            refused++;
        } else if (answer == "refused EIO" && !interpreterFault) {
            EXPECT_EQ(verdict.error, EIO) << v.name;
            refused++;
        } else if (!interpreterFault) {
            EXPECT_EQ(verdict.error, 0) << v.name << ": Linux answers " << answer;
        }
    }
    EXPECT_GE(refused, 20);
}

TEST(ElfExecRulesTest, ImagesLinuxCannotBuildEndByItsSignal)
{
    for (const malformed_variant& v : malformed_variants) {
        if (v.kind != MALFORMED_ELF)
            continue;
        std::vector<uint8_t> bytes = bytesOf(v);
        if (ElfExecRules::checkProgram(bytes.data(), bytes.size()).error != 0)
            continue;
        auto fault = kImageFaults.find(v.name);
        int expected = fault != kImageFaults.end() ? fault->second : 0;
        EXPECT_EQ(ElfExecRules::imageFault(bytes.data(), bytes.size(), false), expected)
            << v.name;
    }
}

TEST(ElfExecRulesTest, InterpretersAreJudgedByTheirOwnRules)
{
    static malformed_image image;
    for (const char* name : malformed_loaders) {
        malformed_loader(name, &image);
        int error = ElfExecRules::checkInterpreter(image.bytes, image.size);
        int fault = error == 0 ? ElfExecRules::imageFault(image.bytes, image.size, true) : 0;
        std::string n = name;
        if (n == "x86-64-loader" || n == "bad-headers-loader") {
            EXPECT_EQ(error, ELIBBAD) << name;
        } else {
            EXPECT_EQ(error, 0) << name;
            EXPECT_EQ(fault, SIGSEGV) << name << ": no segment, or a type no loader takes";
        }
    }
    EXPECT_EQ(ElfExecRules::checkInterpreter(reinterpret_cast<const uint8_t*>("#!./base\n"), 9),
              EIO);
    malformed_base(&image);
    EXPECT_EQ(ElfExecRules::checkInterpreter(image.bytes, image.size), 0);
    EXPECT_EQ(ElfExecRules::imageFault(image.bytes, image.size, true), 0);
}

class ElfExecLoaderTest : public LoaderTest {};

TEST_F(ElfExecLoaderTest, TheLoaderBuildsWhatLinuxBuildsAndEndsTheRestByTheSignal)
{
    std::string path = "/tmp/heliart-exec-rules-" + std::to_string(getpid());
    for (const malformed_variant& v : malformed_variants) {
        if (v.kind != MALFORMED_ELF)
            continue;
        std::vector<uint8_t> bytes = bytesOf(v);
        ElfProgramVerdict verdict = ElfExecRules::checkProgram(bytes.data(), bytes.size());
        if (verdict.error != 0 || verdict.hasInterpreter)
            continue;
        writeWholeFile(path, bytes);
        auto fault = kImageFaults.find(v.name);
        int expected = fault != kImageFaults.end() ? 100 + fault->second : 0;
        EXPECT_EQ(loadInChild(path, false), expected) << v.name;
    }
    unlink(path.c_str());
}
