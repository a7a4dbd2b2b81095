// execve (i386 call 11) and execveat: the translator replaces itself, through the host execve,
// with a fresh translator that starts the new program, or lets the host kernel start it where
// the kernel must decide (set-ID programs, descriptor paths, files it may refuse). Everything
// the subject passes is read and checked before anything of the process is changed; a failed
// host exec puts the process back as it was.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "configuration/VellocConfig.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileExaminer.h"
#include "fuse/Slinux/LinuxEnvironment.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/ArgumentList.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/ExecveCommandLine.h"
#include "fuse/syscalls-Slinux/ExecveHandOverRecord.h"
#include "fuse/syscalls-Slinux/ExecveHost.h"
#include "fuse/syscalls-Slinux/ExecveParking.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/ExecveStrings.h"
#include "fuse/syscalls-Slinux/RobustFutexLists.h"
#include "fuse/syscalls-Slinux/StatTargets.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

constexpr int kSignalsKeptIgnored = 64;

// The subject's environment strings behind the translator's own variables, each prefixed so
// that the next translator gives them back to its subject unchanged.
char** buildExecveEnvironment(const ArgumentList& subjectStrings)
{
    uint32_t count = 0;
    char** vector = buildEnvironmentVector(&processEnvironment, true,
                                           int(subjectStrings.count()), &count);
    for (ArgumentList::Node* node = subjectStrings.head(); node != nullptr; node = node->next)
        vector[count++] = makeSubjectPrefixed(&processEnvironment, node->text);
    vector[count] = nullptr;
    return vector;
}

void freeEnvironment(char** vector)
{
    for (char** entry = vector; *entry != nullptr; ++entry)
        free(*entry);
    free(vector);
}

// The route through the host kernel runs the subject's own filename, unjailed, only when it
// is the very file of the canonical path (device and inode): a file elsewhere with the same
// inode number must never be run in its place.
const char* hostKernelProgram(const char* canonical, const char* subjectFilename)
{
    struct stat jailed;
    struct stat given;
    if (ExecveHost::statPath(canonical, &jailed) == 0 &&
        ExecveHost::statPath(subjectFilename, &given) == 0 && jailed.st_dev == given.st_dev &&
        jailed.st_ino == given.st_ino) {
        return subjectFilename;
    }
    return canonical;
}

// The interpreter's name and optional argument pass to the list, which frees them.
void takeScriptArguments(FileExaminer* examiner, ArgumentList* list, const char* subjectFilename)
{
    examiner->interpreterNameHandedOver = 1;
    examiner->optionalArgumentHandedOver = 1;
    rewriteArgumentsForScript(list, subjectFilename, examiner->interpreterName,
                              examiner->optionalArgument);
}

struct ExecveRequest {
    ThreadContext* thread;
    const char* subjectFilename;
    const char* canonical;
    FileExaminer* examiner;
    ArgumentList* arguments;
    char** environment;
};

