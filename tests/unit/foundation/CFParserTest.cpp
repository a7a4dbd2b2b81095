// The configuration file reader.
#include "FoundationTestSupport.h"
#include "configuration/CFParser.h"
#include "configuration/VellocConfig.h"

#include <gtest/gtest.h>

#include <vector>

#include <string.h>
#include <sys/stat.h>

namespace {

// Records what the parser asks for; knows every name except those starting with UNKNOWN.
class RecordingConfig : public AbstractConfig {
public:
    // Returns 1 for a name it accepts and 0 for one it does not know. INCLUDE counts as unknown so
    // that an include line spelled in lower case, whose name arrives in upper case, leaves no
    // trace in the lists.
    int setSwitch(const char* name, const char* value, ConfigSource source) override
    {
        EXPECT_EQ(source, CONFIG_SOURCE_FILE);
        if (strncmp(name, "UNKNOWN", 7) == 0 || strcmp(name, "INCLUDE") == 0)
            return 0;
        requests.push_back(std::string(name) + "=" + value);
        return 1;
    }
    void recordSetting(const char* name, const char* value) override
    {
        recorded.push_back(std::string(name) + "=" + value);
    }

    // Holds the accepted setSwitch calls, while recorded holds the recordSetting calls. Their
    // equality shows that the parser records a setting once, in order, and only after it was
    // accepted.
    std::vector<std::string> requests;
    std::vector<std::string> recorded;
};

// Gives each test its own directory and registry. Files that should parse go through parse in this
// process; those that should end the process or log a warning go through parseInChild.
class CFParserTest : public ::testing::Test {
protected:
    void SetUp() override { resetLog(LOG_TO_STDERR, true); }

    // The lists in config are not cleared between calls, so a second parse in the same test would
    // return the settings of both.
    std::vector<std::string> parse(const std::string& name)
    {
        std::string path = directory.file(name);
        CFParser parser(path.c_str(), &config);
        parser.parseConfigFile();
        EXPECT_EQ(config.requests, config.recorded);
        return config.recorded;
    }

    // The child's registry cannot be seen from the parent, so the settings travel back as
    // "NAME=value;" on standard output. Printing starts only after the parser returns, so a fatal
    // error leaves that output without settings.
    ChildResult parseInChild(const std::string& name)
    {
        std::string path = directory.file(name);
        return runInChild([path] {
            RecordingConfig registry;
            CFParser parser(path.c_str(), &registry);
            parser.parseConfigFile();
            for (const std::string& setting : registry.recorded)
                printf("%s;", setting.c_str());
        });
    }

    TemporaryDirectory directory;
    RecordingConfig config;
};

using Settings = std::vector<std::string>;

} // namespace

TEST_F(CFParserTest, CommentsBlanksQuotesAndNames)
{
    // Each line covers one rule. Names are put in upper case, a second equals sign is skipped,
    // text behind a closing quote is dropped and "a#b" is cut to "a". A tab before the equals sign
    // stays in the name, as in "TABBED\t", while a space there is removed.
    writeWholeFile(directory.file("config"),
                   "# a comment line\n"
                   "\n"
                   "   \t  \n"
                   "show_warnings = y\n"
                   "  LOGFILE_STREAM==\t 2   # trailing comment\n"
                   "QUOTED = \"two words\" ignored after the quote\n"
                   "HASH = a#b\n"
                   "EMPTY =\n"
                   "EMPTY_QUOTES = \"\"\n"
                   "TABBED\t= 1\n"
                   "UNKNOWN_NAME = 4\n"
                   "LAST = no newline");
    EXPECT_EQ(parse("config"), (Settings{"SHOW_WARNINGS=y", "LOGFILE_STREAM=2",
                                         "QUOTED=two words", "HASH=a", "EMPTY=",
                                         "EMPTY_QUOTES=", "TABBED\t=1", "LAST=no newline"}));
}

TEST_F(CFParserTest, LowerCaseIncludeIsAnOrdinaryUnknownSetting)
{
    // No file called missing-file exists, so treating this line as an include would be a fatal
    // error instead of a skipped setting.
    writeWholeFile(directory.file("config"), "include = missing-file\nA = 1\n");
    EXPECT_EQ(parse("config"), (Settings{"A=1"}));
}

