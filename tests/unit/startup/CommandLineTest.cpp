// The translator's command line, each case in a child of its own: launches with options, the
// hand-over layouts, and the usage error for everything else.
#include "ChildRun.h"

#include "runLoop/CommandLine.h"

#include "configuration/VellocConfig.h"
#include "configuration/VersionTexts.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/common/BaseFuse.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

namespace {

const std::string kUsage =
    "[heliart][Error: 0014] Please invoke Heliart using the dudo86 script.\n";

// What the child found, one line: program|argv0|F|f|fd|secure|argc|argv...
std::string describeConfiguration()
{
    std::string text = vellocConfig->subjectProgramPath;
    text += "|";
    // A null override prints as "(none)" and an empty one as nothing, so "/bin/p||-1" means that
    // an empty argv[0] text was given.
    text += vellocConfig->argv0Override != nullptr ? vellocConfig->argv0Override : "(none)";
    text += "|" + std::to_string(vellocConfig->execDataDescriptor);
    text += "|" + std::to_string(vellocConfig->daemonSocketDescriptor);
    text += "|" + std::to_string(programDescriptor);
    text += "|" + std::to_string(int(secureStartFlag));
    text += "|" + std::to_string(vellocConfig->subjectArgc);
    for (int i = 0; i < vellocConfig->subjectArgc; ++i)
        text += std::string("|") + vellocConfig->subjectArgv[i];
    // The vector must end in a null pointer; the marker appears only when it does not, so the
    // expected lines do not mention it.
    if (vellocConfig->subjectArgv[vellocConfig->subjectArgc] != nullptr)
        text += "|(not ended)";
    return text;
}

// Prints the configuration only when the parser returns. When the parser ends the process instead,
// for a version request or a usage error, out stays empty and the status is the parser's own. With
// handOverAuxv the auxiliary vector carries descriptor 7 as AT_EXECFD, otherwise it has no such
// entry.
ChildResult parse(std::vector<std::string> arguments, bool handOverAuxv = false)
{
    return runInChild([&] {
        FakeArguments args(arguments);
        FakeEnvironment env({"PATH=/bin"}, handOverAuxv ? 7 : -1);
        parseTranslatorCommandLine(args.argc(), args.argv(), env.envp());
        printf("%s", describeConfiguration().c_str());
    });
}

struct CommandLineCase {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the configuration when the parser returns
    std::string err;
};

TEST(CommandLine, LaunchesOptionsAndUsageErrors)
{
    const std::string versionAndFlags =
        std::string(getVersionText()) + "\n" + getBuildFlagsText() + "\n";
    // Options count only before the program: "/bin/p -b -x --" passes all four words on.
    // Descriptors are read as hexadecimal, so -F10 gives 16 and -f1f gives 31; -fq has no digit
    // and gives 0, and the later -F2 replaces -Fzz. An empty argv[0] text drops the program from
    // the subject's vector, which leaves x and y with a count of 2.
    const std::vector<CommandLineCase> cases = {
        {{"-b", "-c"}, 0, "", versionAndFlags},
        {{"-c", "-b", "/bin/p"}, 0, "", versionAndFlags},
        {{"-bxyz"}, 0, "", std::string(getVersionText()) + "\n"},
        {{"-x", "/bin/p"}, 1, "", kUsage},
        {{"--", "/bin/p"}, 1, "", kUsage},
        {{"-", "/bin/p"}, 1, "", kUsage},
        {{"-abc", "/bin/p"}, 1, "", kUsage},
        {{}, 1, "", kUsage},
        {{"-F1"}, 1, "", kUsage},
        {{"-argv0"}, 1, "", kUsage},
        {{"/bin/p", "-argv0"}, 0, "/bin/p|(none)|-1|-1|-1|0|2|/bin/p|-argv0", ""},
        {{"-argv0", "n", "/bin/p", "a"}, 0, "/bin/p|n|-1|-1|-1|0|2|/bin/p|a", ""},
        {{"-argv0n", "/bin/p"}, 0, "/bin/p|n|-1|-1|-1|0|1|/bin/p", ""},
        {{"-argv0", "", "/bin/p", "x", "y"}, 0, "/bin/p||-1|-1|-1|0|2|x|y", ""},
        {{"/bin/p", "-b", "-x", "--"}, 0, "/bin/p|(none)|-1|-1|-1|0|4|/bin/p|-b|-x|--", ""},
        {{"-F10", "-fq", "/bin/p"}, 0, "/bin/p|(none)|16|0|-1|0|1|/bin/p", ""},
        {{"-Fzz", "-f1f", "-F2", "/bin/p"}, 0, "/bin/p|(none)|2|31|-1|0|1|/bin/p", ""},
    };
    // The quoted arguments label a failure, and the quotes keep an empty argument visible.
    for (const CommandLineCase& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments)
            line += "'" + a + "' ";
        ChildResult r = parse(c.arguments);
        EXPECT_TRUE(r.exited) << line;
        EXPECT_EQ(c.status, r.status) << line;
        EXPECT_EQ(c.out, r.out) << line;
        EXPECT_EQ(c.err, r.err) << line;
    }
}