// Steps after a successful examination: the command line, the parked process, the exec.
SyscallReturn startNewProgram(const ExecveRequest& request, bool translated, bool* isError)
{
    FileExaminer* examiner = request.examiner;
    ArgumentList* list = request.arguments;
    const bool replaced = examiner->pathHandedOver == 0;
    const char* program = nullptr;
    if (examiner->kind == FileExaminer::KIND_SCRIPT) {
        takeScriptArguments(examiner, list, request.subjectFilename);
        if (translated) {
            examiner->jailedInterpreterPathHandedOver = 1;
            insertArgv0Option(list, examiner->jailedInterpreterPath, true);
        } else {
            program = examiner->interpreterExaminer->path;
            insertArgv0Option(list, program, false);
        }
    } else if (translated) {
        insertArgv0Option(list, replaced ? examiner->path : request.canonical, false);
    } else {
        program = replaced ? examiner->path
                           : hostKernelProgram(request.canonical, request.subjectFilename);
        insertArgv0Option(list, program, false);
    }
    // The host kernel runs the very file examined, through a descriptor of it: re-read as text,
    // the path would follow a directory swapped for a link meanwhile to a host program outside
    // the world. The command line keeps the program's name.
    PinnedHostPath pinnedProgram;
    char ownDescriptorPath[32];
    const char* hostProgram = program;
    if (translated) {
        program = vellocConfig->translatorPath;
        hostProgram = program;
    } else {
        const char* jailed = examiner->kind == FileExaminer::KIND_SCRIPT
                                 ? program
                                 : replaced ? examiner->path : request.canonical;
        const int own = ownProgramDescriptorOf(jailed);
        if (own >= 0) {
            snprintf(ownDescriptorPath, sizeof ownDescriptorPath, "/proc/self/fd/%d", own);
            hostProgram = ownDescriptorPath;
        } else if (int error = pinnedProgram.pin(jailed, PinnedHostPath::FOLLOW_LAST)) {
            return failSyscall(isError, error);
        } else {
            hostProgram = pinnedProgram.path();
        }
    }

    ExecveChannelParking parking(theFuse, request.thread);
    parking.park(list);
    writeExecveHandOver(theFuse, request.thread, request.subjectFilename);
    insertHexOption(list, "-F", theFuse->getExecDataDescriptor());
    if (translated)
        list->insertAtHead(vellocConfig->translatorPath, false);

    char** vector = list->toArray();
    struct sigaction saved[kSignalsKeptIgnored + 1];
    memset(saved, 0, sizeof saved);
    const bool adjustSignals = signalManager != nullptr && request.thread->signalActions;
    if (adjustSignals)
        signalManager->ignoreSignalsForExec(request.thread, saved, kSignalsKeptIgnored);
    // The old program's threads end with its image: their robust futexes are released as the
    // kernel releases them at exec. The host exec cannot report success back, so this comes
    // just before it.
    robustFutexLists::releaseProcess(request.thread);
    const int error = ExecveHost::execute(hostProgram, vector, request.environment);
    if (adjustSignals)
        signalManager->restoreSignalsAfterExec(request.thread, saved, kSignalsKeptIgnored);
    theFuse->closeExecDataFile();
    parking.giveBack();
    free(vector);
    return failSyscall(isError, error);
}

