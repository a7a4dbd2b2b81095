// Version texts and backtraces of the translator's own stack.
#include "FoundationTestSupport.h"
#include "configuration/Backtrace.h"
#include "configuration/VersionTexts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

// Checks the fixed texts that describe the build and the shape of the stack dumps. Cases about
// buffer limits call formatBacktrace directly and look at the memory it filled, while cases that
// write to standard error go through runInChild, which hands back the output and exit status.
// linesOf cuts a dump into lines for the cases that count them.
TEST(VersionTextsTest, TextsHaveTheirFixedShape)
{
    EXPECT_EQ(getVersionText(), versionText);
    EXPECT_NE(strstr(versionText, " version: "), nullptr);
    EXPECT_EQ(strncmp(buildTimeText, "Build Time: ", 12), 0);
    EXPECT_NE(strstr(buildTimeText, "\nMake Flags: "), nullptr);

    // NAME=value pairs, alphabetical, one line.
    EXPECT_EQ(getBuildFlagsText(), buildFlagsText);
    EXPECT_EQ(strchr(buildFlagsText, '\n'), nullptr);
    std::istringstream flags(buildFlagsText);
    std::string pair;
    // The empty start value sorts before any real name, so the first pair passes. The strict
    // comparison below also rejects a name that occurs twice.
    std::string previous;
    int count = 0;
    // Extraction splits at white space, so a value with a space in it fails here: "A=x y" gives
    // the piece "y", which has no equals sign.
    while (flags >> pair) {
        size_t equals = pair.find('=');
        ASSERT_NE(equals, std::string::npos) << pair;
        std::string name = pair.substr(0, equals);
        EXPECT_LT(previous, name);
        previous = name;
        ++count;
    }
    // Without this an empty text would pass, as the loop would never run.
    EXPECT_GT(count, 0);
}

namespace {

// getline drops the line ends, and a final newline adds no line: "a\n" gives one line, "a\n\n"
// gives "a" and an empty one.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(BacktraceTest, CapsAtFiftyFramesWithTheNoticeFirst)
{
    std::vector<char> buffer(64 * 1024);
    formatBacktrace(buffer.data(), buffer.size(), 100);
    std::vector<std::string> lines = linesOf(buffer.data());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Limiting backtrace to 50 frames.");
    unsigned count = 0;
    // The real depth depends on how the test was started, so the count is read back from the text
    // and then used to check the number of lines.
    ASSERT_EQ(sscanf(lines[1].c_str(), "Obtained %u stack frames.", &count), 1) << lines[1];
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, 50u);
    ASSERT_EQ(lines.size(), 2 + count);
    for (unsigned i = 0; i < count; ++i)
        EXPECT_EQ(lines[2 + i].compare(0, 2 + std::to_string(i).size(),
                                       "[" + std::to_string(i) + "]"),
                  0)
            << lines[2 + i];
}

TEST(BacktraceTest, ZeroFramesGivesTheCountLineOnly)
{
    char buffer[256];
    formatBacktrace(buffer, sizeof buffer, 0);
    EXPECT_STREQ(buffer, "Obtained 0 stack frames.\n");
}

TEST(BacktraceTest, ASmallBufferIsNeverOverrun)
{
    for (size_t size : {1u, 10u, 40u, 200u}) {
        // The 32 marker bytes lie behind the size that formatBacktrace is told about, so a write
        // past that size shows up as a changed '#'.
        std::vector<char> buffer(size + 32, '#');
        formatBacktrace(buffer.data(), size, 50);
        EXPECT_LT(strlen(buffer.data()), size);
        for (size_t i = size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "size " << size;
    }
}

TEST(BacktraceTest, PrintBacktraceWritesToStandardError)
{
    ChildResult child = runInChild([] { printBacktrace(5); });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err.compare(0, 9, "Obtained "), 0) << child.err;
    EXPECT_LE(child.err.size(), kBacktraceTextSize);
}

TEST(BacktraceTest, TargetStackBacktraceGoesIntoTheLog)
{
    resetLog(LOG_TO_STDERR, true);
    ChildResult child = runInChild([] { printTargetStackBacktrace(); });
    EXPECT_EQ(child.status, 0);
    std::vector<std::string> lines = linesOf(child.err);
    // Two marker lines, the empty line at the end and at least one frame.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "") << "the closing line is followed by an empty line";
    lines.pop_back();
    EXPECT_EQ(lines.front(), "--- Target stack backtrace ---");
    EXPECT_EQ(lines.back(), "--- End of target stack backtrace ---");
    EXPECT_LE(lines.size(), 32u + 2u);
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].front() == '[' && lines[i].back() == ']') << lines[i];
}

TEST(BacktraceTest, TargetStackBacktraceLeavesFaultHandlersAsTheyWere)
{
    resetLog(LOG_TO_STDERR, true);
    ChildResult child = runInChild([] {
        struct sigaction mine = {};
        mine.sa_handler = SIG_IGN;
        sigaction(SIGBUS, &mine, nullptr);
        printTargetStackBacktrace();
        struct sigaction now;
        sigaction(SIGBUS, nullptr, &now);
        // SIGSEGV was never changed here, so it covers the default handler while SIGBUS covers an
        // installed one; mine is reused to receive the answer.
        sigaction(SIGSEGV, nullptr, &mine);
        printf("%d %d", now.sa_handler == SIG_IGN ? 1 : 0, mine.sa_handler == SIG_DFL ? 1 : 0);
    });
    EXPECT_EQ(child.out, "1 1");
}
