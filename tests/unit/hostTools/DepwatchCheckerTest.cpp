// depwatch's runs of the dependency checker: the configured path names one program, whatever
// characters the install root holds; no shell ever reads it as a command.
#include "DaemonTestSupport.h"

#include "hostTools/DepwatchLog.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeChecker(const std::string& path, const char* text, mode_t mode)
{
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file) << path;
    fputs(text, file);
    fclose(file);
    chmod(path.c_str(), mode);
}

struct RootCase {
    const char* directory;  // the install root's last component
    const char* checker;    // the checker's text
    const char* logged;     // what its run leaves in the log
};

TEST(DepwatchChecker, TheConfiguredPathNamesOneProgramWhateverItsCharacters)
{
    // A root with blanks, a command separator, a substitution and quotes: a shell would split
    // or run them. A checker without "#!" is read by the shell as a script, as popen did.
    const RootCase cases[] = {
        {"plain", "#!/bin/sh\necho ran-plain\n", "ran-plain"},
        {"with blank", "#!/bin/sh\necho ran-blank\n", "ran-blank"},
        {"x;touch INJECTED;y", "#!/bin/sh\necho ran-separator\n", "ran-separator"},
        {"$(touch INJECTED)", "#!/bin/sh\necho ran-substitution\n", "ran-substitution"},
        {"`touch INJECTED`'\"", "#!/bin/sh\necho ran-quotes\n", "ran-quotes"},
        {"no-interpreter-line", "echo ran-without-line\n", "ran-without-line"},
    };
    ScratchDirectory scratch;
    ASSERT_EQ(0, chdir(scratch.path().c_str()));
    setDepwatchLogDirectory(scratch.path().c_str());
    for (const RootCase& c : cases) {
        std::string root = scratch.file(c.directory);
        ASSERT_EQ(0, mkdir(root.c_str(), 0755)) << root;
        ASSERT_EQ(0, mkdir((root + "/bin").c_str(), 0755)) << root;
        std::string checker = root + "/bin/dependency_checker.pl";
        writeChecker(checker, c.checker, 0755);
        runDependencyChecker(checker.c_str());
        std::string log = readWholeFile(scratch.file("dependency_check.log"));
        EXPECT_NE(std::string::npos, log.find(c.logged)) << c.directory << "\n" << log;
        EXPECT_NE(0, access(scratch.file("INJECTED").c_str(), F_OK)) << c.directory;
    }
    // A checker that cannot be started: the run is logged as failed output-less, never
    // handed to a shell as text.
    std::string missing = scratch.file("missing;touch INJECTED") + "/bin/dependency_checker.pl";
    runDependencyChecker(missing.c_str());
    EXPECT_NE(0, access(scratch.file("INJECTED").c_str(), F_OK));
    ASSERT_EQ(0, chdir("/"));
}

} // namespace
