// What the information calls change in the host's answers before an x86 program sees them: the
// release without the host's suffix, and memory figures that fit 32-bit fields.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSTEMINFORMATIONRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSTEMINFORMATIONRECORDS_H

#include <stdint.h>

struct sysinfo;

class SystemInformationRecords {
public:
    // Ends the release at the first character that is not a digit, '.' or '-' and drops the
    // '-' and '.' left at its end ("2.6.16.21-0.8-ppc64" gives "2.6.16.21-0.8", "6.5.0+"
    // gives "6.5.0"). A release that starts with another character stays whole.
    static void cutRelease(char* release, uint32_t capacity);

    // The x86 sysinfo fields in host order.
    struct X86Sysinfo {
        int32_t uptime;
        uint32_t loads[3];
        uint32_t totalram, freeram, sharedram, bufferram, totalswap, freeswap;
        uint16_t procs;
        uint32_t totalhigh, freehigh;
        uint32_t memUnit;
    };
    // The eight memory figures shifted right by the bits their largest upper half needs, and
    // mem_unit shifted left by as many: sizes stay right when multiplied by mem_unit.
    static X86Sysinfo narrowSysinfo(const struct sysinfo& host);
};

#endif
