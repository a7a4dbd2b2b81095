// The whole start of the subject machine on real programs of a small subject world (busybox,
// static, and a dynamic i686 program with the world's dynamic loader): the stack, the auxiliary
// vector in its order, the registers and the execution state it returns. Each start runs in a
// child process of its own, since it maps the subject space and fixes process-wide state.
#include "fuse/Slinux/MachineStart.h"

#include "configuration/ConfigSwitch.h"
#include "configuration/VellocConfig.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/ExecData.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SystemCallEntry.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds a throwaway world of real programs, runs one start in it, then walks the finished stack
// from ESP upwards and compares it with the program file as read from disk. A test first fills in
// the expected values and, where needed, beforeStart_, then calls startAndCheck inside
// EXPECT_EXIT, so the outcome comes back as an exit status and the text on standard error.
// Mismatches are counted by check, and the child turns the count into status 0 or 1. The tests of
// stack length, argument room and argument sizes at the end call MachineStart's functions
// directly, with no world and no child.
const std::string kWorld = HELIART_TEST_SUBJECT_WORLD;
const std::string kProbe = HELIART_TEST_START_PROBE;

// A file that cannot be opened gives an empty vector, just as an empty file does; copyFile relies
// on this to report a missing source.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

bool copyFile(const std::string& from, const std::string& to)
{
    std::vector<uint8_t> bytes = readFile(from);
    FILE* f = fopen(to.c_str(), "wb");
    if (bytes.empty() || f == nullptr)
        return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // fopen creates files without execute permission, so the mode is set explicitly; the copies
    // are programs that have to be startable.
    return chmod(to.c_str(), 0755) == 0;
}

// Reads a little-endian number of `width` bytes, at most 4, starting from the highest byte: the
// bytes 34 00 with width 2 give 0x0034. The caller must make sure that at + width lies within the
// vector.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--)
        v = (v << 8) | b[at + i];
    return v;
}

