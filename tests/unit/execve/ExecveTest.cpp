// The new translator's command line and environment, and the route through the host kernel,
// as the recording host exec receives them.
#include "ExecveFixture.h"

#include "fuse/Slinux/LinuxEnvironment.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/MachineStart.h"

#include "subjectMachineStateManager/common/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/SharedRecords.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The one definition behind the extern in ExecveFixture.h, shared with the failure tests.
// recordExec fills it in the middle of the handler's execve and the tests read it after the
// handler has returned. SetUp resets it for each test; loops over cases reset it themselves.
RecordedExec recorded;

namespace {

// Behaves like a host exec that fails: it returns an errno, and the handler goes on to undo its
// preparations. What the handler undoes, such as the open hand-over file and the ignored SIGINT,
// can therefore be seen only from in here.
int recordExec(const char* path, char* const* argv, char* const* envp)
{
    recorded.calls++;
    recorded.path = path;
    // Looked up now, because a path through a descriptor leads nowhere once the handler has closed
    // it.
    recorded.pathFound = ::stat(path, &recorded.pathStat) == 0;
    // A second call keeps just its own strings, while calls still counts both.
    recorded.argv.clear();
    recorded.envp.clear();
    for (char* const* a = argv; *a != nullptr; ++a)
        recorded.argv.push_back(*a);
    for (char* const* e = envp; *e != nullptr; ++e)
        recorded.envp.push_back(*e);
    const int fd = theFuse->getExecDataDescriptor();
    recorded.handOverDescriptor = fd;
    // Without the close-on-exec flag the descriptor stays open across a real exec, which the new
    // translator needs to read the file.
    recorded.handOverInheritable = fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
    // The record starts after the first 8 bytes of the file and the trailing text follows the
    // record. pread leaves the file position alone, so the look inside does not disturb the
    // hand-over.
    if (fd >= 0 &&
        pread(fd, &recorded.record, sizeof recorded.record, 8) == ssize_t(sizeof recorded.record)) {
        // Zero-filled, so the text ends properly even if the file holds no NUL after it.
        char text[4096] = {};
        if (recorded.record.trailingLength > 0)
            pread(fd, text, size_t(recorded.record.trailingLength), 8 + sizeof recorded.record);
        recorded.trailing = text;
    }
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    recorded.sigintIgnored = now.sa_handler == SIG_IGN;
    return recorded.answer;
}

// Writes the low width bytes of value in the given order. The number 20 in two bytes is 14 00 in
// hex as little-endian and 00 14 as big-endian. The string must already reach past offset + width,
// as indexing does not make it grow.
void put(std::string& bytes, size_t offset, uint64_t value, unsigned width, bool little)
{
    for (unsigned i = 0; i < width; i++)
        bytes[offset + i] = char(value >> (8 * (little ? i : width - 1 - i)));
}

// Lower-case and without 0x, as the options carry descriptors: 10 gives "a", so the option reads
// -Fa.
std::string hex(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

// Builds the ELF header and one program header right behind it, 84 bytes for the 32-bit class and
// 120 for the 64-bit one. Fields not set stay zero, so the segment is empty. That is enough to be
// examined, and the recording exec never loads it.
std::string elfImage(int elfClass, uint16_t machine, bool little)
{
    const bool wide = elfClass == ELFCLASS64;
    // The sizes of the ELF header in the two classes; the next line has those of a program header
    // entry.
    const size_t header = wide ? 64 : 52;
    const size_t entry = wide ? 56 : 32;
    std::string bytes(header + entry, '\0');
    memcpy(&bytes[0], ELFMAG, SELFMAG);
    bytes[EI_CLASS] = char(elfClass);
    bytes[EI_DATA] = little ? ELFDATA2LSB : ELFDATA2MSB;
    bytes[EI_VERSION] = EV_CURRENT;
    // Type, machine and version lie at the same offsets in both classes. After them the entry
    // address takes 8 bytes or 4, so each later field needs an offset per class: e_phoff is at 24
    // + 8 = 32 or 24 + 4 = 28.
    put(bytes, 16, ET_EXEC, 2, little);
    put(bytes, 18, machine, 2, little);
    put(bytes, 20, EV_CURRENT, 4, little);
    put(bytes, wide ? 32 : 28, header, wide ? 8 : 4, little); // e_phoff
    put(bytes, wide ? 52 : 40, header, 2, little);            // e_ehsize
    put(bytes, wide ? 54 : 42, entry, 2, little);             // e_phentsize
    put(bytes, wide ? 56 : 44, 1, 2, little);                 // e_phnum
    // The type is the first field of a program header, and the table starts where the ELF header
    // ends.
    put(bytes, header, PT_LOAD, 4, little);
    return bytes;
}

void ExecveFixture::SetUp()
{
    // Two pages from the base, so kUnmapped is the first address behind them.
    pages_.map(0, 2);
    // Made once and kept for all later tests in the process, unlike the signal table below.
    if (signalManager == nullptr)
        signalManager = new SignalManager();
    t_.thread.signalActions = new SubjectSignalActionTable();
    world_.mkdirs("bin");
    world_.mkdirs("tmp");
    world_.file("bin/static", elfImage(ELFCLASS32, EM_386, true), 0755);
    world_.file("bin/sh", elfImage(ELFCLASS32, EM_386, true), 0755);
    world_.file("bin/ppc", elfImage(ELFCLASS32, EM_PPC, false), 0755);
    world_.file("bin/amd64", elfImage(ELFCLASS64, EM_X86_64, true), 0755);
    // Both hooks are saved though only one is replaced here, since a test may replace statPath and
    // rely on TearDown to restore it.
    savedExecute_ = ExecveHost::execute;
    savedStat_ = ExecveHost::statPath;
    ExecveHost::execute = recordExec;
    recorded = RecordedExec();
    savedTranslatorPath_ = vellocConfig->translatorPath;
    // The cast drops const from a literal, which must be neither written nor freed. TearDown puts
    // the former pointer back.
    vellocConfig->translatorPath = const_cast<char*>("/opt/heliart/bin/heliart");
}

void ExecveFixture::TearDown()
{
    vellocConfig->translatorPath = savedTranslatorPath_;
    ExecveHost::execute = savedExecute_;
    ExecveHost::statPath = savedStat_;
    delete t_.thread.signalActions;
    // Cleared so that the thread does not keep a pointer to the deleted table.
    t_.thread.signalActions = nullptr;
}

// The loop runs one step past the text to write the NUL, and an empty string takes one byte.
// Strings grow from kStrings towards kArrays, so those of one test have to fit in the 0x1800 bytes
// between.
SubjectAddress ExecveFixture::putString(const std::string& text)
{
    const SubjectAddress at = nextString_;
    for (size_t i = 0; i <= text.size(); ++i)
        *pages_.at(at + uint32_t(i)) = i < text.size() ? uint8_t(text[i]) : 0;
    nextString_ += uint32_t(text.size() + 1);
    return at;
}

// Writing a string moves only nextString_, so the pointers stay next to each other. An empty list
// gives a lone zero word at a valid address, which is not the same as passing 0 for the array.
SubjectAddress ExecveFixture::putArray(const std::vector<std::string>& strings)
{
    const SubjectAddress at = nextArray_;
    for (const std::string& s : strings) {
        storeTestWord(pages_, nextArray_, putString(s));
        nextArray_ += 4;
    }
    storeTestWord(pages_, nextArray_, 0);
    nextArray_ += 4;
    return at;
}

SyscallReturn ExecveFixture::execve(SubjectAddress filename, SubjectAddress argv,
                                    SubjectAddress envp)
{
    // 11 is the number of execve for 32-bit x86. The three registers after EDX are not used by it
    // and are passed as 0.
    return t_.call(&SyscallHandler::execve, 11, {filename, argv, envp, 0, 0, 0}, &isError_);
}

// Puts the strings in subject memory and calls the overload above. Nothing is given back, so each
// call in a loop takes more of the two pages.
SyscallReturn ExecveFixture::execve(const std::string& filename,
                                    const std::vector<std::string>& argv,
                                    const std::vector<std::string>& envp)
{
    const SubjectAddress name = putString(filename);
    const SubjectAddress args = putArray(argv);
    return execve(name, args, putArray(envp));
}

namespace {

using Strings = std::vector<std::string>;

class Execve : public ExecveFixture {};

TEST_F(Execve, ATranslatedStartRunsTheTranslatorWithTheHandOverOptions)
{
    int socketPair[2];
    // A pipe end serves as the socket, since the handler only has to pass on its number and
    // nothing is sent. It starts with close-on-exec set, which the last check of the loop relies
    // on.
    ASSERT_EQ(pipe2(socketPair, O_CLOEXEC), 0);
    struct Case {
        const char* what;
        int socket;
    } cases[] = {{"no daemon socket", -1}, {"a daemon socket", socketPair[0]}};
    for (const Case& c : cases) {
        VellocServerChannel channel;
        channel.ctrlFD = c.socket;
        theFuse->setDaemonChannel(&channel);
        recorded = RecordedExec();
        EXPECT_EQ(execve("/bin/static", {"b", "1", "2"}, {"X=1"}), ENOENT) << c.what;
        EXPECT_TRUE(isError_);
        // The channel is local to the loop body, so the pointer to it must be gone before the body
        // ends. It is cleared ahead of the first ASSERT, which could return early.
        theFuse->setDaemonChannel(nullptr);
        channel.ctrlFD = -1;  // the test closes its pipe itself
        ASSERT_EQ(recorded.calls, 1) << c.what;
        EXPECT_EQ(recorded.path, "/opt/heliart/bin/heliart");
        // The number of the hand-over file is known only once the exec was recorded, so the
        // expected line is built afterwards. The subject's argv[0] goes behind -argv0 and is not
        // repeated after the program path, where its arguments 1 and 2 follow.
        Strings expected = {"/opt/heliart/bin/heliart", "-F" + hex(recorded.handOverDescriptor)};
        if (c.socket != -1)
            expected.push_back("-f" + hex(c.socket));
        for (const char* rest : {"-argv0", "b"})
            expected.push_back(rest);
        expected.push_back(W + "/bin/static");
        expected.push_back("1");
        expected.push_back("2");
        EXPECT_EQ(recorded.argv, expected) << c.what;
        EXPECT_TRUE(recorded.handOverInheritable) << c.what;
        EXPECT_TRUE(recorded.record.validate());
        EXPECT_STREQ(recorded.record.commandName, "static");
        EXPECT_EQ(recorded.record.trailingLength, 0) << "no chroot: no current root text";
        if (c.socket != -1) {
            EXPECT_NE(fcntl(c.socket, F_GETFD) & FD_CLOEXEC, 0)
                << "the socket is close-on-exec again after the failed exec";
        }
    }
    close(socketPair[0]);
    close(socketPair[1]);
}

TEST_F(Execve, AMissingArgumentVectorGivesAnEmptyArgv0)
{
    EXPECT_EQ(execve(putString("/bin/static"), 0, 0), ENOENT);
    ASSERT_EQ(recorded.calls, 1);
    // The translator, the hand-over option, -argv0, the empty name and the program. The size is
    // asserted first because the checks below index into the list.
    ASSERT_EQ(recorded.argv.size(), 5u);
    EXPECT_EQ(recorded.argv[2], "-argv0");
    EXPECT_EQ(recorded.argv[3], "");
    EXPECT_EQ(recorded.argv[4], W + "/bin/static");
}

TEST_F(Execve, AScriptRunsItsInterpreterWithTheScriptPathAndArguments)
{
    world_.file("tmp/s", "#!/bin/sh -x\necho\n", 0755);
    EXPECT_EQ(execve("/tmp/s", {"s", "a"}, {}), ENOENT);
    ASSERT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.path, "/opt/heliart/bin/heliart");
    // The interpreter stands both as argv[0] and, by its host path, as the program. Its option
    // comes next, then the script's path in place of the subject's argv[0] "s", then the remaining
    // argument. The script keeps the subject's path, as the interpreter will open it from inside
    // the world.
    const Strings expected = {"/opt/heliart/bin/heliart",
                              "-F" + hex(recorded.handOverDescriptor),
                              "-argv0",
                              "/bin/sh",
                              W + "/bin/sh",
                              "-x",
                              "/tmp/s",
                              "a"};
    EXPECT_EQ(recorded.argv, expected);
    // Named after the script and not after the interpreter that runs it.
    EXPECT_STREQ(recorded.record.commandName, "s");
}

TEST_F(Execve, TheEnvironmentIsTheTranslatorsThenTheSubjectsPrefixed)
{
    EnvVariableList& target = processEnvironment.targetList();
    // The list belongs to the whole process, so the variable is taken out again right after the
    // call, before an ASSERT can leave the test.
    processEnvironment.setVariable(target, "QEMU_CPU", "power5+", true);
    EXPECT_EQ(execve("/bin/static", {"b"}, {"X=1", "PATH=/bin"}), ENOENT);
    processEnvironment.removeVariable(target, "QEMU_CPU");
    ASSERT_EQ(recorded.calls, 1);
    // The subject's two and at least the one set above. This also keeps n - 2 from wrapping below
    // zero.
    ASSERT_GE(recorded.envp.size(), 3u);
    const size_t n = recorded.envp.size();
    EXPECT_EQ(recorded.envp[n - 2], "HELIART_SUBJECT_X=1");
    EXPECT_EQ(recorded.envp[n - 1], "HELIART_SUBJECT_PATH=/bin");
    bool qemuFirst = false;
    // Covers everything before the last two entries. 16 is the length of the prefix: none of the
    // translator's own variables may carry it, and the subject's X=1 may not appear without it.
    for (size_t i = 0; i + 2 < n; ++i) {
        qemuFirst = qemuFirst || recorded.envp[i] == "QEMU_CPU=power5+";
        EXPECT_NE(recorded.envp[i].compare(0, 16, "HELIART_SUBJECT_"), 0) << recorded.envp[i];
        EXPECT_NE(recorded.envp[i], "X=1");
    }
    EXPECT_TRUE(qemuFirst) << "the translator's own variables come first";
}

TEST_F(Execve, TheCommandNameIsTheLastComponentCutTo15Characters)
{
    world_.file("bin/a-very-long-program-name", elfImage(ELFCLASS32, EM_386, true), 0755);
    EXPECT_EQ(execve("/bin/../bin/a-very-long-program-name", {"x"}, {}), ENOENT);
    ASSERT_EQ(recorded.calls, 1);
    // Linux keeps 16 bytes for the name, the NUL included, which leaves 15 characters.
    EXPECT_STREQ(recorded.record.commandName, "a-very-long-pro");
}

TEST_F(Execve, AfterAChrootTheHandOverCarriesTheCurrentRoot)
{
    world_.mkdirs("inner/bin");
    // There is a /bin/static under the outer root too, so a lookup from the wrong root would still
    // succeed but show another path.
    world_.file("inner/bin/static", elfImage(ELFCLASS32, EM_386, true), 0755);
    BaseFuse::setSubjectWorldRoot((W + "/inner").c_str(), BaseFuse::CURRENT_ROOT);
    EXPECT_EQ(execve("/bin/static", {"p"}, {}), ENOENT);
    // The root is static and shared by all tests. It is put back before the first ASSERT can
    // return.
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
    ASSERT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.argv.back(), W + "/inner/bin/static");
    EXPECT_EQ(recorded.trailing, W + "/inner");
}

// A descriptor path starts the world file the descriptor holds, checked as an exec by name
// checks it: an x86 program through the translator, a native program refused (ENOEXEC) and
// never handed to the host kernel.
TEST_F(Execve, AnOwnDescriptorPathStartsTheWorldFileItHolds)
{
    const int fd = open(world_.host("bin/static").c_str(), O_RDONLY);
    const int native = open(world_.host("bin/amd64").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GE(native, 0);
    // The descriptors are the subject's: /proc gives no way to the translator's own.
    FileDescriptorTable table;
    // Indexed by descriptor number, so the table must reach one past the higher of the two. The
    // zeroed entries stand for numbers the subject does not have open.
    table.capacity = uint32_t(fd > native ? fd : native) + 1;
    table.entries = static_cast<FileDescriptorEntry**>(calloc(table.capacity, sizeof(void*)));
    table.entries[fd] = FileDescriptorEntry::create(0, nullptr, 0);
    table.entries[native] = FileDescriptorEntry::create(0, nullptr, 0);
    t_.thread.descriptorTable = &table;
    for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        // Turns /dev/fd/N into /proc/self/fd/N inside the world. The second round needs it, so the
        // first runs without it.
        if (std::string(prefix) == "/dev/fd/")
            world_.link("dev", "/proc/self");  // as the world's /dev/fd leads there
        recorded = {};
        const std::string viaProc = prefix + std::to_string(fd);
        // ENOENT is the recording exec's answer, so the program was accepted.
        EXPECT_EQ(execve(viaProc, {"p", "1"}, {}), ENOENT) << prefix;
        ASSERT_EQ(recorded.calls, 1) << prefix;
        EXPECT_EQ(recorded.path, "/opt/heliart/bin/heliart");
        // The command line names the world file itself and not the descriptor path it was found
        // through.
        const Strings expected = {"/opt/heliart/bin/heliart",
                                  "-F" + hex(recorded.handOverDescriptor),
                                  "-argv0", "p", W + "/bin/static", "1"};
        EXPECT_EQ(recorded.argv, expected);
        recorded = {};
        EXPECT_EQ(execve(prefix + std::to_string(native), {"p"}, {}), ENOEXEC) << prefix;
        EXPECT_EQ(recorded.calls, 0) << prefix;
    }
    EXPECT_GE(fcntl(fd, F_GETFD), 0) << "the subject's descriptor stays open";
    // The table is a local variable, so the thread has to let go of it before it is taken apart.
    t_.thread.descriptorTable = nullptr;
    // In this loop open is a descriptor number and hides the function of that name.
    for (int open : {fd, native}) {
        table.entries[open]->release();
        close(open);
    }
    free(table.entries);
    table.entries = nullptr;
    table.capacity = 0;
}

TEST_F(Execve, ASetUserIdProgramOfAnotherOwnerGoesThroughTheHostKernel)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file another owner";
    const std::string path = world_.host("bin/setuid");
    world_.file("bin/setuid", elfImage(ELFCLASS32, EM_386, true), 0755);
    // The owner is changed first, because Linux clears the set-user-ID bit of an executable when
    // its owner changes.
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    ASSERT_EQ(chmod(path.c_str(), 04755), 0);
    EXPECT_EQ(execve("/bin/setuid", {"s"}, {}), ENOENT);
    ASSERT_EQ(recorded.calls, 1);
    // The subject's "/bin/setuid" is not the world's file on the host: the jailed path is the
    // name, and the world's file runs.
    struct stat file;
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_TRUE(recorded.pathFound) << recorded.path;
    // Compared by inode, as the recorded path need not be spelled like the world's path to lead to
    // the same file.
    EXPECT_EQ(recorded.pathStat.st_ino, file.st_ino);
    // No translator path in front, unlike a translated start: the options come first and the
    // program is named last.
    const Strings expected = {"-F" + hex(recorded.handOverDescriptor), "-argv0", "s", path};
    EXPECT_EQ(recorded.argv, expected);
}

