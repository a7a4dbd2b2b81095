// Building blocks of the new translator's command line.
#include "fuse/syscalls-Slinux/ExecveCommandLine.h"

#include "fuse/common/ArgumentList.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/RootReadGuard.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Option helpers push at the head of the argument list, so the option pushed last is the first the
// new translator sees. Text formatted here goes in as an owned heap copy, while a caller's path
// keeps the ownership the caller states. The path half parses /proc names by hand to find the
// descriptor they lead to.
char* copyOf(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr) {
        ReportState state = HELIART_REPORT_STATE();
        reportAllocationFailure(state);
    }
    return copy;
}

// Digits only, below 2^31; -1 for anything else.
long decimalBelow2To31(const char* text, const char** end)
{
    long value = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Tested after each digit, so value stays below 2^31 before the next multiplication and
        // cannot overflow a 64-bit long. This return leaves *end unset.
        if (value > 0x7fffffffL)
            return -1;
        ++p;
    }
    *end = p;
    return p == text ? -1 : value;
}

// The process the /proc component names: "self", or the process id of this process or of one
// of its threads (the kernel resolves /proc/<tid> to the same process).
bool namesOwnProcess(const char* component, const char** rest)
{
    if (strncmp(component, "self", 4) == 0) {
        *rest = component + 4;
        return true;
    }
    long pid = decimalBelow2To31(component, rest);
    if (pid <= 0)
        return false;
    if (pid == long(getpid()))
        return true;
    char task[64];
    snprintf(task, sizeof task, "/proc/self/task/%ld", pid);
    return access(task, F_OK) == 0;
}

} // namespace

void insertArgv0Option(ArgumentList* list, const char* path, bool owned)
{
    // The ownership flag travels with the string, so it is freed or kept as before.
    bool firstOwned = false;
    char* first = list->removeHead(&firstOwned);
    list->insertAtHead(const_cast<char*>(path), owned);
    if (first != nullptr)
        list->insertAtHead(first, firstOwned);
    else
        list->insertAtHead(copyOf(""), true);
    list->insertAtHead(const_cast<char*>("-argv0"), false);
}

void insertHexOption(ArgumentList* list, const char* option, int value)
{
    // Holds a two-letter option, eight digits and the NUL; -1 prints as ffffffff.
    char text[20];
    snprintf(text, sizeof text, "%s%x", option, unsigned(value));
    list->insertAtHead(copyOf(text), true);
}

int ownProgramDescriptorOf(const char* canonicalPath)
{
    RootReadGuard guard;
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    const size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (root == nullptr || strncmp(canonicalPath, root, rootLength) != 0)
        return -1;
    const char* inWorld = canonicalPath + rootLength;
    if (*inWorld != '\0' && *inWorld != '/')
        return -1;
    if (strncmp(inWorld, "/proc/", 6) != 0)
        return -1;
    const char* rest = nullptr;
    // A name such as "selfish" passes the prefix test but leaves "ish/fd/3", which fails here.
    if (!namesOwnProcess(inWorld + 6, &rest) || strncmp(rest, "/fd/", 4) != 0)
        return -1;
    const char* end = nullptr;
    long descriptor = decimalBelow2To31(rest + 4, &end);
    // The sign is tested first because end is still null after an overflow. "/fd/7" gives 7;
    // "/fd/7/x" stops at "/x" and gives -1.
    return descriptor >= 0 && *end == '\0' ? int(descriptor) : -1;
}
