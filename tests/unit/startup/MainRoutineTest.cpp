// The main routine: the process-wide objects in the variant the switches choose, the start of a
// real program from the test world up to the run loop, persistent hints, and the process end.
#include "ChildRun.h"
#include "InterpretedMovesSymbols.h"
#include "ObservingInterpreter.h"

#include "runLoop/MainThreadContext.h"
#include "runLoop/PersistentHints.h"
#include "runLoop/ProgramHintKeyLookup.h"
#include "runLoop/StartupNeighbours.h"
#include "runLoop/StartupSwitchValues.h"
#include "runLoop/loop/BlockTranslationSteps.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/TranslatorExit.h"
#include "runLoop/TranslatorStartup.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "daemonProtocol/ProgramHintKey.h"
#include "configuration/VellocConfig.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// Root directory of the test world. Each test that starts a program changes into it first, inside
// the child, so the test process keeps its own working directory.
const std::string kWorld = HELIART_TEST_SUBJECT_WORLD;
const char* const kConfigurationFile = HELIART_TEST_CONFIGURATION_FILE;

// stat() follows symbolic links, so a linked program gets the key of its target. A path that
// cannot be examined gives 0.
uint64_t hintKeyOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? programHintKey(st) : 0;
}

// Each case builds the objects in a fresh child, because they are process-wide. The dynamic switch
// alone gives the mapper with exceptions enabled at level 0, PRECISE_MODE gives the mapper at
// level 63, and with both off the classic mechanism runs disabled at level 64.
TEST(MainRoutine, ObjectsInTheVariantTheSwitchesChoose)
{
    struct Case {
        bool preciseMode, dynamicPrecise, singlePartition;
        std::string expected;  // mapper|enabled|level|single
    };
    const std::vector<Case> cases = {
        {false, true, false, "mapper 1 0 full"},
        {true, false, false, "mapper 1 63 full"},
        {false, false, false, "classic 0 64 full"},
        {false, false, true, "classic 0 64 single"},
    };
    for (const Case& c : cases) {
        ChildResult r = runInChild([&] {
            // The defaults come first, so that they do not overwrite the three switches of the
            // case.
            setDefaultSwitchValues();
            PRECISE_MODE = c.preciseMode;
            DYNAMIC_PRECISE_EXCEPTIONS = c.dynamicPrecise;
            SINGLE_PARTITION = c.singlePartition;
            vellocConfig->subjectProgramPath = strdup("/bin/p");
            ThreadContext* main = createMainThreadContext();
            bool all = signalManager != nullptr && threadManager != nullptr &&
                       startupObjects.repository != nullptr && theFuse != nullptr &&
                       exceptionMechanism != nullptr && subjectCodeManager != nullptr &&
                       subjectRectificationTable != nullptr &&
                       startupObjects.irContext != nullptr && startupObjects.irListPool !=
                       nullptr && startupObjects.frontEnd != nullptr &&
                       startupObjects.codeGenController != nullptr &&
                       blockTranslationSteps != nullptr &&
                       blockTranslationSteps->irContext() == startupObjects.irContext;
            // Extra text in front spoils the comparison with c.expected, so a missing object or a
            // wrong current context fails the case.
            if (!all || main != threadManager->getCurrentContext(false))
                printf("objects missing ");
            // No subject code has run yet, so finding an active partition for the arbitrary
            // address 0x12345000 tells the single variant from the full one.
            printf("%s %d %u %s", startupObjects.preciseMechanism && subjectRectificationTable != nullptr ? "mapper" : "classic",
                   int(preciseExceptionsEnabled), preciseExceptionLevel,
                   subjectCodeManager->findActivePartition(0x12345000) != nullptr ? "single"
                                                                                 : "full");
        });
        EXPECT_EQ(c.expected, r.out) << r.err;
    }
}

// Runs in place of the first interpretation, when start-up has handed the thread to the run loop.
// The address asked for must be the thread's own resume point and not zero, and the hint key must
// match the one computed from the file in the test world.
void inspectStartAndLeave(ThreadContext* t, uint32_t address)
{
    printf("ready=%d main=%d entry=%d inode=%d", int(subjectReady),
           int(mainThreadId == uint32_t(Utility::getThreadId())),
           int(address != 0 && address == t->resumePoint.subjectAddress),
           int(getProgramHintKey(theFuse) == hintKeyOf(kWorld + "/bin/busybox")));
    // _exit() skips the stdio flush, and output to a pipe is fully buffered, so the line would be
    // lost.
    fflush(stdout);
    _exit(0);
}