// A file the examination may not run (no execute bit) is left to the host kernel's verdict;
// the command line names the subject's own filename only when it is the same file, device and
// inode alike.
TEST_F(Execve, TheHostKernelRouteRunsTheSubjectsFilenameOnlyForTheSameFile)
{
    world_.file("bin/plain", elfImage(ELFCLASS32, EM_386, true), 0644);
    const std::string canonical = world_.host("bin/plain");
    // Static because the hook is a plain function pointer, and a lambda that captures cannot
    // become one.
    static struct stat jailedAnswer;
    static struct stat givenAnswer;
    // Gives the subject's own filename one answer and any other path the other, so each case
    // decides whether the two look like one file. TearDown restores the real function.
    ExecveHost::statPath = [](const char* path, struct stat* out) {
        *out = path[0] == '/' && strcmp(path, "/bin/plain") == 0 ? givenAnswer : jailedAnswer;
        return 0;
    };
    // The jailed file is always device 5, inode 77. The second case differs only in the device and
    // the third only in the inode, so comparing just one of them would fail a case.
    struct Case {
        const char* what;
        dev_t givenDevice;
        ino_t givenInode;
        bool subjectsName;
    } cases[] = {
        {"one file", 5, 77, true},
        {"same inode number on another device", 6, 77, false},
        {"another inode", 5, 78, false},
    };
    for (const Case& c : cases) {
        memset(&jailedAnswer, 0, sizeof jailedAnswer);
        memset(&givenAnswer, 0, sizeof givenAnswer);
        jailedAnswer.st_dev = 5;
        jailedAnswer.st_ino = 77;
        givenAnswer.st_dev = c.givenDevice;
        givenAnswer.st_ino = c.givenInode;
        recorded = RecordedExec();
        EXPECT_EQ(execve("/bin/plain", {"p"}, {}), ENOENT) << c.what;
        ASSERT_EQ(recorded.calls, 1) << c.what;
        EXPECT_EQ(recorded.argv.front(), "-F" + hex(recorded.handOverDescriptor)) << c.what;
        // When the two differ, the last argument is the world's file by its host path, so the
        // subject's name cannot lead to some other host file.
        EXPECT_EQ(recorded.argv.back(), c.subjectsName ? "/bin/plain" : canonical) << c.what;
    }
}

