// The system-wide synthesised files: processor, release, mounts and network tables.
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SystemFileTexts.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/TextFileBuffer.h"
#include "fuse/syscalls-Slinux/SysctlNames.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// Only the pointer is kept, so a string given to setHostProcRoot must stay valid as long as files
// are read.
const char* procRoot = "/proc";
// Set by filterMountsLine when it removed the cursor's line.
thread_local bool lastLineDeleted = false;

// Room set aside for one processor's block when getCpuinfoData sizes its buffer.
constexpr size_t kProcessorBlockBytes = 396;

// On success text->data is the caller's to delete[]; on failure *error holds the errno. The
// descriptor is closed either way.
bool readHost(const char* name, TextFileBuffer* text, uint32_t* error)
{
    char path[BaseFuse::kPathBufferSize];
    if (!ProcEmulation::hostProcFile(path, sizeof path, name)) {
        *error = ENAMETOOLONG;
        return false;
    }
    text->fd = open(path, O_RDONLY);
    if (text->fd < 0) {
        *error = uint32_t(errno);
        return false;
    }
    bool read = text->readWholeFile(error);
    close(text->fd);
    // The number may be reused after the close, so the buffer must not keep it.
    text->fd = -1;
    return read;
}

// Release files the subject cannot do without: failing to read them ends the process.
void readReleaseFile(const char* name, TextFileBuffer* text)
{
    char path[BaseFuse::kPathBufferSize];
    ProcEmulation::hostProcFile(path, sizeof path, name);
    text->fd = open(path, O_RDONLY);
    if (text->fd < 0)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Cannot open target %s (%d)", path, errno);
    uint32_t error = 0;
    if (!text->readWholeFile(&error))
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Could not read target %s (%d)", path, int(error));
    close(text->fd);
    text->fd = -1;
}

// Whether the host kernel prints network addresses in big-endian order: a socket bound to
// 127.0.0.1 shows as 7F000001 then. Asked once; a host x86 kernel under an emulator prints
// them as an x86 kernel does already.
bool hostPrintsBigEndian()
{
    static int answer = -1;
    if (answer != -1)
        return answer == 1;
    // Set before the probe, so a socket or bind that fails counts as "no" and is not tried again.
    answer = 0;
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the host picks a free one and the bind does not collide. The
    // socket stays open until the table has been read, as its row is there only that long.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        TextFileBuffer text;
        uint32_t error = 0;
        if (readHost("/net/udp", &text, &error)) {
            answer = strstr(text.data, ":7F000001") ? 1 : 0;
            delete[] text.data;
        }
    }
    close(probe);
    return answer == 1;
}

// `length` has two uses: readHost stores the errno there when null is returned, otherwise it gets
// the size of the block, which the caller must delete[].
char* networkTable(const char* name, NetworkTable table, uint32_t* length)
{
    TextFileBuffer text;
    if (!readHost(name, &text, length))
        return nullptr;
    // The digits are turned round in place, so the length stays as it was read.
    if (hostPrintsBigEndian())
        reverseNetworkFields(text.data, size_t(text.length), table);
    *length = uint32_t(text.length);
    return text.data;
}

// Removes the world root from the field at `field` (ending at `end`) and tells whether the
// path names something inside the world; false for a path that is not there.
bool fieldInWorld(TextFileBuffer* text, char** field, char** end)
{
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    // The line is cut at the field's end so that the string functions see this field alone. The
    // character has to be put back before the text is edited and before returning, or the rest of
    // the line would be lost.
    char saved = **end;
    **end = '\0';
    // The match must end at a slash or at the field's end: a root "/world" fits "/world/etc" but
    // not "/worldly/etc".
    if (rootLength > 0 && strncmp(*field, root, rootLength) == 0 &&
        ((*field)[rootLength] == '/' || (*field)[rootLength] == '\0')) {
        **end = saved;
        // With the root "/world", "/world/etc" becomes "/etc": the text behind moves 6 characters
        // left, so `field` still points at the start and only `end` has to follow.
        text->removeSpan(*field, *field + rootLength);
        *end -= rootLength;
        saved = **end;
        **end = '\0';
    }
    char jailed[BaseFuse::kPathBufferSize];
    struct stat st;
    // The path is looked up as the subject would see it, and stat then tells whether the resulting
    // host file exists.
    bool found = BaseFuse::canonicalisePath(*field, jailed, sizeof jailed,
                                            BaseFuse::RESOLVE_ALL_BUT_LAST) == 0 &&
                 stat(jailed, &st) == 0;
    // Mounts below /proc may have no file to find and are kept all the same, unless the entry is
    // hidden. This has to run while the field is still cut off.
    bool procKept = !found && strncmp(*field, "/proc/", 6) == 0 &&
                    !ProcEmulation::isHiddenEntry(*field);
    **end = saved;
    return found || procKept;
}

// Stops at the terminating zero too, so a last line without a line feed is not overrun.
char* fieldEnd(char* from)
{
    while (*from && *from != ' ' && *from != '\t' && *from != '\n')
        ++from;
    return from;
}

} // namespace

void ProcEmulation::setHostProcRoot(const char* root) { procRoot = root; }
const char* ProcEmulation::hostProcRoot() { return procRoot; }

