// Sorting /proc paths: the path table, the hidden names and the process component.
#include "fuse/proc-Slinux/ProcEmulation.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The index is what the generators, listings and descriptor operations agree on.
const char* const procPaths[PROC_PATH_COUNT] = {
    "/proc", "/proc/buddyinfo", "/proc/cmdline", "/proc/cpuinfo", "/proc/crypto",
    "/proc/devices", "/proc/diskstats", "/proc/dma", "/proc/execdomains", "/proc/fb",
    "/proc/filesystems", "/proc/interrupts", "/proc/kmsg", "/proc/loadavg", "/proc/locks",
    "/proc/mdstat", "/proc/meminfo", "/proc/misc", "/proc/modules", "/proc/mounts",
    "/proc/partitions", "/proc/slabinfo", "/proc/stat", "/proc/swaps", "/proc/uptime",
    "/proc/version", "/proc/vmstat", "/proc/fs", "/proc/ide", "/proc/net/dev_snmp6",
    "/proc/net/rpc", "/proc/net", "/proc/net/anycast6", "/proc/net/arp",
    "/proc/net/dev_mcast", "/proc/net/dev", "/proc/net/if_inet6", "/proc/net/igmp6",
    "/proc/net/igmp", "/proc/net/ip6_flowlabel", "/proc/net/ip_mr_cache", "/proc/net/ip_mr_vif",
    "/proc/net/ipv6_route", "/proc/net/mcfilter6", "/proc/net/mcfilter", "/proc/net/netfilter",
    "/proc/net/netlink", "/proc/net/netstat", "/proc/net/packet", "/proc/net/psched",
    "/proc/net/raw6", "/proc/net/raw", "/proc/net/route", "/proc/net/rt6_stats",
    "/proc/net/rt_acct", "/proc/net/rt_cache_stat", "/proc/net/rt_cache", "/proc/net/snmp6",
    "/proc/net/snmp", "/proc/net/sockstat6", "/proc/net/sockstat", "/proc/net/softnet_stat",
    "/proc/net/tcp6", "/proc/net/tcp", "/proc/net/tr_rif", "/proc/net/udp6", "/proc/net/udp",
    "/proc/net/unix", "/proc/scsi", "/proc/self", "/proc/self/attr/current",
    "/proc/self/attr/exec", "/proc/self/attr/fscreate", "/proc/self/attr/prev",
    "/proc/self/attr", "/proc/self/auxv", "/proc/self/cmdline", "/proc/self/cwd",
    "/proc/self/environ", "/proc/self/exe", "/proc/self/fd", "/proc/self/mapped_base",
    "/proc/self/maps", "/proc/self/mounts", "/proc/self/root", "/proc/self/status",
    "/proc/self/statm", "/proc/self/stat", "/proc/self/task", "/proc/self/wchan",
    "/proc/self/task/tid", "/proc/sys", "/proc/sys/kernel/osrelease", "/proc/sysvipc",
    "/proc/tty",
};

// The three stretches searched by name; a longer name stands before a shorter one it begins
// with, so the first prefix match is the right one.
struct Stretch {
    // `first` and `last` are indexes into procPaths, both inclusive.
    int first;
    int last;
    size_t prefixLength;  // of "/proc/", "/proc/net/" or "/proc/self/"
};
// Entries 1 to 26 run from buddyinfo to vmstat. Adding or removing a table line shifts these
// bounds, so the numbers of all the stretches must be checked with it.
constexpr Stretch kTopLevel = {1, 26, 6};
constexpr Stretch kNetwork = {32, 66, 10};
constexpr int kProcessFirst = 70;
// Entries 70 to 89 run from attr/current to wchan. The task/tid entry at 90 stays outside, because
// classifyProcessEntry recognises a numeric tid itself.
constexpr Stretch kProcess = {kProcessFirst, 89, 11};

// A process entry's name must be a whole component: "fdinfo" is the host's, not "fd".
int searchStretch(const Stretch& stretch, const char* text, const char** after)
{
    // The other stretches match by bare prefix and depend on the table order: "tcp6" has to meet
    // entry 62 before "tcp" at 63. `after` is written only on a match, so callers must test for
    // PROC_HOST before using it.
    const bool whole = stretch.first == kProcessFirst;
    for (int index = stretch.first; index <= stretch.last; ++index) {
        const char* name = procPaths[index] + stretch.prefixLength;
        size_t length = strlen(name);
        if (strncmp(text, name, length) == 0 &&
            (!whole || text[length] == '\0' || text[length] == '/')) {
            *after = text + length;
            return index;
        }
    }
    return PROC_HOST;
}