// The exit status tells how far the run came: 0 from the observer, 90 when the world cannot be
// entered, 91 when runTranslator returns and 93 when the observer itself returns.
TEST(MainRoutine, StartsAWorldProgramUpToTheRunLoop)
{
    ChildResult r = runInChild([] {
        if (chdir(kWorld.c_str()) != 0)
            _exit(90);
        configurationFile = kConfigurationFile;
        observeFirstInterpretation(inspectStartAndLeave);
        FakeArguments args({"/bin/busybox", "true"});
        runTranslator(args.argc(), args.argv(), environ);
        _exit(91);
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("ready=1 main=1 entry=1 inode=1", r.out) << r.err;
}

// Reads byte by byte through the subject memory accessor up to the terminating zero; the limit of
// 4096 characters stops a string that has no end.
std::string subjectString(uint32_t address)
{
    std::string text;
    for (uint8_t c; (c = loadSubjectU8(address)) != 0 && text.size() < 4096; ++address)
        text += char(c);
    return text;
}

// The argument vector on the subject's initial stack, as the program will find it.
void printSubjectArgumentsAndLeave(ThreadContext* t, uint32_t)
{
    // On entry to an i386 program ESP points at argc and the argv pointers follow, four bytes
    // each: argv[0] at esp + 4, argv[1] at esp + 8.
    uint32_t esp = X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, REG_ESP, 0);
    uint32_t argc = loadSubjectU32(esp);
    printf("%u", argc);
    // The bound of 8 keeps a wrong count from leading the loop far past the vector; the count
    // itself is printed in full above.
    for (uint32_t i = 0; i < argc && i < 8; ++i)
        printf(" [%s]", subjectString(loadSubjectU32(esp + 4 + 4 * i)).c_str());
    fflush(stdout);
    _exit(0);
}

TEST(MainRoutine, Argv0TextReachesTheSubjectsStack)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"/bin/busybox", "echo", "x"}, "3 [/bin/busybox] [echo] [x]"},
        {{"-argv0", "sh", "/bin/busybox", "-c", "echo hi"}, "3 [sh] [-c] [echo hi]"},
        // An empty text: the subject has no argv[0] of its own, its first argument stays.
        {{"-argv0", "", "/bin/busybox", "echo", "x"}, "2 [echo] [x]"},
    };
    for (const Case& c : cases) {
        ChildResult r = runInChild([&] {
            if (chdir(kWorld.c_str()) != 0)
                _exit(90);
            configurationFile = kConfigurationFile;
            observeFirstInterpretation(printSubjectArgumentsAndLeave);
            FakeArguments args(c.arguments);
            runTranslator(args.argc(), args.argv(), environ);
            _exit(91);
        });
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.expected, r.out) << r.err;
    }
}

// Reports and returns, so the run goes on. The semicolon separates reports, which makes a second
// interpreted block show up as additional text and fail the comparison. next must not be null.
void reportInterpretation(ThreadContext* t, uint32_t address, BasicBlock* next)
{
    auto reg = [t](RegisterID r) {
        return X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, r, 0);
    };
    printf("%x->%x eax=%x ebx=%x ecx=%x;", address, unsigned(next->subjectAddress),
           reg(REG_EAX), reg(REG_EBX), reg(REG_ECX));
    // The subject ends by a signal, which discards whatever stdio still holds.
    fflush(stdout);
}

// A copy of the raw program inside the world, removed again by the destructor.
class ProgramInWorld {
public:
    explicit ProgramInWorld(const char* file)
    {
        // A fresh world may not have its /tmp yet.
        mkdir((kWorld + "/tmp").c_str(), 01777);
        char pattern[256];
        snprintf(pattern, sizeof pattern, "%s/tmp/startup-XXXXXX", kWorld.c_str());
        directory_ = mkdtemp(pattern) != nullptr ? pattern : "";
        if (directory_.empty())
            return;
        // The subject sees the world as its root, so the prefix is cut off: with a world at /w,
        // /w/tmp/startup-abcdef becomes /tmp/startup-abcdef/program.
        subjectPath_ = directory_.substr(kWorld.size()) + "/program";
        std::string command = "cp '" + std::string(file) + "' '" + directory_ + "/program'";
        copied_ = !directory_.empty() && system(command.c_str()) == 0;
    }
    ~ProgramInWorld()
    {
        if (!directory_.empty())
            system(("rm -rf '" + directory_ + "'").c_str());
    }
    bool copied() const { return copied_; }
    const std::string& subjectPath() const { return subjectPath_; }

private:
    std::string directory_, subjectPath_;
    bool copied_ = false;
};