SyscallReturn examineAndStart(const ExecveRequest& request, bool* isError)
{
    FileExaminer* examiner = request.examiner;
    examiner->examine(true);
    restoreOriginalAffinity(request.thread);
    SyscallReturn result;
    const uint32_t error = examiner->error;
    // EACCES is the host kernel's to give for the file itself; one found in the interpreter
    // (or a script's interpreter that could not even be named) is answered here: the host
    // kernel cannot judge an x86 interpreter.
    const bool unnamedInterpreter = examiner->kind == FileExaminer::KIND_SCRIPT &&
                                    examiner->interpreterExaminer == nullptr;
    const bool interpreterRefused = unnamedInterpreter || examiner->interpreterFailed != 0;
    if (error != 0 && (error != EACCES || interpreterRefused)) {
        result = failSyscall(isError, int(error));
    } else {
        const bool special = examiner->kind == FileExaminer::KIND_SCRIPT
                                 ? isSpecialExaminerChain(examiner->interpreterExaminer)
                                 : examiner->kind == FileExaminer::KIND_SPECIAL;
        const bool translated = error == 0 && examiner->needsTranslation && !special &&
                                !examiner->isSetuid();
        if (!translated && error == 0 && !examiner->needsTranslation)
            result = failSyscall(isError, ENOEXEC);
        else
            result = startNewProgram(request, translated, isError);
    }
    reapplyCurrentAffinity(request.thread);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::execve(ThreadContext* thread, bool* isError)
{
    const SubjectAddress filename = subjectConventions->getSyscallArg(thread, 1);
    const SubjectAddress argv = subjectConventions->getSyscallArg(thread, 2);
    const SubjectAddress envp = subjectConventions->getSyscallArg(thread, 3);
    if (!theFuse->validateSubjectAddress(thread, filename, true, false) ||
        (argv != 0 && !theFuse->validateSubjectAddress(thread, argv, true, false)) ||
        (envp != 0 && !theFuse->validateSubjectAddress(thread, envp, true, false))) {
        return failSyscall(isError, EFAULT);
    }
    return performExecve(thread, isError, filename, argv, envp);
}

SyscallReturn SyscallHandler::performExecve(ThreadContext* thread, bool* isError,
                                            SubjectAddress filename, SubjectAddress argv,
                                            SubjectAddress envp, const char* pathText)
{
    ArgumentList arguments;
    ArgumentList environmentStrings;
    ExecveStrings strings(ExecveStrings::startupRoom());
    int error = argv != 0 ? strings.copyArray(thread, argv, &arguments) : 0;
    if (error == 0 && envp != 0)
        error = strings.copyArray(thread, envp, &environmentStrings);
    SubjectPathArgument name;
    if (error == 0 && pathText == nullptr)
        error = name.read(thread, filename);
    if (error != 0)
        return failSyscall(isError, error);
    const char* text = pathText != nullptr ? pathText : name.text();

    char canonical[BaseFuse::kPathBufferSize];
    error = BaseFuse::canonicalisePath(text, canonical, sizeof canonical,
                                       BaseFuse::RESOLVE_ALL_LINKS);
    if (error != 0)
        return failSyscall(isError, error);
    FileExaminer examiner(canonical, ownProgramDescriptorOf(canonical), standardMagicTable);
    char** environment = buildExecveEnvironment(environmentStrings);
    const ExecveRequest request = {thread,     text,       canonical,
                                   &examiner, &arguments, environment};
    const SyscallReturn result = examineAndStart(request, isError);
    freeEnvironment(environment);
    return result;
}

namespace {

constexpr uint32_t kSymlinkNoFollow = 0x100;
constexpr uint32_t kEmptyPath = 0x1000;

// The path execveat names, as execve would take it: the descriptor's own file for an empty path
// with AT_EMPTY_PATH, a relative path below the directory descriptor, through /proc/self/fd.
int execveatPath(ThreadContext* thread, int dirfd, const char* text, uint32_t flags, char* path,
                 size_t size)
{
    int written;
    if (text[0] == '\0') {
        if ((flags & kEmptyPath) == 0)
            return ENOENT;
        written = dirfd == AT_FDCWD ? snprintf(path, size, ".")
                                    : snprintf(path, size, "/proc/self/fd/%d", dirfd);
    } else if (text[0] == '/' || dirfd == AT_FDCWD) {
        written = snprintf(path, size, "%s", text);
    } else {
        written = snprintf(path, size, "/proc/self/fd/%d/%s", dirfd, text);
    }
    if (dirfd != AT_FDCWD && text[0] != '/' && !isProgramDescriptor(thread, dirfd))
        return EBADF;
    return written < 0 || size_t(written) >= size ? ENAMETOOLONG : 0;
}

} // namespace

SyscallReturn SyscallHandler::execveat(ThreadContext* thread, bool* isError)
{
    const int dirfd = int(subjectConventions->getSyscallArg(thread, 1));
    const SubjectAddress filename = subjectConventions->getSyscallArg(thread, 2);
    const SubjectAddress argv = subjectConventions->getSyscallArg(thread, 3);
    const SubjectAddress envp = subjectConventions->getSyscallArg(thread, 4);
    const uint32_t flags = subjectConventions->getSyscallArg(thread, 5);
    if ((flags & ~(kSymlinkNoFollow | kEmptyPath)) != 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectAddress(thread, filename, true, false) ||
        (argv != 0 && !theFuse->validateSubjectAddress(thread, argv, true, false)) ||
        (envp != 0 && !theFuse->validateSubjectAddress(thread, envp, true, false)))
        return failSyscall(isError, EFAULT);
    SubjectPathArgument name;
    if (int error = name.read(thread, filename))
        return failSyscall(isError, error);
    char path[BaseFuse::kPathBufferSize];
    if (int error = execveatPath(thread, dirfd, name.text(), flags, path, sizeof path))
        return failSyscall(isError, error);
    // AT_SYMLINK_NOFOLLOW: a link as the last component is not run.
    if ((flags & kSymlinkNoFollow) && name.text()[0] != '\0') {
        TargetStat64 st;
        bool failed = false;
        lstatTarget(thread, &failed, path, &st);
        if (!failed && S_ISLNK(st.st_mode))
            return failSyscall(isError, ELOOP);
    }
    return performExecve(thread, isError, filename, argv, envp, path);
}
