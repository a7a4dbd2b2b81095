// The signalfd_siginfo record: 128 bytes, the same fields on every architecture, in the
// kernel's byte order (big-endian on the host, little-endian for the subject).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SIGNALFDRECORD_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SIGNALFDRECORD_H

#include <stddef.h>
#include <stdint.h>

struct SignalfdRecord {
    uint32_t signo;
    int32_t error;
    int32_t code;
    uint32_t pid;
    uint32_t uid;
    int32_t fd;
    uint32_t tid;
    uint32_t band;
    uint32_t overrun;
    uint32_t trapno;
    int32_t status;
    int32_t value;
    uint64_t pointer;
    uint64_t utime;
    uint64_t stime;
    uint64_t address;
    uint16_t addressLsb;
    uint16_t pad2;
    int32_t syscall;
    uint64_t callAddress;
    uint32_t arch;
    uint8_t pad[28];
};
static_assert(sizeof(SignalfdRecord) == 128, "signalfd_siginfo is 128 bytes");
static_assert(offsetof(SignalfdRecord, value) == 44 && offsetof(SignalfdRecord, pointer) == 48,
              "ssi_int and ssi_ptr");
static_assert(offsetof(SignalfdRecord, address) == 72 && offsetof(SignalfdRecord, addressLsb) == 80,
              "ssi_addr and ssi_addr_lsb");
static_assert(offsetof(SignalfdRecord, syscall) == 84 && offsetof(SignalfdRecord, callAddress) == 88 &&
                  offsetof(SignalfdRecord, arch) == 96,
              "ssi_syscall, ssi_call_addr and ssi_arch");

// The subject's record (little-endian, at `subject`) for the host's record (at `host`).
void signalfdRecordToSubject(const unsigned char* host, unsigned char* subject);

#endif