bool ProcEmulation::hostProcFile(char* out, size_t size, const char* name)
{
    size_t rootLength = strlen(procRoot);
    size_t nameLength = strlen(name);
    // The 1 is for the terminating zero: "/proc" and "/net/tcp" need 5 + 8 + 1 = 14 bytes. `name`
    // brings its own leading slash, as none is put between the two.
    if (rootLength + nameLength + 1 > size)
        return false;
    memcpy(out, procRoot, rootLength);
    memcpy(out + rootLength, name, nameLength + 1);
    return true;
}

float ProcEmulation::getHostClockMHz()
{
    TextFileBuffer text;
    uint32_t error = 0;
    // An unreadable cpuinfo gives a clock of 0 and not an error, so getCpuinfoData still has a
    // number to print.
    if (!readHost("/cpuinfo", &text, &error))
        return 0.0f;
    float clock = parseClockMHz(text.data);
    delete[] text.data;
    return clock;
}

char* ProcEmulation::getCpuinfoData(uint32_t* length)
{
    int count = 0;
    if (theFuse) {
        // 0 means not asked yet; the number is then kept in theFuse, so later reads show the same
        // count.
        if (theFuse->hostProcessorCount == 0)
            theFuse->hostProcessorCount = uint32_t(get_nprocs_conf());
        count = int(theFuse->hostProcessorCount);
    } else {
        count = get_nprocs_conf();
    }
    // One block for each processor and the terminating zero: 4 processors take 4 * 396 + 1 = 1585
    // bytes.
    size_t size = size_t(count) * kProcessorBlockBytes + 1;
    char* out = new char[size];
    *length = uint32_t(formatCpuinfo(out, size, count, getHostClockMHz()));
    return out;
}

char* ProcEmulation::getVersionData(uint32_t* length)
{
    TextFileBuffer text;
    readReleaseFile("/version", &text);
    *length = uint32_t(cutVersionRelease(text.data, size_t(text.length)));
    return text.data;
}

char* ProcEmulation::getOsreleaseData(uint32_t* length)
{
    TextFileBuffer text;
    readReleaseFile("/sys/kernel/osrelease", &text);
    *length = uint32_t(stripOsReleaseSuffix(text.data, size_t(text.length)));
    return text.data;
}

// Handles the line at the cursor and leaves the cursor alone. With the root "/world", "/dev/sda1
// /world/home ext4" becomes "/dev/sda1 /home ext4" if both paths exist in the world, and is
// deleted if either does not.
void ProcEmulation::filterMountsLine(TextFileBuffer* text)
{
    char* line = text->data + text->cursor;
    if (*line == '\0' || *line == ' ' || *line == '\t' || *line == '\n')
        return;
    char* device = line;
    char* end = fieldEnd(device);
    // Devices without a leading slash, such as "tmpfs" or "proc", are no paths and are not looked
    // up.
    if (*device == '/' && !fieldInWorld(text, &device, &end)) {
        text->deleteLine();
        lastLineDeleted = true;
        return;
    }
    if (*end != ' ' && *end != '\t')
        return;
    // Taken from `end` only now, because removing the root from the device has moved the rest of
    // the line.
    char* mountPoint = end + 1;
    char* mountEnd = fieldEnd(mountPoint);
    if (!fieldInWorld(text, &mountPoint, &mountEnd)) {
        text->deleteLine();
        lastLineDeleted = true;
    }
}

// Walks the table line by line while lines shrink or vanish, so text.length is read afresh on each
// round. On null, `length` holds the errno.
char* ProcEmulation::getMountsData(uint32_t* length)
{
    TextFileBuffer text;
    if (!readHost("/mounts", &text, length))
        return nullptr;
    text.cursor = 0;
    while (text.cursor < text.length) {
        // Cleared for each line, since filterMountsLine only ever sets it; a stale true would keep
        // the cursor on a line that was kept.
        lastLineDeleted = false;
        filterMountsLine(&text);
        if (lastLineDeleted)
            continue;  // the next line is at the cursor now
        const char* lineFeed = strchr(text.data + text.cursor, '\n');
        // Without a line feed this was the last line, and moving to the length ends the loop.
        text.cursor = lineFeed ? uint64_t(lineFeed - text.data) + 1 : text.length;
    }
    *length = uint32_t(text.length);
    return text.data;
}

// The table kind tells reverseNetworkFields which layout to expect, so it must fit the file; it
// has no effect on a host that prints in x86 order.
char* ProcEmulation::getNetTcpData(uint32_t* length) { return networkTable("/net/tcp", NET_IPV4, length); }
char* ProcEmulation::getNetUdpData(uint32_t* length) { return networkTable("/net/udp", NET_IPV4, length); }
char* ProcEmulation::getNetRawData(uint32_t* length) { return networkTable("/net/raw", NET_IPV4, length); }
char* ProcEmulation::getNetTcp6Data(uint32_t* length) { return networkTable("/net/tcp6", NET_IPV6, length); }
char* ProcEmulation::getNetUdp6Data(uint32_t* length) { return networkTable("/net/udp6", NET_IPV6, length); }
char* ProcEmulation::getNetRaw6Data(uint32_t* length) { return networkTable("/net/raw6", NET_IPV6, length); }
char* ProcEmulation::getNetIgmpData(uint32_t* length) { return networkTable("/net/igmp", NET_IGMP, length); }
char* ProcEmulation::getNetRouteData(uint32_t* length) { return networkTable("/net/route", NET_ROUTE, length); }
