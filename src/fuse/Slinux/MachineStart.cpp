// The start-up sequence of the subject machine and the jail it fixes.
#include "fuse/Slinux/MachineStart.h"

#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/Slinux-Sx86/SignalReturnPage.h"
#include "fuse/Slinux/ElfStackBuilder.h"
#include "fuse/Slinux/FileExaminer.h"
#include "fuse/Slinux/FuseSyscallEntry.h"
#include "fuse/Slinux/LinuxEnvironment.h"
#include "fuse/Slinux/MachineStartHooks.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/ExecData.h"
#include "fuse/common/HandOverRoot.h"
#include "fuse/common/PathComparison.h"
#include "fuse/syscalls-Slinux/SyscallLayer.h"
#include "platform/HostEnvironmentOrder.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TargetMemoryLayout.h"
#include "utility/Utility.h"

#include <elf.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

uint8_t subjectOutsideParent = 1;

namespace {

constexpr size_t kPath = BaseFuse::kPathBufferSize;
constexpr int kCwdNotVisible = 13;
constexpr int kDirectoryComparisonFailure = 15;
constexpr int kHighestSignal = 64;

// The auxiliary-vector types the start fills.
enum AuxvType : uint32_t {
    AT_NULL_ = 0,
    AT_PHDR_ = 3,
    AT_PHENT_ = 4,
    AT_PHNUM_ = 5,
    AT_PAGESZ_ = 6,
    AT_BASE_ = 7,
    AT_FLAGS_ = 8,
    AT_ENTRY_ = 9,
    AT_UID_ = 11,
    AT_EUID_ = 12,
    AT_GID_ = 13,
    AT_EGID_ = 14,
    AT_CLKTCK_ = 17,
    AT_SECURE_ = 23,
    AT_RANDOM_ = 25,
};

[[noreturn]] void fatal(SeverityLevel severity, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void fatal(SeverityLevel severity, const char* format, ...)
{
    char text[kPath + 256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ErrorReporterTamber::reportError(severity, ERROR_TYPE_GENERAL, "%s", text);
    _exit(1); // the reporter ends the process at these severities; never go on
}

// A program whose image the x86 kernel cannot build once it has given up the caller's image:
// the process ends by the kernel's signal, quietly, as the kernel ends it.
[[noreturn]] void endByStartFault(const char* what, const char* path, int signo)
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "The image of %s '%s' cannot be built: the process ends by "
                                     "signal %d\n",
                                     what, path, signo);
    Utility::raiseWithDefaultAction(signo);
    _exit(128 + signo);
}

// The run command's refusal of arguments and environment execve would refuse (E2BIG): the
// start-up error of a program that cannot be started, with that errno in the log.
[[noreturn]] void refuseArgumentList(const char* path)
{
    ReportState state = HELIART_REPORT_STATE();
    reportUnknownFileProblem(state, path, E2BIG);
    reportUnknownFileProblemFatal(state, path, logFileHandler.fileName);
    _exit(1); // the fatal report ends the process
}

const char* lastName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

uint32_t hostPageAlignUp(uint64_t value)
{
    uint64_t page = MultiRangePosixMemoryMapper::hostPageSize();
    return uint32_t((value + page - 1) & ~(page - 1));
}

uint32_t hostPageAlignDown(uint32_t value)
{
    return value & ~(MultiRangePosixMemoryMapper::hostPageSize() - 1);
}

void mapInitialStack(ThreadContext* t, uint32_t root, uint32_t lowest, bool executable)
{
    uint32_t start = hostPageAlignDown(lowest);
    uint32_t length = hostPageAlignUp(uint64_t(root) - lowest);
    int error = 0;
    lockSubjectRegions(t);
    // The loader's own mapper, so that the stack lies in the same window as the program.
    int64_t host = int64_t(MultiRangePosixMemoryMapper::mapAnonymousRegion(
        t, start, length, true, true, executable, true, false, &error, 0));
    if (host != -1) {
        RangeMemoryManager::addArea(start, length, true, true, executable,
                                    VMArea::KIND_INITIAL_STACK, false, nullptr, -1, 0, 0);
        stackProtection = executable ? 7u : 3u;
    }
    unlockSubjectRegions(t);
    if (host == -1)
        fatal(SEVERITY_ERROR, "Fuse::initialiseSubjectMachineState: failed to mmap stack\n");
}

} // namespace