TEST(CommandLine, HandOverLayouts)
{
    // After -d5 come the program, optional -F and -f words that leave both descriptors at -1, an
    // optional -argv0, the argv[0] text, one word that is dropped, and the subject's arguments. In
    // the first case name becomes argv[0], skip disappears, and /bin/p, s1 and s2 give a count of
    // 3. When -argv0 is the last word, it is itself taken as the text.
    const std::vector<CommandLineCase> cases = {
        {{"-d5", "/bin/p", "-F3", "-f4", "-argv0", "name", "skip", "s1", "s2"}, 0,
         "/bin/p|name|-1|-1|5|0|3|/bin/p|s1|s2", ""},
        {{"-d5", "-secure", "/bin/p", "name", "skip", "s1"}, 0,
         "/bin/p|name|-1|-1|5|1|2|/bin/p|s1", ""},
        {{"-d5", "/bin/p", "-f4", "n", "skip"}, 0, "/bin/p|n|-1|-1|5|0|1|/bin/p", ""},
        {{"-d5", "/bin/p", "-argv0"}, 0, "/bin/p|-argv0|-1|-1|5|0|1|/bin/p", ""},
        {{"-d5", "/bin/p", "", "skip", "s1"}, 0, "/bin/p||-1|-1|5|0|1|s1", ""},
        // A line that lacks the program or the argv[0] text is refused, never read past.
        {{"-d5"}, 1, "", kUsage},
        {{"-d5", "-secure"}, 1, "", kUsage},
        {{"-d5", "/bin/p"}, 1, "", kUsage},
        {{"-d5", "/bin/p", "-F1", "-f2"}, 1, "", kUsage},
    };
    for (const CommandLineCase& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments)
            line += "'" + a + "' ";
        ChildResult r = parse(c.arguments);
        EXPECT_TRUE(r.exited) << line;
        EXPECT_EQ(c.status, r.status) << line;
        EXPECT_EQ(c.out, r.out) << line;
        EXPECT_EQ(c.err, r.err) << line;
    }
}

TEST(CommandLine, UsageErrorIsNotLogged)
{
    char directory[] = "/tmp/heliart-usage-log-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    ChildResult r = runInChild([&] {
        // A log could be opened: a program is named and the directory is writable.
        LOGFILE_PATH = directory;
        setSubjectProgramPathForLog("/bin/p");
        FakeArguments args({"-x", "/bin/p"});
        FakeEnvironment env({});
        // Must end the child with status 1; if it returned, runInChild would exit with 0 and the
        // status check would fail.
        parseTranslatorCommandLine(args.argc(), args.argv(), env.envp());
    });
    EXPECT_EQ(1, r.status);
    DIR* d = opendir(directory);
    ASSERT_NE(nullptr, d);
    int entries = 0;
    // Skips "." and "..", which readdir() lists even for an empty directory.
    for (struct dirent* e; (e = readdir(d)) != nullptr;)
        entries += e->d_name[0] != '.';
    closedir(d);
    rmdir(directory);
    EXPECT_EQ(0, entries);
}

// No -d option is given: descriptor 7 arrives through AT_EXECFD alone, and the words are still
// read in the hand-over order, so skip is dropped and two arguments remain.
TEST(CommandLine, ExecutableDescriptorFromTheAuxiliaryVector)
{
    ChildResult r = parse({"/bin/p", "name", "skip", "s1"}, true);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("/bin/p|name|-1|-1|7|0|2|/bin/p|s1", r.out);
}

} // namespace