TEST_F(CFParserTest, IncludesAreReadInPlaceRelativeToTheIncludingFile)
{
    ASSERT_EQ(mkdir(directory.file("sub").c_str(), 0755), 0);
    writeWholeFile(directory.file("config"), "A = 1\nINCLUDE = sub/one\nD = 4\n");
    // INCLUDE_ALSO works as an include too, since a name only has to begin with INCLUDE. Its value
    // "two" is looked up in sub, the directory of the file that names it, and not beside config.
    writeWholeFile(directory.file("sub/one"), "B = 2\nINCLUDE_ALSO = two\n");
    writeWholeFile(directory.file("sub/two"), "C = 3\nINCLUDE = " + directory.file("abs") + "\n");
    writeWholeFile(directory.file("abs"), "E = 5");
    // D comes last because the whole chain of included files is read before config goes on with
    // its next line.
    EXPECT_EQ(parse("config"), (Settings{"A=1", "B=2", "C=3", "E=5", "D=4"}));
}

TEST_F(CFParserTest, DeepLegitimateNestingIsNotCapped)
{
    // File f0 includes f1 and so on up to f59, which includes nothing, so 60 files are open to the
    // parser's nesting at the deepest point. One LEVEL per file makes a skipped file show up in
    // the count.
    const int depth = 60;
    for (int i = 0; i < depth; ++i) {
        std::string next = i + 1 < depth ? "INCLUDE = f" + std::to_string(i + 1) + "\n" : "";
        writeWholeFile(directory.file("f" + std::to_string(i)),
                       "LEVEL = " + std::to_string(i) + "\n" + next);
    }
    Settings settings = parse("f0");
    ASSERT_EQ(settings.size(), (size_t)depth);
    EXPECT_EQ(settings.back(), "LEVEL=" + std::to_string(depth - 1));
}

TEST_F(CFParserTest, AnIncludeLoopIsReportedLikeAnUnreadableFile)
{
    writeWholeFile(directory.file("a"), "A = 1\nINCLUDE = b\n");
    writeWholeFile(directory.file("b"), "B = 2\nINCLUDE = a\n");
    // The parser reads a, then b, and must refuse a when b asks for it again. The context line
    // therefore names b as the includer, and the fatal line names a.
    ChildResult child = parseInChild("a");
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.err.find("CFParser::printErrorContext:\tincluded from " + directory.file("b") +
                             "\n"),
              std::string::npos);
    EXPECT_NE(child.err.find("CFParser::parseConfigFile:Can't open config file '" +
                             directory.file("a") + "'\n"),
              std::string::npos)
        << child.err;

    // The shortest loop, where the file being read is also the one it asks for.
    writeWholeFile(directory.file("self"), "INCLUDE = self\n");
    child = parseInChild("self");
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.err.find("Can't open config file '" + directory.file("self") + "'"),
              std::string::npos);
}

TEST_F(CFParserTest, AnOverlongIncludePathIsReportedLikeAnUnreadableFile)
{
    // Longer than the 255 bytes Linux allows for a file name, so the open cannot succeed. The
    // message must still carry the full path, not a shortened one.
    std::string longName(300, 'n');
    writeWholeFile(directory.file("config"), "INCLUDE = " + longName + "\n");
    ChildResult child = parseInChild("config");
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.err.find("CFParser::parseConfigFile:Can't open config file '" +
                             directory.file(longName) + "'"),
              std::string::npos)
        << child.err;
}

TEST_F(CFParserTest, UnreadableFilesNameTheirIncluders)
{
    writeWholeFile(directory.file("top"), "INCLUDE = middle\n");
    writeWholeFile(directory.file("middle"), "X = 1\nINCLUDE = missing\n");
    ChildResult child = parseInChild("top");
    EXPECT_EQ(child.status, 1);
    std::string expected = "heliart Warning:";
    // The searches begin at the "]:" that closes the log prefix, so they do not depend on what
    // stands inside the brackets.
    size_t middle = child.err.find("]:CFParser::printErrorContext:\tincluded from " +
                                   directory.file("middle") + "\n");
    size_t top = child.err.find("]:CFParser::printErrorContext:\tincluded from " +
                                directory.file("top") + "\n");
    size_t fatal = child.err.find("]:CFParser::parseConfigFile:Can't open config file '" +
                                  directory.file("missing") + "'\n");
    ASSERT_NE(middle, std::string::npos) << child.err;
    ASSERT_NE(top, std::string::npos);
    ASSERT_NE(fatal, std::string::npos);
    // For top, middle and missing the order is middle, top, then the fatal line. The includers
    // have to be printed first because the fatal message ends the process.
    EXPECT_LT(middle, top) << "innermost first";
    EXPECT_LT(top, fatal);
}