// These are compared with the whole remainder of the path, whereas the prefixes below also cover
// what lies under them: "bus" hides bus/usb as well.
const char* const hiddenNames[] = {"apm", "config.gz", "cpufreq", "iomem", "ioports",
                                   "mm", "mtrr", "pci", "sysrq-trigger"};
const char* const hiddenPrefixes[] = {"acpi", "asound", "bus", "device-tree", "dri",
                                      "driver", "irq", "ppc64", "rtas"};

// True for empty text too, which lets a path with trailing slashes classify like the bare one.
bool onlySlashes(const char* text)
{
    while (*text == '/')
        ++text;
    return *text == '\0';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `rest` may be null when only the index is wanted. The pointer stored leads into the caller's own
// path, so it lives no longer than that string.
int finish(int index, const char* restPosition, char** rest)
{
    if (rest)
        *rest = const_cast<char*>(restPosition);
    return index;
}

// A process's entries that describe the host process's own address space, the translator's
// included, not the program's: map_files (links naming host files), smaps, smaps_rollup,
// pagemap and numa_maps. Hidden as on a kernel built without them (ENOENT).
const char* const hiddenProcessEntries[] = {"map_files", "smaps", "smaps_rollup", "pagemap",
                                            "numa_maps"};

// Matches a whole component, so "smaps" does not cover "smaps_rollup" and both need an entry.
// Anything below a hidden directory, such as map_files/<range>, is hidden with it.
bool isHiddenProcessEntry(const char* name)
{
    for (const char* hidden : hiddenProcessEntries) {
        size_t length = strlen(hidden);
        if (strncmp(name, hidden, length) == 0 && (name[length] == '\0' || name[length] == '/'))
            return true;
    }
    return false;
}

// A process directory whose component ends at `end`: its own entries, the task/<tid> level
// below it (the same entries again) and the hidden entries above.
int classifyProcessEntry(const char* path, const char* end, char** rest)
{
    // Every process directory gets PROC_SELF, whatever its pid; whose process it is has to be
    // settled by the caller.
    if (onlySlashes(end))
        return finish(PROC_SELF, end, rest);
    // `end` is not at the terminator here, since onlySlashes would have returned above, so
    // stepping one further stays inside the string.
    const char* name = end + 1;
    // Has to come before the search: the table knows none of these names, so they would come out
    // as PROC_HOST.
    if (isHiddenProcessEntry(name))
        return finish(PROC_HIDDEN, path, rest);
    const char* after;
    int index = searchStretch(kProcess, name, &after);
    if (index == PROC_HOST)
        return finish(PROC_HOST, path, rest);
    if (index != PROC_SELF_TASK)
        return finish(index, after, rest);
    if (onlySlashes(after))
        return finish(PROC_SELF_TASK, after, rest);
    // The name "task" matched as a whole component, so a slash follows it. For
    // /proc/42/task/43/fd/5, `tid` ends up at "43" and `tidEnd` at "/fd/5".
    const char* tid = after;
    while (*tid == '/')
        ++tid;
    const char* tidEnd = tid;
    while (isDigit(*tidEnd))
        ++tidEnd;
    if (onlySlashes(tidEnd))
        return finish(PROC_SELF_TASK_TID, tidEnd, rest);
    const char* below = tidEnd + 1;
    if (isHiddenProcessEntry(below))
        return finish(PROC_HIDDEN, path, rest);
    index = searchStretch(kProcess, below, &after);
    // Here `rest` is what follows the tid, unlike the PROC_HOST result above, which hands back the
    // whole path.
    if (index == PROC_HOST)
        return finish(PROC_HOST, tidEnd, rest);
    // A task directory has no second task level of its own, so this one is not classified as
    // PROC_SELF_TASK again.
    if (index == PROC_SELF_TASK)
        return finish(PROC_HOST, after, rest);
    // /proc/42/task/43/fd/5 gives PROC_SELF_FD with "/5" left over, the same result as
    // /proc/42/fd/5.
    return finish(index, after, rest);
}

} // namespace

// Null for an index outside the table. Process entries come back in their "/proc/self/..."
// spelling, whichever pid was classified.
const char* ProcEmulation::tablePath(int index)
{
    return index >= 0 && index < PROC_PATH_COUNT ? procPaths[index] : nullptr;
}