namespace {

uint64_t readStackLimit()
{
    struct rlimit limit;
    return getrlimit(RLIMIT_STACK, &limit) == 0 ? uint64_t(limit.rlim_cur) : 0;
}

} // namespace

uint64_t (*MachineStart::stackLimitSource)() = readStackLimit;

uint64_t MachineStart::initialStackLength(uint64_t usual, uint64_t needed)
{
    if (needed <= usual)
        return usual;
    // Room to spare above the image for the program's own first frames.
    return hostPageAlignUp(needed + usual / 2);
}

uint64_t MachineStart::argumentRoom(uint64_t stackLimit)
{
    // Linux: a quarter of the stack limit, at most three quarters of the usual 8 MiB limit,
    // and never less than 32 pages.
    constexpr uint64_t kMost = (uint64_t(8) << 20) / 4 * 3;
    constexpr uint64_t kLeast = 32 * 4096;
    uint64_t room = stackLimit == uint64_t(RLIM_INFINITY) ? kMost : stackLimit / 4;
    if (room > kMost)
        room = kMost;
    return room < kLeast ? kLeast : room;
}

int MachineStart::checkArgumentSizes(int argc, char* const* argv, uint32_t envc,
                                     char* const* envp, uint64_t room)
{
    constexpr uint64_t kLongestString = 32 * 4096; // its NUL included
    constexpr uint64_t kPointer = 4;
    // A program without arguments still gets a pointer slot for argv[0].
    uint64_t used = (uint64_t(argc > 1 ? argc : 1) + envc) * kPointer;
    if (used >= room)
        return E2BIG;
    for (int pass = 0; pass < 2; ++pass) {
        char* const* strings = pass == 0 ? argv : envp;
        const uint64_t count = pass == 0 ? uint64_t(argc > 0 ? argc : 0) : envc;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t size = strlen(strings[i]) + 1;
            if (size > kLongestString)
                return E2BIG;
            used += size;
            if (used > room)
                return E2BIG;
        }
    }
    return 0;
}