// The program's first block runs in the interpreter, which stops at the string store; the
// dispatcher then enters that block through its entry glue, whose handler translates it, and the
// translated HLT ends the subject with SIGSEGV, as on an x86. With interpretation only, the
// interpreter runs the store too and HLT's fault ends the subject there: no block is handed over.
TEST(MainRoutine, FirstBlockIsInterpretedThroughTheRunLoop)
{
    ProgramInWorld program(HELIART_TEST_INTERPRETED_MOVES);
    ASSERT_TRUE(program.copied());
    char interpreted[96];
    snprintf(interpreted, sizeof interpreted, "%x->%x eax=11223344 ebx=11223344 ecx=55667788;",
             unsigned(interpretedMovesEntry_ADDRESS), unsigned(interpretedMovesHandOver_ADDRESS));
    struct Case {
        const char* interpretOnly;
        bool exited;
        int status;
        const char* expectedError;
        const char* expectedOut;
    };
    // The report is made after the interpreter returns. With "y" the fault at HLT ends the process
    // inside that call, so no report is written.
    const Case cases[] = {
        {"n", false, SIGSEGV, "", interpreted},
        {"y", false, SIGSEGV, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interpretOnly);
        ChildResult r = runInChild([&] {
            if (chdir(kWorld.c_str()) != 0)
                _exit(90);
            configurationFile = kConfigurationFile;
            // Makes the environment settings count as the program's own, which lets them set
            // switches that refuse the environment as a source.
            environmentSettingSource = CONFIG_SOURCE_PROGRAM;
            setenv("HELIART_CFG_INTERPRET_ONLY", c.interpretOnly, 1);
            setenv("HELIART_CFG_LOGFILE_STREAM", "2", 1);
            reportInterpretations(reportInterpretation);
            FakeArguments args({program.subjectPath()});
            runTranslator(args.argc(), args.argv(), environ);
            _exit(91);
        });
        EXPECT_EQ(c.exited, r.exited) << r.err;
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(std::string(c.expectedOut), r.out) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.expectedError)) << r.err;
    }
}