// Failures of the child, reported on standard error and as its exit status.
int failures = 0;
// Counts a mismatch and carries on, so that one run reports as many differences as it can. The
// line it prints also makes the "^$" pattern of the successful starts fail.
void check(bool ok, const char* format, ...)
{
    if (ok)
        return;
    va_list arguments;
    va_start(arguments, format);
    fputs("MISMATCH: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    ++failures;
}

// Goes through the subject memory accessor byte by byte, because `address` is a subject address
// and not a host pointer. The limit of 8 MiB ends the loop if the terminating zero is absent.
std::string subjectString(uint32_t address)
{
    std::string text;
    for (uint8_t c; (c = loadSubjectU8(address)) != 0 && text.size() < (8u << 20); ++address)
        text += char(c);
    return text;
}

// A world of its own: busybox, the dynamic loader and the probe program.
class MachineStartWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/heliart-start-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base_ = pattern;
        // The world lies one level down, so that a path climbing out of it has somewhere to go.
        root_ = base_ + "/world";
        ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
        ASSERT_EQ(0, mkdir((root_ + "/bin").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root_ + "/lib").c_str(), 0755));
        ASSERT_TRUE(copyFile(kWorld + "/bin/busybox", root_ + "/bin/busybox"));
        ASSERT_TRUE(copyFile(kWorld + "/lib/ld-linux.so.2", root_ + "/lib/ld-linux.so.2"));
        ASSERT_TRUE(copyFile(kProbe, root_ + "/bin/probe"));
    }

    void TearDown() override
    {
        // The child of a start leaves through an exit and does not come here, so the world is
        // still in place when the parent removes it.
        std::string command = "rm -rf '" + base_ + "'";
        ASSERT_EQ(0, system(command.c_str()));
    }

    // Runs the start for `program` (a subject path) in this process and checks what it built.
    void startAndCheck(const char* program, bool dynamic, const char* secondArgument = "--help")
    {
        // The working directory is moved into the world because startJailing ends the process when
        // it finds a directory that the subject cannot see.
        ASSERT_EQ(0, chdir(root_.c_str()));
        setenv("HELIART_LAUNCHED", "1", 1);
        // The subject should receive this as GREETING=hello: the prefix HELIART_SUBJECT_ marks the
        // variable as the subject's and is gone by the time it reaches the stack.
        setenv("HELIART_SUBJECT_GREETING", "hello", 1);
        memoryConsistencyMode = 0;
        // Defaults first, then the world root on top of them.
        setFuseDefaultSwitchValues();
        setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_OPT_SUBJECT_WORLD_ROOT",
                         root_.c_str(), CONFIG_SOURCE_PROGRAM);

        // Static storage keeps these strings valid after the configuration has stored pointers to
        // them. The empty third argument checks that an argument of length zero still gets its own
        // place in argv.
        static char arg0[64], arg2[] = "";
        // Copied to the heap and not into a fixed buffer, since one test passes an argument of
        // more than 128 KiB.
        char* arg1 = strdup(secondArgument);
        snprintf(arg0, sizeof arg0, "%s", program);
        static char* argv[] = {arg0, nullptr, arg2, nullptr};
        argv[1] = arg1;
        vellocConfig = new VellocConfig();
        vellocConfig->subjectProgramPath = arg0;
        // Counts the program name, the second argument and the empty one; the null that ends argv
        // is not counted.
        vellocConfig->subjectArgc = 3;
        vellocConfig->subjectArgv = argv;

        if (threadManager == nullptr)
            threadManager = new ThreadManager();
        ThreadContext* t = new ThreadContext(false);
        t->tid = uint32_t(syscall(SYS_gettid));
        threadManager->setContextForCaller(t);
        // The register block has to exist before the start fills it and before `reg` reads it back
        // below.
        t->allocateRegisterBlock();
        RangeMemoryManager::reset();

        Fuse* fuse = new Fuse(program);
        // The hook runs after the configuration and the Fuse object exist but before the start, so
        // it can write a hand-over file or open the program in advance.
        theFuse = fuse;
        if (beforeStart_)
            beforeStart_(fuse);
        // A refused start ends the process inside this call, so the tests that expect a refusal do
        // not reach the checks below.
        SubjectExecutionState state = fuse->initialiseSubjectMachineState(t);

        // A script's interpreter is what gets loaded.
        const std::string loaded = loadedProgram_.empty() ? program : loadedProgram_;
        // The path kept is the host's: the world root followed by the subject path, with links
        // resolved. A script run through /bin/sh therefore shows /bin/busybox here.
        check(fuse->getProgramPath() == root_ + loaded, "program path '%s'",
              fuse->getProgramPath());
        std::vector<uint8_t> image = readFile(root_ + loaded);
        // A position-independent program lies at the preferred base 0x70000000.
        bool pie = le(image, 0x10, 2) == 3;
        uint32_t entry = le(image, 0x18, 4) + (pie ? 0x70000000u : 0);
        uint32_t phnum = le(image, 0x2c, 2);
        auto reg = [t](RegisterID r) {
            return X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, r, 0);
        };

        uint32_t esp = reg(REG_ESP);
        check(esp % 16 == 0, "ESP 0x%x not 16-aligned", esp);
        check(esp < 0xbffe0000 && esp > Fuse::getLowestStackAddress(), "ESP 0x%x outside the stack",
              esp);
        check(reg(REG_EBP) == esp, "EBP 0x%x", reg(REG_EBP));
        // The selectors are those Linux gives a 32-bit program on a 64-bit kernel: 0x23 is
        // descriptor 4 and 0x2b descriptor 5, both at privilege level 3. FS and GS start out null.
        check(reg(REG_CS) == 0x23 && reg(REG_SS) == 0x2b && reg(REG_DS) == 0x2b &&
                  reg(REG_ES) == 0x2b && reg(REG_FS) == 0 && reg(REG_GS) == 0,
              "segment registers");
        // 0x37f is the x87 control word after FNINIT: exceptions masked, extended precision,
        // rounding to nearest.
        check(reg(REG_ID) == 0 && reg(REG_FPCW) == 0x37f, "ID or fpcw");
        check(syscallInterruptRoutine != nullptr, "translated INT 0x80 has no system-call entry");
        check(reg(REG_EAX) == 0 && reg(REG_EBX) == 0, "EAX/EBX not 0");
        const uint8_t* tls = t->fpSegmentState;
        // The entries are 16 bytes apart, so entry 6 begins at byte 96; its first byte repeats its
        // own number, and the second value is read at byte 108.
        check(tls[16 * 6] == 6 && tls[16 * 6 + 12] == 0x28, "TLS entry 6");

        uint32_t cursor = esp;
        uint32_t argc = loadSubjectU32(cursor);
        std::vector<std::string> expected = expectedArguments_;
        // Without a script the arguments arrive unchanged, including the empty last one.
        if (expected.empty())
            expected = {program, secondArgument, ""};
        check(argc == expected.size(), "argc %u", argc);
        // Bounded by both counts, so a wrong argc is reported above without reading past the
        // expected list.
        for (uint32_t i = 0; i < argc && i < expected.size(); ++i) {
            std::string arg = subjectString(loadSubjectU32(cursor + 4 + 4 * i));
            check(arg == expected[i], "argv[%u] '%.64s' (%zu bytes) differs", i, arg.c_str(),
                  arg.size());
        }
        check(loadSubjectU32(cursor + 4 + 4 * argc) == 0, "argv not ended");
        // Steps over argc itself, the argv pointers and the null after them: with three arguments
        // that is 4 * 5 = 20 bytes, and the cursor then stands on the first environment pointer.
        cursor += 4 * (argc + 2);
        bool greeting = false;
        uint32_t envc = 0;
        // The environment has no count on the stack; the null pointer is what ends it. The loop
        // stops on that null, and the step after it moves the cursor to the auxiliary vector.
        for (uint32_t p; (p = loadSubjectU32(cursor)) != 0; cursor += 4, ++envc) {
            std::string variable = subjectString(p);
            check(variable.find('=') != std::string::npos, "env '%s'", variable.c_str());
            greeting |= variable == "GREETING=hello";
        }
        check(greeting, "the subject variable did not reach the stack (%u variables)", envc);
        cursor += 4;

        // values[i] belongs to the type order[i], and the checks below use these positions as
        // plain numbers. Inserting or moving a type here means renumbering them, as well as the 17
        // used as the length.
        const uint32_t order[] = {15, 16, 9, 7, 5, 4, 3, 14, 13, 12, 11, 8, 17, 6, 23, 25, 0};
        uint32_t values[17];
        for (int i = 0; i < 17; ++i, cursor += 8) {
            uint32_t type = loadSubjectU32(cursor);
            values[i] = loadSubjectU32(cursor + 4);
            check(type == order[i], "auxv[%d] type %u, expected %u", i, type, order[i]);
        }
        check(subjectString(values[0]) == "i686", "AT_PLATFORM text");
        check(values[0] == fuse->platformStringAddress, "platform address not kept");
        check(values[1] == 0x83f1ff, "AT_HWCAP 0x%x", values[1]);
        check(values[2] == entry, "AT_ENTRY 0x%x, file says 0x%x", values[2], entry);
        check(values[4] == phnum, "AT_PHNUM %u", values[4]);
        check(values[5] == 32, "AT_PHENT %u", values[5]);
        // AT_PHDR is an address in memory while the file gives an offset (at 0x1c), so the two
        // cannot be compared directly. The first four bytes found at each place, the type of the
        // first program header, are compared instead.
        check(le(std::vector<uint8_t>{loadSubjectU8(values[6]), loadSubjectU8(values[6] + 1),
                                      loadSubjectU8(values[6] + 2), loadSubjectU8(values[6] + 3)},
                 0, 4) == le(image, le(image, 0x1c, 4), 4),
              "AT_PHDR does not point at the program headers");
        check(values[7] == getegid() && values[9] == geteuid() && values[10] == getuid(), "ids");
        check(values[13] == uint32_t(getpagesize()), "AT_PAGESZ %u", values[13]);
        check(values[14] == 0, "AT_SECURE %u", values[14]);
        // The 16 random bytes lie immediately below the platform string, so the one address
        // follows from the other.
        check(values[15] == values[0] - 16, "AT_RANDOM 0x%x", values[15]);
        // /proc/<pid>/auxv and core files read the same list.
        uint32_t imageBytes = 0;
        uint8_t* auxvImage = getSubjectAuxvImage(fuse, &imageBytes);
        check(imageBytes == 17 * 8, "auxv image of %u bytes", imageBytes);
        // The size is tested again in the loop condition because check does not stop the run; an
        // image of another size must not be read as 17 pairs.
        for (uint32_t i = 0; i < 17 && imageBytes == 17 * 8; ++i) {
            std::vector<uint8_t> pair(auxvImage + 8 * i, auxvImage + 8 * i + 8);
            check(le(pair, 0, 4) == order[i] && le(pair, 4, 4) == values[i],
                  "auxv image entry %u differs from the stack", i);
        }
        // The image is handed over to the caller, who has to free it.
        free(auxvImage);

        if (dynamic) {
            std::vector<uint8_t> loader = readFile(root_ + "/lib/ld-linux.so.2");
            uint32_t base = values[3];
            check(base != 0, "AT_BASE 0 for a dynamic program");
            // The loader states its entry relative to 0, so its base is added. AT_ENTRY, checked
            // above, still names the program's own entry, which is where the loader goes once it
            // has finished.
            check(state.subjectAddress() == base + le(loader, 0x18, 4),
                  "start 0x%x is not the loader's entry (base 0x%x)", state.subjectAddress(), base);
        } else {
            check(state.subjectAddress() == entry, "start 0x%x, entry 0x%x",
                  state.subjectAddress(), entry);
        }
        check(state.stateWord == 0 || state.stateWord == 0x80, "state word 0x%llx",
              (unsigned long long)state.stateWord);
        check(fuse->breakStart != 0 && fuse->breakStart % getpagesize() == 0, "break 0x%x",
              fuse->breakStart);
        // A position-independent program at 0x70000000 keeps its break inside the subject's
        // space (2 GB above its image would lie past its top, where the heap never grows).
        check(!pie || (fuse->breakStart > 0x70000000u && fuse->breakStart < 0x80000000u),
              "PIE break 0x%x", fuse->breakStart);
        check(pie || fuse->breakStart < 0x80000000u, "break 0x%x", fuse->breakStart);
        // Linux command names take at most 15 characters and the terminating zero.
        char command[16];
        fuse->getCommandName(t, command);
        // For a script this is the name of the script and not of the interpreter that was loaded.
        check(expectedCommand_ == command, "command name '%s'", command);
        check(strcmp(BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT), root_.c_str()) == 0,
              "current root '%s'", BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT));
        fflush(stderr);
        // _exit skips exit handlers and static destructors, which would otherwise run on the state
        // the start has set up. It also keeps the function from returning, which EXPECT_EXIT would
        // count as a failure.
        _exit(failures == 0 ? 0 : 1);
    }

    // A hand-over file as the translator of an execve leaves it, taken over at the start.
    static void handOver(Fuse* fuse, bool goodNumbers)
    {
        ExecData record;
        // Cleared before the check numbers are set, since clearing afterwards would wipe them.
        memset(&record, 0, sizeof record);
        record.setCheckNumbers();
        // One flipped bit is enough to make the record look as if another build had written it.
        if (!goodNumbers)
            record.secondCheckNumber ^= 1;
        record.outsideParent = 1;
        record.tracerPid = -1;
        snprintf(record.commandName, sizeof record.commandName, "%s", "handed-over");
        writeExecDataFile(fuse, record, "");
        // Taken after the file has been written; the start finds the record through this
        // descriptor in the configuration.
        vellocConfig->execDataDescriptor = fuse->getExecDataDescriptor();
    }

    void writeFile(const char* subjectPath, const std::string& text, mode_t mode)
    {
        FILE* f = fopen((root_ + subjectPath).c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(text.c_str(), f);
        fclose(f);
        // The mode given to chmod is not narrowed by the umask, so a test gets precisely the
        // permissions it names.
        ASSERT_EQ(0, chmod((root_ + subjectPath).c_str(), mode));
    }

    std::string base_;
    std::string root_;
    std::string expectedCommand_;
    std::vector<std::string> expectedArguments_; // empty: the program and its two arguments
    std::string loadedProgram_;                  // empty: the program itself
    // Runs in the child just before the start; when empty it is skipped.
    std::function<void(Fuse*)> beforeStart_;
};