TEST_F(CFParserTest, SyntaxErrorsAreFatalWithTheirContext)
{
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"NOVALUE", "]:CFParser::findNameAndValue:syntax error, 'NOVALUE'\n"},
        {"= value", "]:CFParser::findNameAndValue:syntax error, '= value'\n"},
        {"NAME = \"open", "]:CFParser::findNameAndValue:mismatched \"s\n"},
        // "#" starts a comment even inside quotes, which leaves the quote open.
        {"NAME = \"a#b\"", "]:CFParser::findNameAndValue:mismatched \"s\n"},
    };
    for (const auto& c : cases) {
        writeWholeFile(directory.file("bad"), std::string("OK = 1\n") + c.line + "\n");
        ChildResult child = parseInChild("bad");
        EXPECT_EQ(child.status, 1) << c.line;
        EXPECT_NE(child.err.find("]:CFParser::printErrorContext:On line 2 of " +
                                 directory.file("bad") + ",\n"),
                  std::string::npos)
            << child.err;
        EXPECT_NE(child.err.find(c.message), std::string::npos) << child.err;
    }
}

TEST_F(CFParserTest, AnOverlongLineIsSkippedWholeWithAWarning)
{
    // Lines of the buffer's size and one byte longer, a value and a comment whose tail reads
    // like a setting: none of it is applied, the lines after it are.
    const size_t limit = CFParser::kLineSize - 2;
    // The limit is 16382, the number in the warning. The third case has 7 + 16375 + 6 = 16388
    // bytes, so a reader that took the rest of an overlong line for a new one would find exactly
    // "TAIL=1" there and apply it.
    const std::string cases[] = {
        "LONG = " + std::string(20000, 'v'),
        "# " + std::string(limit, 'c') + "TAIL = 1",
        "LONG = " + std::string(limit - 7, 'v') + "TAIL=1",
    };
    for (const std::string& line : cases) {
        writeWholeFile(directory.file("long"), "FIRST = 1\n" + line + "\nNEXT = 2\n");
        ChildResult child = parseInChild("long");
        EXPECT_EQ(child.status, 0) << child.err;
        EXPECT_EQ(child.out, "FIRST=1;NEXT=2;") << line.size();
        EXPECT_NE(child.err.find("On line 2 of " + directory.file("long")), std::string::npos)
            << child.err;
        EXPECT_NE(child.err.find("line longer than 16382 bytes ignored"), std::string::npos)
            << child.err;
    }
    // The longest line the buffer holds is still one setting, with or without its newline.
    std::string longest = "LONG = " + std::string(limit - 7, 'v');
    // Each copy has 7 + 16375 = 16382 bytes, just at the limit. The first ends with a newline and
    // the second with the end of the file.
    writeWholeFile(directory.file("long"), longest + "\n" + longest);
    ChildResult child = parseInChild("long");
    EXPECT_EQ(child.status, 0) << child.err;
    std::string one = "LONG=" + std::string(limit - 7, 'v') + ";";
    EXPECT_EQ(child.out, one + one);
}

TEST_F(CFParserTest, AFileThatOpensButCannotBeReadSetsNothingWithAWarning)
{
    // A directory opens for reading; reading it fails.
    ASSERT_EQ(mkdir(directory.file("adir").c_str(), 0755), 0);
    writeWholeFile(directory.file("top"), "FIRST = 1\nINCLUDE = adir\nNEXT = 2\n");
    // The directory is tried as the main file and as an included one. In the second case the
    // settings around the include must still apply, unlike with a file that cannot be opened,
    // which is fatal.
    for (const char* name : {"adir", "top"}) {
        ChildResult child = parseInChild(name);
        EXPECT_EQ(child.status, 0) << child.err;
        EXPECT_EQ(child.out, strcmp(name, "top") == 0 ? "FIRST=1;NEXT=2;" : "");
        EXPECT_NE(child.err.find("Can't read config file '" + directory.file("adir") + "'"),
                  std::string::npos)
            << child.err;
    }
}

TEST_F(CFParserTest, TheRealRegistryRecordsKnownSettingsOnly)
{
    writeWholeFile(directory.file("config"),
                   "show_warnings = no\nLOG_IN_LOCAL_LANG = yes\nNOT_A_SWITCH = 1\n");
    // Runs in a child because it changes global switches and the shared registry, which later
    // tests in this process would otherwise inherit.
    ChildResult child = runInChild([this] {
        // Set to true first, so that the "no" in the file makes a visible change.
        SHOW_WARNINGS = true;
        std::string path = directory.file("config");
        CFParser parser(path.c_str(), vellocConfig);
        parser.parseConfigFile();
        printf("%d %d|", SHOW_WARNINGS ? 1 : 0, LOG_IN_LOCAL_LANG ? 1 : 0);
        for (const AppliedSetting* s = vellocConfig->appliedSettings(); s != nullptr; s = s->next)
            printf("%s;", s->text);
    });
    // LOG_IN_LOCAL_LANG is accepted and listed although its flag still reads 0, so the list shows
    // what was asked for and not the state of the switches. NOT_A_SWITCH is left out.
    EXPECT_EQ(child.out, "0 0|SHOW_WARNINGS=no;LOG_IN_LOCAL_LANG=yes;");
}