SubjectExecutionState Fuse::initialiseSubjectMachineState(ThreadContext* t)
{
    Fuse* fuse = this;
    MachineStartHooks* hooks = machineStartHooks();
    uint32_t stackRoot = Fuse::getSubjectStackRoot();
    uint32_t lowestStack = Fuse::getLowestStackAddress();

    SubjectConventions* conventions = new SubjectConventions();
    fuse->conventions = conventions;
    subjectConventions = conventions;
    installSyscallInterruptRoutine();
    installSyscallLayer();
    processEnvironment.split(environmentInStartOrder(environ));
    hooks->createDaemonChannel(fuse);

    static ExecHandOver handOver;
    const char* chrootRoot = "";
    const bool handedOver = fuse->findExecDataFile();
    if (handedOver) {
        takeOverExecData(fuse, &handOver);
        logFileHandler.adoptHandedOverDescriptor(handOver.record.logDescriptor);
        hooks->takeOverClientIdentity(fuse, handOver.record.clientIdentitySeconds,
                                      handOver.record.clientIdentityNanoseconds);
        subjectOutsideParent = handOver.record.outsideParent;
        // Before the segments are mapped: the loader only ever adds the bit.
        if (handOver.record.readImpliesExec != 0)
            readImpliesExec::set(true);
        heldLimits::takeOver(handOver.record, secureStartFlag);
        char name[17];
        memcpy(name, handOver.record.commandName, 16);
        name[16] = '\0';
        fuse->setCommandName(t, name);
        hooks->takeOverPtraceState(t, handOver);
        chrootRoot = handOver.currentRoot;
    } else {
        const char* path = vellocConfig != nullptr && vellocConfig->subjectProgramPath != nullptr
                               ? vellocConfig->subjectProgramPath
                               : fuse->getProgramPath();
        fuse->setCommandName(t, lastName(path));
    }
    hooks->startListener(fuse, t);

    ArgumentList& arguments = fuse->getArguments();
    int argc = vellocConfig != nullptr ? vellocConfig->subjectArgc : 0;
    char** argv = vellocConfig != nullptr ? vellocConfig->subjectArgv : nullptr;
    for (int i = 0; i < argc; ++i)
        arguments.append(argv[i], false);

    startJailing(subjectOutsideParent != 0, chrootRoot);

    char* jailBuffer = static_cast<char*>(malloc(kPath));
    char* jailed = fuse->jailPathIfSubject(fuse->programPath, jailBuffer, int(kPath));
    MachineStart::examineProgram(fuse, jailed);
    free(jailBuffer);
    if (vellocConfig != nullptr) {
        argc = vellocConfig->subjectArgc;
        argv = vellocConfig->subjectArgv;
    }

    // An empty override leaves the subject without an argv[0]: its first argument stays.
    if (vellocConfig != nullptr && vellocConfig->argv0Override != nullptr &&
        vellocConfig->argv0Override[0] != '\0' && argc > 0)
        argv[0] = vellocConfig->argv0Override;
    uint32_t envc = 0;
    char** envp = buildEnvironmentVector(&processEnvironment, false, 0, &envc);
    // As execve: arguments and environment are measured before the program's image is built.
    if (MachineStart::checkArgumentSizes(argc, argv, envc, envp,
                                         MachineStart::argumentRoom(
                                             MachineStart::stackLimitSource())) != 0)
        refuseArgumentList(fuse->programPath);

    initialiseTargetMemoryLayout(t);
    const char* currentRoot = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
    const char* interpreterRoot =
        currentRoot != nullptr && currentRoot[0] != '\0' ? currentRoot : FU_INTERPRETER_FSROOT;

    ELFFileLoader* program = new ELFFileLoader(0x70000000, interpreterRoot);
    bool loaded = programDescriptor != -1 ? program->loadFromDescriptor(programDescriptor)
                                          : program->loadFromPath(fuse->programPath);
    if (!loaded) {
        if (program->startFault != 0)
            endByStartFault("x86 binary", fuse->programPath, program->startFault);
        if (programDescriptor != -1)
            fatal(SEVERITY_ERROR, "Error - couldn't open the subject elf file (fd %d).",
                  programDescriptor);
        fatal(SEVERITY_ERROR, "Error - couldn't open the subject elf file %s.", fuse->programPath);
    }
    if (programDescriptor != -1)
        close(programDescriptor);
    neighbours::setProgramEntryAddress(program->entry);

    ELFFileLoader* interpreter = nullptr;
    uint32_t startAddress = program->entry;
    uint32_t base = program->getLoadBase();
    const char* interpreterText = program->peeker.getInterpreter();
    if (program->interpreterPath != nullptr && interpreterText != nullptr) {
        // Opened through the jail's walk, as the examination found it: ".." in the text or a
        // link in the world must not lead the host outside.
        char jailedInterpreter[kPath];
        int error = FileExaminer::jailInterpreterPath(interpreterText, jailedInterpreter, kPath);
        interpreter = new ELFFileLoader(0, interpreterRoot);
        interpreter->interpreterRules = true;
        bool interpreterLoaded = error == 0 && interpreter->loadFromPath(jailedInterpreter);
        if (!interpreterLoaded && interpreter->startFault != 0)
            endByStartFault("interpreter", jailedInterpreter, interpreter->startFault);
        if (!interpreterLoaded)
            fatal(SEVERITY_ERROR, "Cannot load interpreter '%s'!\n",
                  error != 0 ? interpreterText : jailedInterpreter);
        startAddress = interpreter->entry;
        base = interpreter->getLoadBase();
    }
    fuse->initialInstructionPointer = startAddress;

    conventions->addPlatformAuxvEntries(t, fuse);
    fuse->addAuxvEntry(AT_ENTRY_, program->entry);
    fuse->addAuxvEntry(AT_BASE_, base);
    fuse->addAuxvEntry(AT_PHNUM_, uint32_t(program->getProgramHeaderCount()));
    fuse->addAuxvEntry(AT_PHENT_, 32);
    fuse->addAuxvEntry(AT_PHDR_, program->getProgramHeaderAddress());
    fuse->addAuxvEntry(AT_EGID_, getegid());
    fuse->addAuxvEntry(AT_GID_, getgid());
    fuse->addAuxvEntry(AT_EUID_, geteuid());
    fuse->addAuxvEntry(AT_UID_, getuid());
    fuse->addAuxvEntry(AT_FLAGS_, 0);
    fuse->addAuxvEntry(AT_CLKTCK_, uint64_t(sysconf(_SC_CLK_TCK)));
    fuse->addAuxvEntry(AT_PAGESZ_, MultiRangePosixMemoryMapper::hostPageSize());
    fuse->addAuxvEntry(AT_SECURE_, secureStartFlag ? 1 : 0);
    // Current i386 C libraries read AT_RANDOM unchecked; its value is fixed with the stack.
    fuse->addAuxvEntry(AT_RANDOM_, 0);
    fuse->addAuxvEntry(AT_NULL_, 0);

    // Arguments and environment larger than the usual stack get a larger one, as Linux gives.
    uint64_t needed = ElfStackBuilder::measure(argc, argv, int(envc), envp, fuse->getAuxvHead());
    uint64_t length = MachineStart::initialStackLength(uint64_t(stackRoot) - lowestStack, needed);
    if (length > stackRoot)
        fatal(SEVERITY_ERROR, "Fuse::initialiseSubjectMachineState: failed to mmap stack\n");
    lowestStack = uint32_t(stackRoot - length);
    Fuse::setLowestStackAddress(lowestStack);
    mapInitialStack(t, stackRoot, lowestStack, program->executableStack);
    if (!signalReturnPage::map(t))
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "No signal-return page: handlers without a restorer "
                                         "return through their frame's code.\n");

    ElfStackBuilder builder;
    builder.lowestAddress = hostPageAlignDown(lowestStack);
    uint32_t esp = builder.build(stackRoot, argc, argv, int(envc), envp, fuse->getAuxvHead(), true);
    if (esp == 0)
        fatal(SEVERITY_ERROR, "Fuse::initialiseSubjectMachineState: failed to mmap stack\n");
    fuse->setPlatformStringAddress(builder.platformAddress);
    for (uint32_t i = 0; i < envc; ++i)
        free(envp[i]);
    free(envp);

    // An ET_DYN program's heap starts 2 GB above its image, clear of what a loader run as the
    // program places after itself. Placed at the preferred base 0x70000000 that lies past the
    // top of the subject's space, where the break could never grow: the heap then starts right
    // after the image, where Linux puts a position-independent program's heap.
    fuse->breakStart = hostPageAlignUp(program->imageEnd);
    if (program->fileType == ET_DYN &&
        uint64_t(fuse->breakStart) + 0x80000000u < RangeMemoryManager::kSubjectSpaceEnd)
        fuse->breakStart += 0x80000000u;
    fuse->currentBreak = fuse->breakStart;

    conventions->setInitialRegisters(t, esp);
    // After an execve the record says what the subject ignored: the host's actions cannot (the
    // translator's own signals are never left ignored there).
    if (signalManager != nullptr && !handedOver)
        signalManager->inheritIgnoredSignals(t, kHighestSignal);
    MachineStart::elfLoadedHook();
    hooks->registerDefaultHandlers(t);
    if (handedOver)
        hooks->takeOverSignals(t, handOver);
    hooks->adoptInheritedDescriptors(t);
    conventions->initialiseSegmentState(t);
    // The translator's image is linked above every subject window here, so nothing of it lies
    // at 0x100000 to give up.
    hooks->letListenerStart(fuse);

    uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
    if (precision > 1)
        fatal(SEVERITY_FATAL, "Invalid value for initialFPPrecisionSW (%d)", int(precision));
    SubjectExecutionState state(precision == 1 ? SubjectExecutionState::kX87Precision80Bit : 0,
                                startAddress);
    hooks->traceExecve(t, &state);
    delete interpreter;
    delete program;
    return state;
}