// The host kernel judges the very file examined, through a descriptor of it: a directory of
// its path swapped for a link out of the world before the host exec changes nothing, and a
// program's own descriptor path is the host's path of that descriptor.
TEST_F(Execve, TheHostKernelJudgesTheFileExaminedThroughADescriptor)
{
    world_.file("bin/plain", elfImage(ELFCLASS32, EM_386, true), 0644);
    // Taken before the swap, while the name still leads to the world's file.
    struct stat examined;
    ASSERT_EQ(::stat(world_.host("bin/plain").c_str(), &examined), 0);
    ::close(::open((world_.outside() + "/plain").c_str(), O_CREAT | O_WRONLY, 0755));
    // Static for the same reason as in the test above: the replacement exec cannot capture them.
    static std::string bin, moved, outside;
    bin = world_.host("bin");
    moved = world_.host("bin.dir");
    outside = world_.outside();
    ExecveHost::execute = [](const char* path, char* const* argv, char* const* envp) {
        // bin becomes a link out of the world just before the host exec.
        ::rename(bin.c_str(), moved.c_str());
        ::symlink(outside.c_str(), bin.c_str());
        // Recorded while the link is in place. The answer is kept so that the directory can be put
        // back before the handler goes on.
        const int answer = recordExec(path, argv, envp);
        ::unlink(bin.c_str());
        ::rename(moved.c_str(), bin.c_str());
        return answer;
    };
    EXPECT_EQ(execve("/bin/plain", {"p"}, {}), ENOENT);
    ASSERT_EQ(recorded.calls, 1);
    ASSERT_TRUE(recorded.pathFound) << recorded.path;
    // Looked up by name, the path would now lead through the link to the other plain, which has an
    // inode of its own.
    EXPECT_EQ(recorded.pathStat.st_ino, examined.st_ino) << recorded.path;
    EXPECT_EQ(recorded.pathStat.st_dev, examined.st_dev) << recorded.path;

    // The second half needs no swap, so the plain recorder is put back.
    ExecveHost::execute = recordExec;
    // A directory is nothing the translator can start, so its descriptor path is left to the host
    // kernel.
    const int directory = ::open(world_.host("tmp").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    FileDescriptorTable table;
    table.capacity = uint32_t(directory) + 1;
    table.entries = static_cast<FileDescriptorEntry**>(calloc(table.capacity, sizeof(void*)));
    // Marks the descriptor as the subject's own; /proc/self/fd shows it no others.
    table.entries[directory] = FileDescriptorEntry::create(0, nullptr, 0);
    t_.thread.descriptorTable = &table;
    recorded = {};
    EXPECT_EQ(execve("/proc/self/fd/" + std::to_string(directory), {"p"}, {}), ENOENT);
    ASSERT_EQ(recorded.calls, 1);
    // The path is passed on unchanged, which works because the subject's descriptor has the same
    // number on the host.
    EXPECT_EQ(recorded.path, "/proc/self/fd/" + std::to_string(directory));
    // Detached before the entry is released and the array freed, so the thread never points at
    // either.
    t_.thread.descriptorTable = nullptr;
    table.entries[directory]->release();
    free(table.entries);
    table.entries = nullptr;
    table.capacity = 0;
    ::close(directory);
}

} // namespace
