/*
 * Reads one numeric field from the host's status text of an id; a bad id, a failed read or an
 * unparsable number all come back as -1.
 */
#include "fuse/ptrace-Slinux/ThreadGroups.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The number after "\n<field>:" in the host's status text of `id`; -1 when absent.
int32_t statusField(int32_t id, const char* field)
{
    if (id <= 0)
        return -1;
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/status", int(id));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[2048];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return -1;
    text[length] = '\0';
    // The leading newline ties the match to the start of a line. With it, the colon and the
    // terminator, 16 bytes hold a field name of up to 13 characters.
    char key[16];
    snprintf(key, sizeof key, "\n%s:", field);
    const char* line = strstr(text, key);
    if (line == nullptr)
        return -1;
    const char* digits = line + strlen(key);
    char* end = nullptr;
    long value = strtol(digits, &end, 10);
    return end == digits || value < 0 ? -1 : int32_t(value);
}

} // namespace

int32_t hostThreadGroupOf(int32_t tid)
{
    // Group 0 becomes -1 here, while hostParentOf passes a parent of 0 through.
    int32_t group = statusField(tid, "Tgid");
    return group > 0 ? group : -1;
}

int32_t hostParentOf(int32_t pid)
{
    return statusField(pid, "PPid");
}