void Fuse::startJailing(bool check, const char* chrootRoot)
{
    char link[kPath];
    const char* worldSwitch = FU_OPT_SUBJECT_WORLD_ROOT != nullptr ? FU_OPT_SUBJECT_WORLD_ROOT : "";
    ssize_t n = readlink(worldSwitch, link + 1, sizeof link - 2);
    if (n > 0) {
        link[n + 1] = '\0';
        const char* text = link[1] == '/' ? link + 1 : (link[0] = '/', link);
        setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_OPT_SUBJECT_WORLD_ROOT", text,
                         CONFIG_SOURCE_PROGRAM);
    }
    BaseFuse::setSubjectWorldRoot(FU_OPT_SUBJECT_WORLD_ROOT, BaseFuse::WORLD_ROOT);
    const char* world = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    size_t worldLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);

    if (chrootRoot[0] != '\0' && !isAcceptableHandOverRoot(chrootRoot, world, worldLength))
        fatal(SEVERITY_FATAL, "chroot path is not within subject environment: %s\n", chrootRoot);
    BaseFuse::setSubjectWorldRoot(chrootRoot[0] != '\0' ? chrootRoot : world, BaseFuse::CURRENT_ROOT);

    char cwd[kPath];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "Current working directory appears to be inaccessible (getcwd sets errno to %d)", errno);
        return;
    }
    if (check && !checkCurrentVisibleWorkingDirectory(cwd, sizeof cwd))
        reportCatalogued(kCwdNotVisible, HELIART_REPORT_STATE(),
                         BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT));
    size_t length = strlen(cwd);
    if (length > 1 && cwd[length - 1] == '/')
        cwd[length - 1] = '\0';
    if (processEnvironment.getVariable(processEnvironment.subjectList(), "PWD") != nullptr) {
        const char* seen = cwd;
        const char* rest = worldLength != 0 ? pathBelowPrefix(cwd, world, worldLength) : nullptr;
        if (rest != nullptr)
            seen = *rest == '\0' ? "/" : rest; // the world root itself is the subject's "/"
        processEnvironment.setVariable(processEnvironment.subjectList(), "PWD", seen, true);
    }
}

