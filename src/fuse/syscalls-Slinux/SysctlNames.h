// The names of the old binary sysctl interface that the translator passes on, with the type of
// each value (which decides how it is converted between the subject's and the host's form).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSCTLNAMES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSCTLNAMES_H

#include <stddef.h>
#include <stdint.h>

enum SysctlValueType : int32_t {
    SYSCTL_TEXT = 0,        // bytes copied
    SYSCTL_U16 = 1,         // byte-swapped
    SYSCTL_INT = 2,         // byte-swapped
    SYSCTL_LONG = 3,        // 4 bytes in the subject, 8 on the host
    SYSCTL_U64 = 4,         // byte-swapped
    SYSCTL_U64_OUT = 5,     // host to subject only, stored unchanged
    SYSCTL_DIRECTORY = 6,   // the next component is looked up in the child table
};

// Rewrites a value the host returned; answers its new length.
typedef size_t (*SysctlValueFilter)(char* text, size_t length);

struct SysctlNameEntry {
    uint32_t name;                  // 0 ends a table
    int32_t type;
    const SysctlNameEntry* children;
    SysctlValueFilter filter;
};

extern const SysctlNameEntry sysctlNameTable[];

// The type of the entry that the components name (a value entry ignores the components after
// it), its filter in *filter (null for none); -1 when nothing matches or the name ends at a
// directory.
int32_t sysctlLookup(const SysctlNameEntry* table, const int32_t* name, int32_t length,
                     SysctlValueFilter* filter);

// Trims a kernel release to its numeric part: in the first line, from the character before the
// first that is no digit, '-' or '.' to the line's end ("2.6.16-1-ppc64" gives "2.6.16-1"); a
// line made only of such characters stays whole. What follows the first line feed is kept.
size_t stripOsReleaseSuffix(char* text, size_t length);

#endif
