// fdinfo entries of the translator's own descriptors, kept from the program.
#include "fuse/syscalls-Slinux/TranslatorDescriptorInfo.h"

#include "utility/PrivateDescriptors.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kLinkSize = 256;

// Skips a run of digits: its end, or null when there is none or it overflows.
const char* digits(const char* text, uint64_t* value)
{
    const char* end = text;
    *value = 0;
    while (*end >= '0' && *end <= '9') {
        *value = *value * 10 + uint64_t(*end - '0');
        if (*value > 0xffffffffu)
            return nullptr;
        ++end;
    }
    return end == text ? nullptr : end;
}

const char* skipWord(const char* text, const char* word)
{
    const size_t length = strlen(word);
    return strncmp(text, word, length) == 0 ? text + length : nullptr;
}

// A thread of this process: the own pid, or a thread id the kernel finds in it.
bool isOwnThread(uint64_t id)
{
    const pid_t own = getpid();
    if (id == uint64_t(own))
        return true;
    return id != 0 && syscall(SYS_tgkill, own, pid_t(id), 0) == 0;
}

// The part after "/proc/<process>[/task/<tid>]/fdinfo" of an fdinfo path of this process
// (empty for the directory itself), or null for any other path.
const char* ownFdinfoRest(const char* path)
{
    const char* at = skipWord(path, "/proc/");
    if (at == nullptr)
        return nullptr;
    uint64_t id = 0;
    bool own = false;
    if (const char* threadSelf = skipWord(at, "thread-self")) {
        at = threadSelf;
        own = true;
    } else if (const char* self = skipWord(at, "self")) {
        at = self;
        own = true;
    } else if (const char* number = digits(at, &id)) {
        at = number;
        own = isOwnThread(id);
    }
    if (!own || (*at != '/' && *at != '\0'))
        return nullptr;
    if (const char* task = skipWord(at, "/task/")) {
        const char* number = digits(task, &id);
        if (number == nullptr || !isOwnThread(id))
            return nullptr;
        at = number;
    }
    at = skipWord(at, "/fdinfo");
    if (at == nullptr || (*at != '/' && *at != '\0'))
        return nullptr;
    return at;
}

bool endsInFdinfo(const char* path)
{
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/')
        --end;
    static const char kName[] = "/fdinfo";
    const size_t length = sizeof kName - 1;
    return end >= length && strncmp(path + end - length, kName, length) == 0;
}

} // namespace

bool isTranslatorDescriptorName(const char* name)
{
    const uint32_t floor = privateDescriptors::floor();
    uint64_t number = 0;
    const char* end = digits(name, &number);
    return floor != 0 && end != nullptr && (*end == '\0' || *end == '/') && number >= floor;
}

bool namesTranslatorDescriptorInfo(const char* procPath)
{
    const char* rest = ownFdinfoRest(procPath);
    if (rest == nullptr)
        return false;
    while (*rest == '/')
        ++rest;
    return isTranslatorDescriptorName(rest);
}

bool listsTranslatorDescriptorInfo(int fd, const char* recordedPath)
{
    if (recordedPath == nullptr || !endsInFdinfo(recordedPath))
        return false;
    char link[64];
    char target[kLinkSize];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char* rest = ownFdinfoRest(target);
    return rest != nullptr && *rest == '\0';
}

uint32_t dropTranslatorDescriptorRecords(uint8_t* records, uint32_t total, bool wide)
{
    // The record length lies at 16 in both layouts; the name at 19 (getdents64) or 18.
    const uint32_t nameOffset = wide ? 19 : 18;
    uint32_t kept = 0;
    for (uint32_t offset = 0; offset + nameOffset < total;) {
        uint16_t length;
        memcpy(&length, records + offset + 16, sizeof length);
        if (length <= nameOffset || offset + length > total)
            break;
        const char* name = reinterpret_cast<const char*>(records + offset + nameOffset);
        if (!isTranslatorDescriptorName(name)) {
            memmove(records + kept, records + offset, length);
            kept += length;
        }
        offset += length;
    }
    return kept;
}
