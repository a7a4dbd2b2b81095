// File examination before a program starts: access, kinds, scripts, ELF loaders, set-ID bits
// and the start-up reports.
#include "TempWorld.h"

#include "configuration/VellocConfig.h"
#include "fuse/Slinux/FileExaminer.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/ArgumentList.h"
#include "fuse/common/BaseFuse.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "malformed_programs.h"

namespace {

// Writes small programs and scripts into a temporary world and checks how FileExaminer judges them
// before they start. put and elf32 build ELF headers byte by byte, in either byte order, so no
// compiled programs are needed. The fixture puts a basic set of files into bin and lib, and
// examine() runs a short-lived examiner and copies its findings out. expectStartupReport examines
// in a child process, because the report ends the process. The later tests cover what follows an
// accepted script: its interpreter and option are put in front of the argument list. The last test
// compares a set of malformed programs with recorded Linux answers.
void put(std::string& bytes, size_t offset, uint64_t value, unsigned width, bool little)
{
    for (unsigned i = 0; i < width; i++) {
        // For the two-byte value 20 (0x0014), little-endian order uses shifts 0 and 8 and stores
        // 14 00; big-endian order uses 8 and 0 and stores 00 14.
        unsigned shift = 8 * (little ? i : width - 1 - i);
        bytes[offset + i] = (char)(value >> shift);
    }
}

// A 32-bit ELF executable header with one program header: PT_INTERP when a loader is given,
// else PT_LOAD.
std::string elf32(uint16_t machine, bool little, const std::string& loader)
{
    // The ELF header takes 52 bytes and the one program header 32. Both start zeroed, so each
    // field not set below reads as 0.
    std::string bytes(52 + 32, '\0');
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[EI_CLASS] = ELFCLASS32;
    // This byte tells a reader how to decode the later fields, so it must agree with the order
    // passed to each put call.
    bytes[EI_DATA] = little ? ELFDATA2LSB : ELFDATA2MSB;
    bytes[EI_VERSION] = 1;
    put(bytes, 16, ET_EXEC, 2, little);
    put(bytes, 18, machine, 2, little);
    put(bytes, 20, 1, 4, little);
    put(bytes, 28, 52, 4, little); // e_phoff
    put(bytes, 40, 52, 2, little); // e_ehsize
    put(bytes, 42, 32, 2, little); // e_phentsize
    put(bytes, 44, 1, 2, little);  // e_phnum
    // Without a loader the entry is a PT_LOAD whose offset and sizes stay 0: enough for a header
    // check, with no segment content behind it.
    put(bytes, 52, loader.empty() ? PT_LOAD : PT_INTERP, 4, little);
    if (!loader.empty()) {
        // The size is read before the loader name is appended, so the offset is 84, just where the
        // name will start.
        put(bytes, 52 + 4, bytes.size(), 4, little);       // p_offset
        // The length counts the closing NUL: "/lib/ld-linux.so.2" has 18 characters, so p_filesz
        // is 19.
        put(bytes, 52 + 16, loader.size() + 1, 4, little); // p_filesz
        bytes += loader;
        bytes += '\0';
    }
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so files that one test adds to its world
// are not expected by another.
class FileExaminerTest : public ::testing::Test {
protected:
    TempWorld w;
    // Members are initialised in the order of declaration, so this must stay below w.
    std::string W = w.world();
    // Owned by the fixture; theFuse only borrows it between SetUp and TearDown.
    Fuse* fuse = nullptr;

    void SetUp() override
    {
        fuse = new Fuse("/bin/prog");
        theFuse = fuse;
        w.mkdirs("bin");
        w.mkdirs("lib");
        w.mkdirs("usr/bin");
        // The loader names no loader of its own, so the search that starts at bin/dynamic ends
        // here.
        w.file("lib/ld-linux.so.2", elf32(EM_386, true, ""), 0755);
        w.file("bin/static", elf32(EM_386, true, ""), 0755);
        w.file("bin/dynamic", elf32(EM_386, true, "/lib/ld-linux.so.2"), 0755);
        // No file of this loader's name is ever created. The program itself is well formed, which
        // separates a loader failure from a bad program.
        w.file("bin/noloader", elf32(EM_386, true, "/lib/ld-missing.so"), 0755);
        // Big-endian and for another machine: a valid ELF file that needs no translation.
        w.file("bin/ppc", elf32(EM_PPC, false, ""), 0755);
        w.file("bin/sh", elf32(EM_386, true, "/lib/ld-linux.so.2"), 0755);
        w.file("bin/data", "just some text that is not a program\n", 0755);
        // No execute bit at all is set, so even root, who may pass other permission checks, gets
        // EACCES.
        w.file("bin/readonly", elf32(EM_386, true, ""), 0644);
    }
    void TearDown() override
    {
        // The global is cleared before the object goes, so it never points at freed memory.
        theFuse = nullptr;
        delete fuse;
    }

    // Holds copies of the examiner's findings, since the examiner is destroyed when examine()
    // returns. Its flags are turned into plain bools for comparison.
    struct Outcome {
        bool ok;
        uint32_t error;
        uint32_t kind;
        bool needsTranslation;
        bool notRegular;
        bool interpreterFailed;
    };

    // Examines a path given relative to the world, with -1 for no descriptor. With recursive true
    // the interpreter or loader is examined too, and its failure becomes the outcome's error.
    Outcome examine(const std::string& inWorld, bool recursive = true)
    {
        // Kept in a local variable so that the pointer handed over stays valid for the examiner's
        // whole life.
        std::string path = w.host(inWorld);
        FileExaminer examiner(path.c_str(), -1, standardMagicTable);
        bool ok = examiner.examine(recursive);
        // The values follow the member order of Outcome. The last three are all bool, so the
        // compiler would not notice two of them swapped.
        return {ok,
                examiner.error,
                examiner.kind,
                examiner.needsTranslation != 0,
                examiner.notRegular != 0,
                examiner.interpreterFailed != 0};
    }

    // Expects the start-up report to end the process with status 1 and to print text on stderr.
    // The text is a regular expression, so a dot in it matches any character. The result of
    // examine is ignored on purpose: bin/ppc passes the examination and is still reported. The
    // name is a writable array because a string literal may not be passed as char*.
    void expectStartupReport(const std::string& inWorld, const char* text)
    {
        std::string path = w.host(inWorld);
        EXPECT_EXIT(
            {
                FileExaminer examiner(path.c_str(), -1, standardMagicTable);
                examiner.examine(true);
                char name[] = "prog";
                examiner.handleStartupError(name);
            },
            ::testing::ExitedWithCode(1), text)
            << inWorld;
    }
};

TEST_F(FileExaminerTest, KindsAndAccess)
{
    // The mode allows execution, so only the file type can cause the refusal. A plain blocking
    // open of a FIFO for reading would wait for a writer and hang the test.
    mkfifo(w.host("bin/fifo").c_str(), 0755);
    struct Case {
        const char* path;
        bool ok;
        uint32_t error;
        uint32_t kind;
        bool needsTranslation;
        bool notRegular;
        bool interpreterFailed;
    } cases[] = {
        {"bin/static", true, 0, FileExaminer::KIND_ELF, true, false, false},
        {"bin/dynamic", true, 0, FileExaminer::KIND_ELF, true, false, false},
        {"bin/noloader", false, ENOENT, FileExaminer::KIND_ELF, false, false, true},
        {"bin/ppc", true, 0, FileExaminer::KIND_ELF, false, false, false},
        {"bin/data", false, ENOEXEC, FileExaminer::KIND_NOT_EXECUTABLE, false, false, false},
        {"bin/readonly", false, EACCES, FileExaminer::KIND_NOT_EXECUTABLE, false, false, false},
        {"bin", false, EACCES, FileExaminer::KIND_NOT_EXECUTABLE, false, true, false},
        {"bin/fifo", false, EACCES, FileExaminer::KIND_NOT_EXECUTABLE, false, true, false},
        {"bin/missing", false, ENOENT, FileExaminer::KIND_NOT_EXECUTABLE, false, false, false},
    };
    // The kind and the error are separate answers. For bin/noloader the program is recognised as
    // KIND_ELF, while ENOENT and interpreterFailed tell of its loader; bin/data is readable and
    // executable but has no known format, hence ENOEXEC.
    for (const Case& c : cases) {
        Outcome o = examine(c.path);
        // All cases share the same checks, so the trace is what tells which path failed.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.needsTranslation, c.needsTranslation);
        EXPECT_EQ(o.notRegular, c.notRegular);
        EXPECT_EQ(o.interpreterFailed, c.interpreterFailed);
    }
}

// A directory of the examined path that became a link meanwhile (the path was made canonical
// before) is followed inside the world, never to the host object its text names (here an
// outside directory, which would be refused as no regular file).
TEST_F(FileExaminerTest, TheExaminationNeverLooksThroughALinkOutOfTheWorld)
{
    // A directory is used because it would be noticed: if it were reached, the answer would be
    // EACCES with notRegular set, as for bin in the table above.
    ASSERT_EQ(::mkdir((w.outside() + "/prog").c_str(), 0755), 0);
    w.link("swapped", w.outside());
    // The link text is an absolute path and is taken from the world's root. Nothing exists there
    // under that path, hence ENOENT.
    Outcome throughLink = examine("swapped/prog");
    EXPECT_EQ(throughLink.error, (uint32_t)ENOENT);
    EXPECT_FALSE(throughLink.notRegular);
}

TEST_F(FileExaminerTest, ElfLoaderIsFoundInsideTheWorld)
{
    std::string path = w.host("bin/dynamic");
    FileExaminer examiner(path.c_str(), -1, standardMagicTable);
    ASSERT_TRUE(examiner.examine(true));
    // The name stays as the program spells it, while the jailed path is where the host finds the
    // file. Both are needed, one for the program's view and one for opening it.
    EXPECT_STREQ(examiner.interpreterName, "/lib/ld-linux.so.2");
    EXPECT_EQ(std::string(examiner.jailedInterpreterPath), W + "/lib/ld-linux.so.2");
}

TEST_F(FileExaminerTest, ScriptLinesAreParsedAsTheKernelDoes)
{
    struct Case {
        std::string content;
        uint32_t error;
        const char* interpreter;
        const char* argument;
    } cases[] = {
        {"#!/bin/sh\necho\n", 0, "/bin/sh", nullptr},
        {"#! \t/bin/sh  \nx", 0, "/bin/sh", nullptr},
        // The kernel trims the blanks that end the line.
        {"#!/usr/bin/env  tool  -u \n", 0, "/usr/bin/env", "tool  -u"},
        {"#!/bin/sh -x\n", 0, "/bin/sh", "-x"},
        // Without a newline the kernel takes the line as far as its 256 bytes go, when a blank
        // or NUL ends the name within them (a file shorter than that ends in NULs): an
        // argument may be cut short, or empty.
        {"#!/bin/sh", 0, "/bin/sh", nullptr},
        {"#!/bin/sh   ", 0, "/bin/sh", ""},
        {"#!/bin/sh -x", 0, "/bin/sh", "-x"},
        {"#!/bin/sh " + std::string(300, 'a'), 0, "/bin/sh", nullptr},
        {"#!/bin/" + std::string(300, 'x'), ENOEXEC, nullptr, nullptr},
        {"#!/bin/" + std::string(300, 'x') + "\n", ENOEXEC, nullptr, nullptr},
        {"#!  \t \n", ENOEXEC, nullptr, nullptr},
        // An empty name names the current directory.
        {"#!", EACCES, nullptr, nullptr},
        {"#!\n", ENOEXEC, nullptr, nullptr},
    };
    // An error of 0 in the table means that the line parses, and then name, argument and jailed
    // path are compared. The file is rewritten for each case under the same name.
    for (const Case& c : cases) {
        w.file("bin/script", c.content, 0755);
        std::string path = w.host("bin/script");
        FileExaminer examiner(path.c_str(), -1, standardMagicTable);
        // Without recursion only the line itself is judged. That is why /usr/bin/env can be used
        // here although the fixture creates no such file.
        examiner.examine(false);
        SCOPED_TRACE(c.content);
        // The first two bytes settle the kind, so a line that is refused still counts as a script.
        EXPECT_EQ(examiner.kind, (uint32_t)FileExaminer::KIND_SCRIPT);
        if (c.error) {
            EXPECT_EQ(examiner.error, c.error);
            // Refused cases carry a null interpreter in the table, which the string comparisons
            // and the concatenation below could not take.
            continue;
        }
        ASSERT_NE(examiner.interpreterName, nullptr);
        EXPECT_STREQ(examiner.interpreterName, c.interpreter);
        // Picks out the one case with the long argument: "#!/bin/sh " is 10 bytes, so index 10
        // holds its first 'a'. The long interpreter names have an 'x' there.
        if (c.content.size() > 300 && c.content[10] == 'a') {
            ASSERT_NE(examiner.optionalArgument, nullptr);
            // Of the 256 bytes, 10 go to the text before the argument and one to the closing NUL,
            // which leaves 245 of the 300 letters.
            EXPECT_EQ(std::string(examiner.optionalArgument), std::string(245, 'a'));
        } else if (c.argument) {
            ASSERT_NE(examiner.optionalArgument, nullptr);
            EXPECT_STREQ(examiner.optionalArgument, c.argument);
        } else {
            // No argument and an empty argument differ: blanks before a newline are trimmed and
            // give null, while the same blanks at the end of the file give "".
            EXPECT_EQ(examiner.optionalArgument, nullptr);
        }
        EXPECT_EQ(std::string(examiner.jailedInterpreterPath), W + c.interpreter);
    }
}

TEST_F(FileExaminerTest, RandomScriptLinesNeverBreakTheParser)
{
    // An array of characters and not a string literal, so that NUL is one of the ten choices and
    // sizeof counts no extra terminator.
    const char alphabet[] = {' ', '\t', '\n', '\0', '/', 'a', 'b', '.', '-', 'x'};
    // The fixed seed gives the same 300 files on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int i = 0; i < 300; i++) {
        std::string content = "#!";
        // At most 199 random bytes follow the two fixed ones, so the whole file fits within the
        // 256 bytes that are parsed.
        int length = (int)(random() % 200);
        for (int k = 0; k < length; k++) {
            content += alphabet[random() % sizeof(alphabet)];
        }
        w.file("bin/fuzz", content, 0755);
        std::string path = w.host("bin/fuzz");
        FileExaminer examiner(path.c_str(), -1, standardMagicTable);
        // The result is ignored, since most random names lead nowhere. What counts is that the
        // fields left behind keep the limits checked below.
        examiner.examine(true);
        ASSERT_EQ(examiner.kind, (uint32_t)FileExaminer::KIND_SCRIPT);
        if (examiner.interpreterName) {
            EXPECT_LT(strlen(examiner.interpreterName), 256u);
            EXPECT_EQ(strchr(examiner.interpreterName, ' '), nullptr);
        }
        // Unlike the name, the argument may hold blanks, as in "tool  -u", but it ends before the
        // newline.
        if (examiner.optionalArgument) {
            EXPECT_LT(strlen(examiner.optionalArgument), 256u);
            EXPECT_EQ(strchr(examiner.optionalArgument, '\n'), nullptr);
        }
        // A refused line may leave this null or empty; a path that is set must lie in the world,
        // whatever dots and slashes the name had.
        if (examiner.jailedInterpreterPath && examiner.jailedInterpreterPath[0]) {
            EXPECT_TRUE(BaseFuse::isPathInSubjectWorld(examiner.jailedInterpreterPath,
                                                       BaseFuse::WORLD_ROOT));
        }
    }
}

TEST_F(FileExaminerTest, ScriptInterpreters)
{
    w.file("bin/script", "#!/bin/sh\n", 0755);
    Outcome good = examine("bin/script");
    EXPECT_TRUE(good.ok);
    EXPECT_TRUE(good.needsTranslation);

    // A script may be another script's interpreter, down to five interpreters.
    w.file("bin/inner", "#!/bin/sh\n", 0755);
    w.file("bin/outer", "#!/bin/inner\n", 0755);
    // The chain runs from outer through inner to sh. Whether translation is needed is decided by
    // the program at its end, not by the scripts.
    Outcome nested = examine("bin/outer");
    EXPECT_TRUE(nested.ok);
    EXPECT_TRUE(nested.needsTranslation);
    w.file("bin/level1", "#!/bin/outer\n", 0755);
    w.file("bin/level2", "#!/bin/level1\n", 0755);
    w.file("bin/level3", "#!/bin/level2\n", 0755);
    w.file("bin/level4", "#!/bin/level3\n", 0755);
    // From level3 the interpreters are level2, level1, outer, inner and sh, which is exactly five.
    // Starting at level4 makes it six and gives ELOOP.
    EXPECT_TRUE(examine("bin/level3").ok) << "five scripts, then the program";
    EXPECT_EQ(examine("bin/level4").error, (uint32_t)ELOOP);
    // A script that names itself has no end, so the same limit stops it.
    w.file("bin/itself", "#!/bin/itself\n", 0755);
    EXPECT_EQ(examine("bin/itself").error, (uint32_t)ELOOP);

    // The interpreter is a program of another machine, so the script may run but needs no
    // translation either.
    w.file("bin/toppc", "#!/bin/ppc\n", 0755);
    Outcome native = examine("bin/toppc");
    EXPECT_TRUE(native.ok);
    EXPECT_FALSE(native.needsTranslation);

    // Here ELOOP comes from resolving a symbolic link that points at itself, not from the number
    // of interpreters.
    w.link("bin/loop", "loop");
    w.file("bin/looping", "#!/bin/loop\n", 0755);
    EXPECT_EQ(examine("bin/looping").error, (uint32_t)ELOOP);

    // An absolute interpreter path stays in the jail.
    w.file("bin/escape", "#!/../../../../bin/sh\n", 0755);
    std::string path = w.host("bin/escape");
    FileExaminer examiner(path.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(examiner.examine(true));
    // Going up from the world's root stays at the root, so the four ".." steps vanish and /bin/sh
    // is left.
    EXPECT_EQ(std::string(examiner.jailedInterpreterPath), W + "/bin/sh");
}

TEST_F(FileExaminerTest, SetIdProgramsOfAnotherOwner)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file another owner";
    }
    w.file("bin/setuid", elf32(EM_386, true, ""), 0755);
    std::string path = w.host("bin/setuid");
    ASSERT_EQ(chmod(path.c_str(), 04755), 0);
    {
        // The set-ID bit alone is not enough: the file still belongs to the user who runs the
        // test, so starting it would change no identity.
        FileExaminer own(path.c_str(), -1, standardMagicTable);
        EXPECT_TRUE(own.examine(true));
        EXPECT_FALSE(own.isSetuid());
    }
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    // Linux clears the set-ID bits of an executable when its owner changes, even for root, so they
    // are set again after chown.
    ASSERT_EQ(chmod(path.c_str(), 04755), 0);
    FileExaminer other(path.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(other.examine(true));
    EXPECT_TRUE(other.isSetuid());
    // The script has no set-ID bit of its own; the answer comes from the interpreter it names.
    w.file("bin/setuid-script", "#!/bin/setuid\n", 0755);
    std::string script = w.host("bin/setuid-script");
    FileExaminer viaScript(script.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(viaScript.examine(true));
    EXPECT_TRUE(viaScript.isSetuid());
}

// A descriptor path is examined as the world file the descriptor holds, like an exec by name:
// never handed to the host kernel as it stands.
TEST_F(FileExaminerTest, OwnDescriptorPathIsExaminedAsTheWorldFileItHolds)
{
    int fd = open(w.host("bin/static").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string viaProc = W + "/proc/self/fd/" + std::to_string(fd);
    {
        // The inner block destroys the examiner before the descriptor is tested, so a close in its
        // destructor would be seen.
        FileExaminer examiner(viaProc.c_str(), fd, standardMagicTable);
        EXPECT_TRUE(examiner.examine(true));
        EXPECT_EQ(examiner.kind, (uint32_t)FileExaminer::KIND_ELF);
        EXPECT_TRUE(examiner.needsTranslation);
        // The path no longer names /proc: the examiner has replaced it with the file that the
        // descriptor holds.
        EXPECT_EQ(std::string(examiner.path), w.host("bin/static"));
    }
    EXPECT_GE(fcntl(fd, F_GETFD), 0) << "a descriptor given by the caller stays open";
    close(fd);
}

TEST_F(FileExaminerTest, StartupReports)
{
    w.file("bin/itself", "#!/bin/itself\n", 0755);
    w.link("bin/loop", "loop");
    w.file("bin/looping", "#!/bin/loop\n", 0755);
    // The examination of this file succeeds, but a program that needs no translation cannot be
    // started here, so it is reported all the same.
    expectStartupReport("bin/ppc", "Error: 0003. File 'prog' is not a valid x86 binary");
    expectStartupReport("bin/missing", "Error: 0008. Cannot access x86 binary 'prog'");
    expectStartupReport("bin/noloader", "Error: 0008");
    expectStartupReport("bin/data", "Error: 0006. x86 binary 'prog' is not a valid binary");
    // Endless interpreters and endless links both end in ELOOP and so share report 0009.
    expectStartupReport("bin/itself", "Error: 0009");
    expectStartupReport("bin", "Error: 0007. x86 binary 'prog' is not a valid file");
    expectStartupReport("bin/readonly", "Error: 0002. Access denied for x86 binary 'prog'");
    expectStartupReport("bin/looping", "Error: 0009. Too many symbolic link loops");
    // A path longer than the 4096 bytes Linux allows must end in an ordinary report.
    expectStartupReport("/" + std::string(5000, 'x'), "Error: 0008. Cannot access x86 binary 'prog'");
}

TEST_F(FileExaminerTest, ScriptRuleRewritesTheArguments)
{
    // The rewrite strips this root from script paths inside the world. In the third case W is only
    // a textual prefix of a sibling name, so the path stays whole.
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
    struct Case {
        std::string scriptPath;
        const char* optional;
        std::vector<std::string> expected;
    } cases[] = {
        {"/tmp/s", "-x", {"/bin/sh", "-x", "/tmp/s", "a"}},
        {W + "/tmp/s", nullptr, {"/bin/sh", "/tmp/s", "a"}},
        {W + "abc/s", nullptr, {"/bin/sh", W + "abc/s", "a"}},
    };
    for (const Case& c : cases) {
        ArgumentList list;
        // The flag tells the list whether it owns the text: the strdup copy is its own to free,
        // while the literal "a" must never be freed.
        list.append(strdup("s"), true);
        list.append(const_cast<char*>("a"), false);
        rewriteArgumentsForScript(&list, c.scriptPath.c_str(), strdup("/bin/sh"),
                                  c.optional ? strdup(c.optional) : nullptr);
        std::vector<std::string> got;
        uint32_t total = 0;
        for (ArgumentList::Node* node = list.head(); node; node = node->next) {
            got.push_back(node->text);
            // Each text counts with its NUL. The first case gives 8 + 3 + 7 + 2 = 20 for
            // "/bin/sh", "-x", "/tmp/s" and "a".
            total += (uint32_t)strlen(node->text) + 1;
        }
        // The old first argument "s" is gone: interpreter, option and script path take its place.
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(list.totalLength(), total);
        EXPECT_EQ(list.count(), (uint32_t)c.expected.size());
    }
    ArgumentList empty;
    // With no first argument to replace, the interpreter and the script path are simply added,
    // which makes two.
    rewriteArgumentsForScript(&empty, "/tmp/s", strdup("/bin/sh"), nullptr);
    EXPECT_EQ(empty.count(), 2u);
}

TEST_F(FileExaminerTest, ScriptRuleKeepsItsOwnCopyOfTheScriptPath)
{
    // At start-up the script path is a buffer that is freed (or replaced) after the rewrite,
    // while the arguments live on until the stack is built.
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
    ArgumentList list;
    list.append(strdup("s"), true);
    char* scriptPath = strdup((W + "/bin/s").c_str());
    rewriteArgumentsForScript(&list, scriptPath, strdup("/bin/sh"), nullptr);
    // Overwriting the buffer before freeing it makes a kept pointer show up as wrong text and not
    // pass by luck.
    memset(scriptPath, 'x', strlen(scriptPath));
    free(scriptPath);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(list.head()->next->text, "/bin/s");
    EXPECT_TRUE(list.head()->next->owned);
}

TEST_F(FileExaminerTest, ScriptChainThroughAnOwnDescriptorEndsInTheWorldFile)
{
    int fd = open(w.host("bin/static").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    w.file("bin/viafd", "#!/proc/self/fd/" + std::to_string(fd) + "\n", 0755);
    std::string path = w.host("bin/viafd");
    // The examiner is given no descriptor here; the number appears only in the script's first
    // line.
    FileExaminer examiner(path.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(examiner.examine(true));
    EXPECT_FALSE(isSpecialExaminerChain(&examiner));
    ASSERT_NE(examiner.interpreterExaminer, nullptr);
    // The nested examiner of the interpreter holds the real file name, so nothing later in the
    // chain depends on the descriptor path.
    EXPECT_EQ(std::string(examiner.interpreterExaminer->path), w.host("bin/static"));
    std::string plain = w.host("bin/static");
    // The same program named directly serves as the comparison: both ways must give a chain that
    // is not special.
    FileExaminer direct(plain.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(direct.examine(true));
    EXPECT_FALSE(isSpecialExaminerChain(&direct));
    close(fd);
}

TEST_F(FileExaminerTest, StartupScriptRuleReplacesTheSubjectArguments)
{
    // The configuration is global and outlives the test, so the pointer and the count are put back
    // at the end.
    char** savedArgv = vellocConfig->subjectArgv;
    int32_t savedArgc = vellocConfig->subjectArgc;
    ArgumentList list;
    list.append(strdup("script"), true);
    list.append(strdup("one"), true);
    rewriteStartupArgumentsForScript(fuse, &list, "/bin/script", strdup("/bin/sh"),
                                     strdup("-e"));
    ASSERT_EQ(vellocConfig->subjectArgc, 4);
    const char* expected[] = {"/bin/sh", "-e", "/bin/script", "one", nullptr};
    // Five steps for four arguments: the last one checks the null pointer that must close an
    // argument vector.
    for (int i = 0; i < 5; i++) {
        if (expected[i]) {
            EXPECT_STREQ(vellocConfig->subjectArgv[i], expected[i]);
        } else {
            EXPECT_EQ(vellocConfig->subjectArgv[i], nullptr);
        }
    }
    // The new array is freed before the saved pointer replaces it, since nothing else here refers
    // to it.
    free(vellocConfig->subjectArgv);
    vellocConfig->subjectArgv = savedArgv;
    vellocConfig->subjectArgc = savedArgc;
}

} // namespace

// The malformed and odd programs of tests/x86/malformed_programs.h, examined as execve and the
// run command examine them: each is refused with Linux's errno (tests/x86/exec_malformed.expected)
// or started, and no refusal ends in the report of an unknown problem.
TEST_F(FileExaminerTest, MalformedProgramsAreRefusedWithLinuxsErrno)
{
    std::map<std::string, std::string> answers;
    std::ifstream in(std::string(HELIART_TEST_X86_SOURCE_DIR) + "/exec_malformed.expected");
    for (std::string line; std::getline(in, line);) {
        // A line such as "name: refused ENOENT" is split at the first ": "; lines without one are
        // skipped.
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            answers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // An answer file that cannot be opened yields no lines, so this count stops the test before
    // missing answers are taken for accepted programs.
    ASSERT_EQ(answers.size(), MALFORMED_VARIANT_COUNT);
    const std::map<std::string, uint32_t> errnos = {
        {"ENOEXEC", ENOEXEC}, {"EIO", EIO},       {"ELIBBAD", ELIBBAD},
        {"ENOENT", ENOENT},   {"EACCES", EACCES}, {"ELOOP", ELOOP}};

    // Relative interpreter names are looked up from the directory of the variants.
    w.mkdirs("m");
    static malformed_image image;
    malformed_base(&image);
    w.file("m/base", std::string((const char*)image.bytes, image.size), 0755);
    for (const malformed_variant& h : malformed_helpers) {
        // A length of 0 means that the text ends at its NUL; a given length allows NUL bytes
        // inside the text.
        size_t length = h.length != 0 ? h.length : strlen(h.text);
        w.file(std::string("m/") + h.name, std::string(h.text, length),
               strcmp(h.name, "plain-loader") == 0 ? 0644 : 0755);
    }
    for (const char* name : malformed_loaders) {
        malformed_loader(name, &image);
        w.file(std::string("m/") + name, std::string((const char*)image.bytes, image.size), 0755);
    }
    for (const malformed_variant& v : malformed_variants) {
        std::string bytes;
        if (v.kind == MALFORMED_ELF) {
            // The one image buffer is shared, so it is reset before each mutation; otherwise
            // changes would pile up from variant to variant.
            malformed_base(&image);
            v.mutate(&image);
            bytes.assign((const char*)image.bytes, image.size);
        } else {
            bytes = v.text;
        }
        w.file(std::string("m/") + v.name, bytes, 0755);
    }
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The helpers, loaders and variants all lie in m, so the working directory is changed only
    // after they are written.
    ASSERT_EQ(chdir(w.host("m").c_str()), 0);
    std::map<uint32_t, std::string> refusedBy;
    for (const malformed_variant& v : malformed_variants) {
        Outcome o = examine(std::string("m/") + v.name);
        const std::string& answer = answers[v.name];
        SCOPED_TRACE(std::string(v.name) + ": Linux answers " + answer);
        // The search may match only at position 0, so this tests for a prefix. "refused " has 8
        // characters, and "refused EIO" leaves "EIO" for the lookup.
        if (answer.rfind("refused ", 0) == 0) {
            auto number = errnos.find(answer.substr(8));
            ASSERT_NE(number, errnos.end());
            // A program of another machine is no x86 program: execve answers ENOEXEC.
            if (o.ok && !o.needsTranslation && number->second == ENOEXEC)
                continue;
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.error, number->second);
            // Later variants overwrite earlier ones, so one program is left for each errno and
            // only that many child processes are started.
            refusedBy[o.error] = v.name;
        } else {
            EXPECT_TRUE(o.ok);
            EXPECT_EQ(o.error, 0u);
            EXPECT_TRUE(o.needsTranslation);
        }
    }
    // One refusal of each errno through the start-up report: never the unknown problem's.
    for (const auto& refusal : refusedBy)
        expectStartupReport("m/" + refusal.second, "Error: 000[2-9]\\]");
    // The working directory belongs to the whole process. It is restored only now because the
    // reports above examine files of m as well.
    EXPECT_EQ(chdir(saved), 0);
}