// Looks only at names directly below /proc. The hidden entries of a process directory, such as
// /proc/42/smaps, are found by classifyPath and not here.
bool ProcEmulation::isHiddenEntry(const char* path)
{
    if (strncmp(path, "/proc/", 6) != 0)
        return false;
    const char* name = path + 6;
    for (const char* hidden : hiddenNames) {
        if (strcmp(name, hidden) == 0)
            return true;
    }
    for (const char* prefix : hiddenPrefixes) {
        if (strncmp(name, prefix, strlen(prefix)) == 0)
            return true;
    }
    return false;
}

// Reads from path + 6 without checking what stands before it, so the caller must pass a path that
// begins with "/proc/". "/proc/1234/maps" gives length 4 and pid 1234. Either output may be null,
// and neither is touched when the result is false.
bool ProcEmulation::parsePidComponent(const char* path, uint32_t* componentLength, pid_t* pid)
{
    if (isDigit(path[6])) {
        uint32_t length = 0;
        while (isDigit(path[6 + length]))
            ++length;
        if (componentLength)
            *componentLength = length;
        if (pid)
            *pid = pid_t(strtol(path + 6, nullptr, 10));
        return true;
    }
    if (strncmp(path + 6, "self", 4) == 0) {
        if (componentLength)
            *componentLength = 4;
        if (pid)
            *pid = getpid();
        return true;
    }
    return false;
}

// Accepts mem directly below a pid, self or thread-self, and below <pid>/task/<tid>, where `pid`
// remains the process's and not the thread's. `pid` is written as soon as the process component
// parses, so it can change even when the result is false.
bool ProcEmulation::parseMemPath(const char* path, pid_t* pid)
{
    const char* rest;
    if (strncmp(path + 6, "thread-self/", 12) == 0) {
        *pid = getpid();
        // 17 is the 6 of "/proc/" plus the 11 of "thread-self", which leaves the slash in place
        // for the comparison with "/mem".
        rest = path + 17;
    } else {
        uint32_t length = 0;
        if (!parsePidComponent(path, &length, pid))
            return false;
        rest = path + 6 + length;
        if (strncmp(rest, "/task/", 6) == 0 && isDigit(rest[6])) {
            rest += 6;
            while (isDigit(*rest))
                ++rest;
        }
    }
    return strcmp(rest, "/mem") == 0;
}

// On a table match `rest` is what follows the matched name; for hidden paths and for host paths
// outside process directories it is the whole path. The order of the tests matters, because the
// later ones match by prefix.
int ProcEmulation::classifyPath(const char* path, char** rest)
{
    const char* position = path + 5;
    while (*position == '/')
        ++position;
    // Leaves `rest` unwritten, so callers should initialise it.
    if (*position == '\0')
        return PROC_ROOT;
    if (isHiddenEntry(path))
        return finish(PROC_HIDDEN, path, rest);
    const char* name = path + 6;
    if (isDigit(*name)) {
        const char* end = name;
        while (isDigit(*end))
            ++end;
        return classifyProcessEntry(path, end, rest);
    }
    if (strncmp(name, "self", 4) == 0)
        return classifyProcessEntry(path, name + 4, rest);
    // The calling thread's own directory: the same entries as self/task/<tid>; its links are
    // served by the descriptor operations like those of "self".
    if (strncmp(name, "thread-self", 11) == 0)
        return classifyProcessEntry(path, name + 11, rest);
    if (strncmp(name, "net", 3) == 0) {
        const char* below = name + 3;
        // These must be taken out before the search, which matches by prefix: "dev_snmp6" would
        // otherwise be found as "dev" with "_snmp6" left over.
        static const char* const hostTables[] = {"/dev_snmp6", "/netfilter", "/rtc", "/stat"};
        for (const char* table : hostTables) {
            if (strncmp(below, table, strlen(table)) == 0)
                return finish(PROC_HOST, path, rest);
        }
        if (onlySlashes(below))
            return finish(PROC_NET, below, rest);
        const char* after;
        int index = searchStretch(kNetwork, below + 1, &after);
        return index == PROC_HOST ? finish(PROC_HOST, path, rest) : finish(index, after, rest);
    }
    if (strncmp(name, "sys", 3) == 0) {
        // Only the exact osrelease path has an index of its own. Everything else that begins with
        // "sys", sysvipc included, goes to the host.
        return finish(strcmp(name + 3, "/kernel/osrelease") == 0 ? PROC_SYS_OSRELEASE
                                                                  : PROC_HOST,
                      path, rest);
    }
    const char* after;
    // The stretch ends at vmstat, so fs, ide, scsi and tty come out as PROC_HOST although the
    // table lists them.
    int index = searchStretch(kTopLevel, name, &after);
    return index == PROC_HOST ? finish(PROC_HOST, path, rest) : finish(index, after, rest);
}
