/*
 * Resolves a numeric sysctl path to the type of its value by walking nested tables, one component
 * per level. A row holds either a value type, with an optional filter for the returned text, or a
 * child table; a row with name 0 ends each table. The lookup hands the filter back to its caller,
 * which applies it after the host has answered. The one filter in use shortens the kernel release
 * in place.
 */
#include "fuse/syscalls-Slinux/SysctlNames.h"

#include "fuse/common/ReleaseText.h"

#include <string.h>

namespace {

// The type must match the kernel's own width for the value: shmmax and shmall are longs and change
// size between host and subject, while the SYSCTL_INT rows stay at 4 bytes per element.
const SysctlNameEntry kKernel[] = {
    {1, SYSCTL_TEXT, nullptr, nullptr},                   // ostype
    {2, SYSCTL_TEXT, nullptr, &stripOsReleaseSuffix},     // osrelease
    {4, SYSCTL_TEXT, nullptr, nullptr},                   // version
    {7, SYSCTL_TEXT, nullptr, nullptr},                   // nodename
    {8, SYSCTL_TEXT, nullptr, nullptr},                   // domainname
    {15, SYSCTL_INT, nullptr, nullptr},                   // panic
    {23, SYSCTL_INT, nullptr, nullptr},                   // printk
    {34, SYSCTL_LONG, nullptr, nullptr},                  // shmmax
    {35, SYSCTL_INT, nullptr, nullptr},                   // msgmax
    {36, SYSCTL_INT, nullptr, nullptr},                   // msgmnb
    {41, SYSCTL_LONG, nullptr, nullptr},                  // shmall
    {42, SYSCTL_INT, nullptr, nullptr},                   // msgmni
    {43, SYSCTL_INT, nullptr, nullptr},                   // sem
    {45, SYSCTL_INT, nullptr, nullptr},                   // shmmni
    {49, SYSCTL_TEXT, nullptr, nullptr},                  // hotplug
    {53, SYSCTL_INT, nullptr, nullptr},                   // tainted
    {55, SYSCTL_INT, nullptr, nullptr},                   // pid_max
    {63, SYSCTL_INT, nullptr, nullptr},                   // ngroups_max
    {0, 0, nullptr, nullptr},
};

// Holds just the end row, so a path below a directory that uses it finds nothing and yields -1.
const SysctlNameEntry kEmpty[] = {
    {0, 0, nullptr, nullptr},
};

const SysctlNameEntry kFileSystems[] = {
    {1, SYSCTL_INT, nullptr, nullptr},  // inode-nr
    {2, SYSCTL_INT, nullptr, nullptr},  // inode-state
    {6, SYSCTL_INT, nullptr, nullptr},  // file-nr
    {7, SYSCTL_INT, nullptr, nullptr},  // file-max
    {0, 0, nullptr, nullptr},
};

// cdrom, hwmon, parport, raid, mac_hid, scsi: answered as text, not walked into.
const SysctlNameEntry kDevices[] = {
    {1, SYSCTL_TEXT, nullptr, nullptr}, {2, SYSCTL_TEXT, nullptr, nullptr},
    {3, SYSCTL_TEXT, nullptr, nullptr}, {4, SYSCTL_TEXT, nullptr, nullptr},
    {5, SYSCTL_TEXT, nullptr, nullptr}, {6, SYSCTL_TEXT, nullptr, nullptr},
    {0, 0, nullptr, nullptr},
};

} // namespace

// Each row is a directory, so a path of one component never names a value.
const SysctlNameEntry sysctlNameTable[] = {
    {1, SYSCTL_DIRECTORY, kKernel, nullptr},
    {2, SYSCTL_DIRECTORY, kEmpty, nullptr},        // vm
    {3, SYSCTL_DIRECTORY, kEmpty, nullptr},        // net
    {4, SYSCTL_DIRECTORY, kEmpty, nullptr},        // proc
    {5, SYSCTL_DIRECTORY, kFileSystems, nullptr},
    {6, SYSCTL_DIRECTORY, kEmpty, nullptr},        // debug
    {7, SYSCTL_DIRECTORY, kDevices, nullptr},
    {0, 0, nullptr, nullptr},
};

// For {1, 2} the first call finds the row of kKernel and recurses with {2}, which gives
// SYSCTL_TEXT and stripOsReleaseSuffix; {1} alone gives -1. The tables bound the recursion, not
// `length`.
int32_t sysctlLookup(const SysctlNameEntry* table, const int32_t* name, int32_t length,
                     SysctlValueFilter* filter)
{
    if (length <= 0)
        return -1;
    // The "nothing found" mark has to be negative because SYSCTL_TEXT is 0.
    int32_t found = -1;
    for (const SysctlNameEntry* entry = table; entry->name != 0; ++entry) {
        // A component of 0 matches nothing, as 0 ends the table; a negative one becomes a large
        // unsigned number that no row has.
        if (entry->name != uint32_t(name[0]))
            continue;
        // `filter` is written only when a value row matches, so the caller sets it to null
        // beforehand.
        if (entry->type != SYSCTL_DIRECTORY) {
            *filter = entry->filter;
            found = entry->type;
        } else if (length > 1) {
            found = sysctlLookup(entry->children, name + 1, length - 1, filter);
        }
    }
    return found;
}

// With "2.6.16-1-ppc64" and a line feed, length is 15, lineEnd 14 and kept 8: the line feed moves
// to index 8, 9 is returned and bytes 9 to 14 are zeroed.
size_t stripOsReleaseSuffix(char* text, size_t length)
{
    const char* lineFeed = static_cast<const char*>(memchr(text, '\n', length));
    const size_t lineEnd = lineFeed != nullptr ? size_t(lineFeed - text) : length;
    const size_t kept = keptReleaseLength(text, lineEnd);
    if (kept == lineEnd)
        return length;
    // The tail may be longer than the gap it closes, so the ranges can overlap and memcpy would
    // not do.
    memmove(text + kept, text + lineEnd, length - lineEnd);
    const size_t trimmed = length - (lineEnd - kept);
    // Linux__sysctl still copies by the length from before the filter, so these bytes can reach
    // the subject.
    memset(text + trimmed, 0, length - trimmed);  // no stale tail behind the new end
    return trimmed;
}