TEST_F(MachineStartWorld, StaticBusyboxStartsAtItsEntry)
{
    expectedCommand_ = "busybox";
    // The pattern matches only when standard error is empty, so a start that prints anything fails
    // even with status 0.
    EXPECT_EXIT(startAndCheck("/bin/busybox", false), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(MachineStartWorld, DynamicProgramStartsInItsLoader)
{
    expectedCommand_ = "probe";
    EXPECT_EXIT(startAndCheck("/bin/probe", true), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(MachineStartWorld, ScriptStartsItsInterpreterWithTheScriptRule)
{
    // The interpreter is named through a link, as /bin/sh usually is; the loaded program is the
    // link's target, and the subject sees the name as written.
    ASSERT_EQ(0, symlink("busybox", (root_ + "/bin/sh").c_str()));
    // The two blanks after the interpreter are skipped, and what follows stays one argument, as in
    // Linux: the subject gets "-e -x" and not two options.
    writeFile("/bin/script", "#!/bin/sh  -e -x \necho started\n", 0755);
    expectedCommand_ = "script";
    // The kernel trims the blanks that end the line.
    expectedArguments_ = {"/bin/sh", "-e -x", "/bin/script", "--help", ""};
    loadedProgram_ = "/bin/busybox";
    EXPECT_EXIT(startAndCheck("/bin/script", false), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(MachineStartWorld, ScriptWithoutOptionalArgumentKeepsTheLaterArguments)
{
    ASSERT_EQ(0, symlink("busybox", (root_ + "/bin/sh").c_str()));
    writeFile("/bin/script", "#!/bin/sh\n", 0755);
    expectedCommand_ = "script";
    // argv[0] gives way to the interpreter and the script's path, so three arguments become four.
    // The blank in "one two" shows that the caller's arguments are not split again.
    expectedArguments_ = {"/bin/sh", "/bin/script", "one two", ""};
    loadedProgram_ = "/bin/busybox";
    EXPECT_EXIT(startAndCheck("/bin/script", false, "one two"), ::testing::ExitedWithCode(0),
                "^$");
}

TEST_F(MachineStartWorld, ScriptAlreadyOpenStartsItsInterpreterByPath)
{
    // A start with the program already open: the open file is the script, which no ELF loader
    // can load, so the interpreter is loaded by its path.
    ASSERT_EQ(0, symlink("busybox", (root_ + "/bin/sh").c_str()));
    writeFile("/bin/script", "#!/bin/sh\n", 0755);
    expectedCommand_ = "script";
    expectedArguments_ = {"/bin/sh", "/bin/script", "--help", ""};
    loadedProgram_ = "/bin/busybox";
    std::string script = root_ + "/bin/script";
    // The path is captured by value because the lambda is stored in a member and called later. It
    // runs in the child, so the descriptor is opened there.
    beforeStart_ = [script](Fuse*) { programDescriptor = open(script.c_str(), O_RDONLY); };
    EXPECT_EXIT(startAndCheck("/bin/script", false), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(MachineStartWorld, ProgramsThatCannotStartEndWithTheUsersReport)
{
    struct Case {
        const char* contents;
        mode_t mode;
        const char* report;
    };
    // One row for each reason: contents that are neither ELF nor a script, an interpreter that
    // does not exist, and a script without execute permission.
    const Case cases[] = {
        {"plain notes, not a program\n", 0755, "\\[Error: 0006\\]"},
        {"#!/bin/missing\n", 0755, "\\[Error: 0008\\]"},
        {"#!/bin/sh\n", 0644, "\\[Error: 0002\\]"},
    };
    // The link makes /bin/sh exist, which leaves the mode 0644 as the only reason for the third
    // case to be refused.
    ASSERT_EQ(0, symlink("busybox", (root_ + "/bin/sh").c_str()));
    for (const Case& c : cases) {
        writeFile("/bin/notes", c.contents, c.mode);
        // A failed check also ends with status 1, so it is the error number in the report that
        // shows the start was refused for the expected reason.
        EXPECT_EXIT(startAndCheck("/bin/notes", false), ::testing::ExitedWithCode(1), c.report)
            << c.contents;
    }
}

TEST_F(MachineStartWorld, InterpreterClimbingOutOfTheWorldIsLoadedFromInsideIt)
{
    // PT_INTERP "/../lib/ld.so": taken as written behind the world root it names a decoy
    // outside the world (a static busybox, whose entry is not the loader's). In the world,
    // /lib/ld.so is an absolute link to the world's loader.
    std::vector<uint8_t> image = readFile(root_ + "/bin/probe");
    const std::string usual = "/lib/ld-linux.so.2";
    auto at = std::search(image.begin(), image.end(), usual.begin(), usual.end());
    ASSERT_NE(image.end(), at);
    const char climbing[] = "/../lib/ld.so";
    // The name is replaced in place so that the file's offsets stay valid: the new one has 13
    // characters and the old one 18, and the zeros written first end the string early.
    std::fill(at, at + usual.size(), uint8_t(0));
    std::copy(climbing, climbing + sizeof climbing - 1, at);
    FILE* f = fopen((root_ + "/bin/climber").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    ASSERT_EQ(0, chmod((root_ + "/bin/climber").c_str(), 0755));
    // If the host followed this link it would lead to the host's own /lib; it reaches the copied
    // loader only when it is resolved against the world root.
    ASSERT_EQ(0, symlink("/lib/ld-linux.so.2", (root_ + "/lib/ld.so").c_str()));
    ASSERT_EQ(0, mkdir((base_ + "/lib").c_str(), 0755));
    // The decoy lies where root_ + "/../lib/ld.so" leads on the host. Loading it would give a
    // start address that differs from the loader's entry, and the dynamic check would report that.
    ASSERT_TRUE(copyFile(kWorld + "/bin/busybox", base_ + "/lib/ld.so"));
    expectedCommand_ = "climber";
    EXPECT_EXIT(startAndCheck("/bin/climber", true), ::testing::ExitedWithCode(0), "^$");
}


TEST_F(MachineStartWorld, HandOverGivesTheCommandNameAndKeepsTheWorldAsRoot)
{
    expectedCommand_ = "handed-over";
    beforeStart_ = [](Fuse* fuse) { handOver(fuse, true); };
    EXPECT_EXIT(startAndCheck("/bin/busybox", false), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(MachineStartWorld, HandOverFromAnotherBuildEndsTheStart)
{
    // No command name is expected here, since the start ends before it could be compared.
    beforeStart_ = [](Fuse* fuse) { handOver(fuse, false); };
    EXPECT_EXIT(startAndCheck("/bin/busybox", false), ::testing::ExitedWithCode(1),
                "ExecData::validate - numbers do not match");
}

// Environment strings of 127 KiB each (one string may not pass 32 pages), `count` of them.
void setLargeEnvironment(int count)
{
    // 127 KiB leaves 1024 bytes below the limit of 128 KiB for the variable's name, the equals
    // sign and the terminating zero.
    std::string value(127 << 10, 'a');
    for (int i = 0; i < count; ++i)
        setenv(("HELIART_SUBJECT_LARGE_" + std::to_string(i)).c_str(), value.c_str(), 1);
}

// stackLimitSource takes a function, so the limits are given as functions; they make the results
// independent of the limit set on the host.
uint64_t sixtyFourMiB()
{
    return 64ull << 20;
}

uint64_t eightMiB()
{
    return 8ull << 20;
}

TEST_F(MachineStartWorld, ArgumentsNearlyFillingTheUsualStackStart)
{
    expectedCommand_ = "busybox";
    // The comma expression sets the limit and the environment in the child, before the start, and
    // leaves the parent's as they were. Its outer parentheses keep the macro from taking the
    // commas as argument separators. The 14 strings come to 1778 KiB, below the 2048 KiB that a
    // quarter of 8 MiB allows.
    EXPECT_EXIT((MachineStart::stackLimitSource = eightMiB, setLargeEnvironment(14),
                 startAndCheck("/bin/busybox", false)),
                ::testing::ExitedWithCode(0), "^$");
}

TEST_F(MachineStartWorld, ArgumentsBeyondTheUsualStackStillStart)
{
    // 3 MiB of environment: more than the usual 2 MiB stack, within a quarter of 64 MiB.
    expectedCommand_ = "busybox";
    // 24 strings of 127 KiB are 3048 KiB. A quarter of 64 MiB would be 16 MiB, but the cap of 6
    // MiB applies, and the strings still fit.
    EXPECT_EXIT((MachineStart::stackLimitSource = sixtyFourMiB, setLargeEnvironment(24),
                 startAndCheck("/bin/busybox", false)),
                ::testing::ExitedWithCode(0), "^$");
}

// What execve refuses with E2BIG the run command refuses with the start-up error, before the
// program is loaded.
TEST_F(MachineStartWorld, ArgumentsBeyondAQuarterOfTheLimitAreRefused)
{
    // The same 3048 KiB as in the test before, now against a room of 2048 KiB.
    EXPECT_EXIT((MachineStart::stackLimitSource = eightMiB, setLargeEnvironment(24),
                 startAndCheck("/bin/busybox", false)),
                ::testing::ExitedWithCode(1), "\\[Error: 0010\\] .*/bin/busybox'");
}

TEST_F(MachineStartWorld, OneArgumentLongerThan32PagesIsRefused)
{
    std::string big((128 << 10) + 1, 'a');
    // The large limit leaves plenty of room in total, so only the limit on a single string can
    // refuse this start.
    EXPECT_EXIT((MachineStart::stackLimitSource = sixtyFourMiB,
                 startAndCheck("/bin/busybox", false, big.c_str())),
                ::testing::ExitedWithCode(1), "\\[Error: 0010\\] .*/bin/busybox'");
}

TEST(InitialStackLength, ArgumentsGetAStackOfTheirSize)
{
    const uint64_t usual = 0x200000;
    const uint64_t page = uint64_t(getpagesize());
    // One size below the usual length, one equal to it and two above it. Up to the usual 2 MiB the
    // length stays exactly that; beyond it the stack has to hold what is needed, in whole pages.
    for (uint64_t needed : {uint64_t(0x1000), usual, uint64_t(0x2F0000), uint64_t(6) << 20}) {
        uint64_t length = MachineStart::initialStackLength(usual, needed);
        SCOPED_TRACE(std::to_string(needed));
        EXPECT_GE(length, needed);
        EXPECT_GE(length, usual);
        EXPECT_EQ(0u, length % page);
        if (needed <= usual) {
            EXPECT_EQ(usual, length);
        }
    }
}

// Linux's execve: a quarter of the stack limit, capped at 6 MiB, at least 128 KiB.
TEST(ArgumentRoom, FollowsTheStackLimitBetweenItsBounds)
{
    const uint64_t mib = 1 << 20;
    // A quarter of 64 MiB would be 16 MiB and is cut to 6; a quarter of 100 KiB would be 25 KiB
    // and is raised to 128, as is a limit of 0.
    const struct {
        uint64_t limit;
        uint64_t room;
    } cases[] = {{8 * mib, 2 * mib},       {12 * mib, 3 * mib},
                 {64 * mib, 6 * mib},      {uint64_t(RLIM_INFINITY), 6 * mib},
                 {100 << 10, 128 << 10},   {0, 128 << 10}};
    for (const auto& c : cases)
        EXPECT_EQ(MachineStart::argumentRoom(c.limit), c.room) << c.limit;
}

TEST(ArgumentSizes, RefusedAsExecveRefusesThem)
{
    // The terminating zero counts: 131071 characters and the zero make exactly 32 pages of 4096
    // bytes and fit, while one character more does not.
    std::string longest((128 << 10) - 1, 'a'), tooLong(128 << 10, 'a');
    char* fits[] = {&longest[0], nullptr};
    char* over[] = {&tooLong[0], nullptr};
    char* none[] = {nullptr};
    const uint64_t room = 2 << 20;
    EXPECT_EQ(MachineStart::checkArgumentSizes(1, fits, 0, none, room), 0);
    EXPECT_EQ(MachineStart::checkArgumentSizes(1, over, 0, none, room), E2BIG);
    // The limit on a single string holds for the environment as well as for the arguments.
    EXPECT_EQ(MachineStart::checkArgumentSizes(0, none, 1, over, room), E2BIG);
    // The total: strings and 4-byte pointers against the room.
    const uint64_t exact = (128 << 10) + 4;
    EXPECT_EQ(MachineStart::checkArgumentSizes(1, fits, 0, none, exact), 0);
    EXPECT_EQ(MachineStart::checkArgumentSizes(1, fits, 0, none, exact - 1), E2BIG);
    char* many[4097];
    char empty[] = "";
    for (int i = 0; i < 4096; ++i)
        many[i] = empty;
    many[4096] = nullptr;
    // No arguments still takes one pointer; pointers alone may fill the room.
    EXPECT_EQ(MachineStart::checkArgumentSizes(0, none, 0, none, 4), E2BIG);
    // 4096 environment pointers and the one for the empty argv make 4097 * 4 = 16388 bytes, and
    // the 4096 empty strings add one zero byte each: 20484 in total, which just fits.
    EXPECT_EQ(MachineStart::checkArgumentSizes(0, none, 4096, many, 4097 * 4 + 4096), 0);
    EXPECT_EQ(MachineStart::checkArgumentSizes(0, none, 4096, many, 4097 * 4 + 4095), E2BIG);
}

} // namespace
