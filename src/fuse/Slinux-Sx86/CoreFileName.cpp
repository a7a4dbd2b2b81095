// x86 core file names from the host's core_pattern and core_uses_pid, interpreted in the jail.
#include "fuse/Slinux-Sx86/CoreFileName.h"
#include "fuse/Slinux-Sx86/Fuse.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace {

const char* corePatternPath = "/proc/sys/kernel/core_pattern";
const char* coreUsesPidPath = "/proc/sys/kernel/core_uses_pid";

// Reads a small settings file whole, without its one trailing newline.
bool readSetting(const char* path, char* out, size_t size)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    size_t used = 0;
    while (used + 1 < size) {
        ssize_t n = read(fd, out + used, size - 1 - used);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    out[used] = '\0';
    if (used > 0 && out[used - 1] == '\n')
        out[used - 1] = '\0';
    return true;
}

} // namespace

void setCoreSettingsPaths(const char* patternPath, const char* usesPidPath)
{
    corePatternPath = patternPath;
    coreUsesPidPath = usesPidPath;
}

bool expandCorePatternText(const char* pattern, char* text, size_t limit,
                           ThreadContext* thread, const siginfo_t* info)
{
    char usesPid[64];
    if (limit == 0 || !readSetting(coreUsesPidPath, usesPid, sizeof usesPid))
        return false;
    bool appendPid = strcmp(usesPid, "0") != 0;
    size_t used = 0;
    bool pidSeen = false;
    // Appends a replacement cut to the space left; a cut one fills the text to limit - 1.
    auto append = [&](const char* format, auto value) {
        int n = snprintf(text + used, limit - used, format, value);
        if (n < 0)
            return;
        used += static_cast<size_t>(n) < limit - used ? static_cast<size_t>(n) : limit - 1 - used;
    };
    for (const char* p = pattern; *p != '\0' && used < limit - 1; p++) {
        if (*p != '%') {
            text[used++] = *p;
            continue;
        }
        char escape = *++p;
        if (escape == '\0')
            break;
        switch (escape) {
        case 'p':
            append("%d", static_cast<int>(getpid()));
            pidSeen = true;
            break;
        case 't':
            append("%ld", static_cast<long>(time(nullptr)));
            break;
        case 'u':
            append("%d", static_cast<int>(getuid()));
            break;
        case 'g':
            append("%d", static_cast<int>(getgid()));
            break;
        case 's':
            append("%d", info != nullptr ? info->si_signo : 0);
            break;
        case 'h': {
            struct utsname names;
            append("%s", uname(&names) == 0 ? names.nodename : "");
            break;
        }
        case 'e': {
            char command[BaseFuse::kCommandNameSize] = "";
            if (theFuse != nullptr)
                theFuse->getCommandName(thread, command);
            append("%s", command);
            break;
        }
        case '%':
            text[used++] = '%';
            break;
        default:
            break;  // an unknown escape disappears with its '%'
        }
    }
    if (used < limit && appendPid && !pidSeen && used < limit - 1)
        append(".%d", static_cast<int>(getpid()));
    text[used] = '\0';
    return true;
}

bool expandCorePattern(const char* pattern, char* out, size_t size, ThreadContext* thread,
                       const siginfo_t* info)
{
    char text[BaseFuse::kPathBufferSize];
    size_t limit = size < sizeof text ? size : sizeof text;
    return expandCorePatternText(pattern, text, limit, thread, info) &&
           BaseFuse::canonicalisePath(text, out, size, BaseFuse::RESOLVE_ALL_BUT_LAST) == 0;
}

char* Fuse::getCoreFileName(char out[4096], ThreadContext* thread, const siginfo_t* info)
{
    char pattern[BaseFuse::kPathBufferSize];
    if (!readSetting(corePatternPath, pattern, sizeof pattern))
        return nullptr;
    if (isPipedCorePattern(pattern))
        return nullptr;
    return expandCorePattern(pattern, out, 4096, thread, info) ? out : nullptr;
}

bool isPipedCorePattern(const char* pattern)
{
    // Linux hands such a core to the helper program, a host program run as root outside the
    // world: the translator starts no host helper and makes no file either (not one named
    // after the helper's command line in the program's directory).
    return pattern[0] == '|';
}