TEST(MainRoutine, MissingProgramIsAStartUpError)
{
    ChildResult r = runInChild([] {
        if (chdir(kWorld.c_str()) != 0)
            _exit(90);
        configurationFile = kConfigurationFile;
        FakeArguments args({"/bin/no-such-program"});
        runTranslator(args.argc(), args.argv(), environ);
        _exit(91);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("[Error: 0008]")) << r.err;
}

// Installed as exitHintsSender, it prints the hints instead of sending them. The flush is needed
// because the exit path may end the process without one.
void recordExitHints(uint64_t key, const HintMap& hints)
{
    printf("inode=%d", int(key == hintKeyOf(kWorld + "/bin/busybox")));
    for (int i = 0; i < hints.count; ++i)
        printf(" %u=%u", hints.keys[i], hints.values[i]);
    fflush(stdout);
}

// The exit path on a process object that names `program`, as start-up leaves it.
ChildResult exitWith(const std::string& program, int status)
{
    // Builds a bare process state without createMainThreadContext: default switches, a Fuse that
    // names the program, and level 63, which shows up as hint 0.
    return runInChild([&] {
        setDefaultSwitchValues();
        theFuse = new Fuse(program.c_str());
        preciseExceptionLevel = 63;
        exitHintsSender = recordExitHints;
        exitTranslatorProcess(nullptr, status, false);
    });
}

TEST(MainRoutine, ExitSendsTheHintsAndKeepsTheStatus)
{
    ChildResult r = exitWith(kWorld + "/bin/busybox", 7);
    EXPECT_EQ(7, r.status);
    // Key 0 carries the precise exception level and key 1 the memory consistency mode, the same
    // keys that applyPersistentHints takes in.
    EXPECT_EQ("inode=1 0=63 1=0", r.out);
    // A program that removed its own file: no hints, and its status stays its own.
    r = exitWith(kWorld + "/bin/no-such-program", 3);
    // The sender would print even for an empty map, so empty output shows that it was not called.
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("", r.out);
}

void reportDestroyed()
{
    bool destroyed = signalManager == nullptr && threadManager == nullptr &&
                     exceptionMechanism == nullptr && subjectCodeManager == nullptr &&
                     vellocConfig == nullptr && startupObjects.frontEnd == nullptr &&
                     startupObjects.irContext == nullptr && subjectRectificationTable == nullptr;
    printf(destroyed ? "destroyed" : "left");
    fflush(stdout);
}

TEST(MainRoutine, ShutDownDestroysOnlyWithoutFastExit)
{
    // With FAST_EXIT the exit handlers do not run, so the output stays empty; without it the
    // handler finds the objects gone. The status 5 must survive in both.
    for (bool fastExit : {false, true}) {
        ChildResult r = runInChild([&] {
            setDefaultSwitchValues();
            vellocConfig->subjectProgramPath = strdup("/bin/p");
            createMainThreadContext();
            FAST_EXIT = fastExit;
            LISTENER_IS_PTHREAD = true;
            // Seen only when the process ends through exit(), i.e. without FAST_EXIT.
            atexit(reportDestroyed);
            shutDownTranslator(5);
        });
        EXPECT_EQ(5, r.status) << r.err;
        EXPECT_EQ(fastExit ? "" : "destroyed", r.out);
    }
}

TEST(MainRoutine, ForkedChildTakesItsOwnIdAsTheMainThread)
{
    ChildResult r = runInChild([] {
        // An id that the forked child cannot have, so a refreshAfterFork that did nothing would
        // print 0. On Linux the main thread's id equals the process id.
        mainThreadId = 1;
        refreshAfterFork();
        printf("%d", int(mainThreadId == uint32_t(getpid())));
    });
    EXPECT_EQ("1", r.out);
}

// A stub answer from the daemon.
struct StubAnswer {
    // Holds the list nodes; they link to each other by address, so a copy of the stub would still
    // point into the original.
    std::vector<PersistentHint> hints;
    HintAnswer answer{nullptr};

    explicit StubAnswer(std::vector<std::pair<uint32_t, uint32_t>> pairs)
    {
        // Sized once before linking, because a later reallocation would leave the links dangling.
        hints.resize(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i)
            hints[i] = {pairs[i].first, pairs[i].second,
                        i + 1 < pairs.size() ? &hints[i + 1] : nullptr};
        answer.head = hints.empty() ? nullptr : &hints[0];
    }
};

TEST(MainRoutine, PersistentHintsOnlyAsLevelsAndModesThatExist)
{
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> hints;
        bool dynamicPrecise, dynamicConsistency;
        uint32_t configuredMode, level, mode;
    };
    // Level 5 is the value set before each call and stands for untouched. Of the levels offered,
    // 63 and 1 are taken, while 0, 7, 64 and 0xffffffff are not. Modes 5 and 0x80000003 are
    // refused. Each hint is judged on its own: level 0 beside mode 4 still gives mode 4.
    const std::vector<Case> cases = {
        {{{0, 63}, {1, 2}}, true, true, 0, 63, 2},
        {{{0, 1}}, true, true, 0, 1, 0},               // no key 1: the configured mode
        {{{0, 0}, {1, 4}}, true, true, 0, 5, 4},       // level 0 or less: untouched
        {{{0, 0xffffffff}}, true, true, 0, 5, 0},
        {{{0, 7}, {1, 5}}, true, true, 0, 5, 0},       // neither a level nor a mode that exists
        {{{0, 64}, {1, 0x80000003}}, true, true, 0, 5, 0},
        {{{0, 63}, {1, 3}}, false, false, 2, 5, 2},    // the dynamic switches off: nothing taken
        {{}, true, true, 0, 5, 0},
        // A configured mode is the starting mode: a hint raises it, never lowers it.
        {{{1, 1}}, true, true, 4, 5, 4},
        {{{1, 0}}, true, true, 1, 5, 1},
        {{}, true, true, 3, 5, 3},
        {{{0, 63}}, true, true, 2, 63, 2},
        {{{1, 4}}, true, true, 3, 5, 4},
    };
    for (const Case& c : cases) {
        StubAnswer stub(c.hints);
        DYNAMIC_PRECISE_EXCEPTIONS = c.dynamicPrecise;
        DYNAMIC_MEMORY_CONSISTENCY = c.dynamicConsistency;
        preciseExceptionLevel = 5;
        memoryConsistencyMode = c.configuredMode;
        applyPersistentHints(&stub.answer);
        EXPECT_EQ(c.level, preciseExceptionLevel) << c.hints.size();
        EXPECT_EQ(c.mode, memoryConsistencyMode) << c.hints.size() << " from " << c.configuredMode;
    }
    // Later tests fork from this process and would inherit the last mode.
    memoryConsistencyMode = 0;
}

} // namespace
