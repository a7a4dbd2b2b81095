// The translator's command line. Options come before the program and are known by their second
// character; everything after the program belongs to the subject.
#include "runLoop/CommandLine.h"

#include "configuration/VellocConfig.h"
#include "configuration/VersionTexts.h"
#include "errorManager/common/ErrorType.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/common/BaseFuse.h"
#include "utility/pools/PoolErrors.h"

#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr size_t kPathBuffer = 4096;
constexpr size_t kUsageBuffer = 1024;
constexpr const char kArgv0Option[] = "-argv0";
constexpr size_t kArgv0OptionLength = sizeof kArgv0Option - 1;

// Where the subject's own arguments and the texts the command line names are.
struct CommandLineLayout {
    const char* programPath = nullptr;
    const char* argv0Text = nullptr;
    int firstSubjectArgument = 0;
};

// Options of an ordinary launch, by index (0 when absent: index 0 is never an option).
struct LaunchOptions {
    int execData = 0;
    int daemonSocket = 0;
    int version = 0;
    int buildFlags = 0;
    int argv0 = 0;
    const char* argv0Text = nullptr;
};

char* copyText(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
        reportPoolExhausted();
    return copy;
}

void writeText(const char* text)
{
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void setTranslatorPath(const char* argv0)
{
    char path[kPathBuffer];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        vellocConfig->translatorPath = copyText(path);
        return;
    }
    char resolved[PATH_MAX];
    if (argv0 == nullptr || realpath(argv0, resolved) == nullptr)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         ":::Error: realpath() failed");
    vellocConfig->translatorPath = copyText(resolved);
}

// The hand-over layout after the descriptor arguments (k of them): the program, an optional
// "-F" and "-f" argument (passed over), the argv[0] text (possibly behind "-argv0"), one
// argument passed over, then the subject's. A line too short for the program or the argv[0]
// text is a usage error rather than a read past the vector.
CommandLineLayout readHandOverLayout(int argc, char** argv, int k)
{
    CommandLineLayout layout;
    int at = k + 1;
    if (at >= argc)
        printUsageErrorAndExit();
    layout.programPath = argv[at++];
    if (at < argc && strncmp(argv[at], "-F", 2) == 0)
        at++;
    if (at < argc && strncmp(argv[at], "-f", 2) == 0)
        at++;
    if (at >= argc)
        printUsageErrorAndExit();
    if (strcmp(argv[at], kArgv0Option) == 0 && at + 1 < argc)
        at++;
    layout.argv0Text = argv[at];
    layout.firstSubjectArgument = at + 2;
    return layout;
}

// Walks the options of an ordinary launch up to the program.
CommandLineLayout readLaunchLayout(int argc, char** argv, LaunchOptions* options)
{
    CommandLineLayout layout;
    layout.firstSubjectArgument = argc;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            layout.programPath = arg;
            layout.firstSubjectArgument = i + 1;
            break;
        }
        switch (arg[1]) {
        case 'F':
            options->execData = i;
            break;
        case 'f':
            options->daemonSocket = i;
            break;
        case 'b':
            options->version = i;
            break;
        case 'c':
            options->buildFlags = i;
            break;
        case 'a':
            if (strncmp(arg, kArgv0Option, kArgv0OptionLength) != 0)
                printUsageErrorAndExit();
            options->argv0 = i;
            if (arg[kArgv0OptionLength] != '\0') {
                options->argv0Text = arg + kArgv0OptionLength;
            } else if (i + 1 < argc) {
                options->argv0Text = argv[++i];
            } else {
                options->argv0Text = nullptr;
            }
            break;
        default:
            printUsageErrorAndExit();
        }
    }
    return layout;
}

void applyLaunchOptions(char** argv, const LaunchOptions& options, CommandLineLayout* layout)
{
    if (options.argv0 != 0) {
        if (options.argv0Text == nullptr)
            printUsageErrorAndExit();
        layout->argv0Text = options.argv0Text;
    }
    if (options.version != 0) {
        writeText(getVersionText());
        writeText("\n");
    }
    if (options.buildFlags != 0) {
        writeText(getBuildFlagsText());
        writeText("\n");
    }
    if (options.version != 0 || options.buildFlags != 0)
        _exit(0);
    // The digits are not checked: what strtol makes of them is the descriptor.
    if (options.daemonSocket != 0)
        vellocConfig->daemonSocketDescriptor = int32_t(strtol(argv[options.daemonSocket] + 2,
                                                              nullptr, 16));
    if (options.execData != 0)
        vellocConfig->execDataDescriptor = int32_t(strtol(argv[options.execData] + 2, nullptr,
                                                          16));
    if (layout->programPath == nullptr)
        printUsageErrorAndExit();
}

// Entry 0 is the program path, unless an empty argv[0] text leaves the subject without one.
void buildSubjectArguments(int argc, char** argv, const CommandLineLayout& layout)
{
    int first = layout.firstSubjectArgument < argc ? layout.firstSubjectArgument : argc;
    char** subjectArgv = static_cast<char**>(calloc(size_t(argc - first + 2), sizeof(char*)));
    if (subjectArgv == nullptr)
        reportPoolExhausted();
    int count = 0;
    bool emptyArgv0 = layout.argv0Text != nullptr && layout.argv0Text[0] == '\0';
    if (!emptyArgv0)
        subjectArgv[count++] = vellocConfig->subjectProgramPath;
    for (int i = first; i < argc; ++i)
        subjectArgv[count++] = argv[i];
    subjectArgv[count] = nullptr;
    vellocConfig->subjectArgv = subjectArgv;
    vellocConfig->subjectArgc = count;
}

} // namespace

void printUsageErrorAndExit()
{
    // The switches are not final yet: the messages come from the fixed directory.
    setlocale(LC_ALL, "");
    bindtextdomain("heliart", "/opt/heliart/locale");
    textdomain("heliart");
    char text[kUsageBuffer];
    snprintf(text, sizeof text,
             gettext("[%s][Error: 0014] Please invoke Heliart using the dudo86 script.\n"),
             "heliart");
    writeText(text);
    _exit(1);
}

void parseTranslatorCommandLine(int argc, char** argv, char** envp)
{
    vellocConfig->envp = envp;
    int envc = 0;
    while (envp != nullptr && envp[envc] != nullptr)
        envc++;
    vellocConfig->envc = envc;
    setTranslatorPath(argc > 0 ? argv[0] : nullptr);

    CommandLineLayout layout;
    int descriptor = -1;
    int mode = 0;
    if (BaseFuse::parseDescriptorStart(argc, argv, envp, &descriptor, &mode)) {
        programDescriptor = descriptor;
        layout = readHandOverLayout(argc, argv, mode);
    } else {
        if (argc < 2)
            printUsageErrorAndExit();
        LaunchOptions options;
        layout = readLaunchLayout(argc, argv, &options);
        applyLaunchOptions(argv, options, &layout);
    }
    if (layout.argv0Text != nullptr)
        vellocConfig->argv0Override = copyText(layout.argv0Text);
    vellocConfig->subjectProgramPath = copyText(layout.programPath);
    buildSubjectArguments(argc, argv, layout);
}