bool Fuse::checkCurrentVisibleWorkingDirectory(char* cwd, size_t size)
{
    const char* world = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    size_t worldLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (pathHasComponentPrefix(cwd, world, worldLength))
        return true;
    if (strcmp(cwd, "/proc") == 0 || strncmp(cwd, "/proc/", 6) == 0)
        return true;

    struct stat here, named;
    int hereResult = stat(".", &here) == 0 ? 0 : -errno;
    if (hereResult == 0 && stat(cwd, &named) == 0 &&
        (here.st_dev != named.st_dev || here.st_ino != named.st_ino))
        fatal(SEVERITY_FATAL,
              "%s: the current working directory has probably been unmounted (getcwd returned '%s')",
              "checkCurrentVisibleWorkingDirectory", cwd);

    char underRoot[kPath];
    snprintf(underRoot, sizeof underRoot, "%s%s", world, cwd);
    struct stat inWorld;
    int worldResult = stat(underRoot, &inWorld) == 0 ? 0 : -errno;
    if (hereResult != 0 || worldResult != 0) {
        if (!(hereResult == 0 && worldResult == -ENOENT))
            reportCatalogued(kDirectoryComparisonFailure, HELIART_REPORT_STATE(), ".", hereResult,
                             underRoot, worldResult);
        return false;
    }
    if (here.st_dev != inWorld.st_dev || here.st_ino != inWorld.st_ino)
        return false;
    snprintf(cwd, size, "%s", underRoot);
    return true;
}
