// The terminal attribute records of the 64-bit PowerPC kernel and their conversions from and to
// the i386 layouts (other flag bits, other control-character positions, no speed fields).
// Callers validate the whole subject record first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_TERMINALRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_TERMINALRECORDS_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stddef.h>
#include <stdint.h>

struct HostTermios {
    uint32_t c_iflag;
    uint32_t c_oflag;
    uint32_t c_cflag;
    uint32_t c_lflag;
    uint8_t c_cc[19];
    uint8_t c_line;
    uint32_t c_ispeed;
    uint32_t c_ospeed;
};
static_assert(sizeof(HostTermios) == 44, "the PowerPC kernel's struct termios");
static_assert(offsetof(HostTermios, c_line) == 35, "c_line follows the control characters");
static_assert(offsetof(HostTermios, c_ispeed) == 36, "c_ispeed");

struct HostTermio {
    uint16_t c_iflag;
    uint16_t c_oflag;
    uint16_t c_cflag;
    uint16_t c_lflag;
    uint8_t c_line;
    uint8_t c_cc[10];
    uint8_t padding;
};
static_assert(sizeof(HostTermio) == 20, "the PowerPC kernel's struct termio");
static_assert(offsetof(HostTermio, c_cc) == 9, "c_cc");

struct HostSerialInfo {
    int32_t type;
    int32_t line;
    uint32_t port;
    int32_t irq;
    int32_t flags;
    int32_t xmit_fifo_size;
    int32_t custom_divisor;
    int32_t baud_base;
    uint16_t close_delay;
    uint8_t io_type;
    uint8_t reserved_char;
    int32_t hub6;
    uint16_t closing_wait;
    uint16_t closing_wait2;
    uint32_t padding;
    uint64_t iomem_base;
    uint16_t iomem_reg_shift;
    uint16_t padding2;
    uint32_t port_high;
    uint64_t iomap_base;
};
static_assert(sizeof(HostSerialInfo) == 72, "the PowerPC kernel's struct serial_struct");
static_assert(offsetof(HostSerialInfo, iomem_base) == 48, "iomem_base");
static_assert(offsetof(HostSerialInfo, port_high) == 60, "port_high");
static_assert(offsetof(HostSerialInfo, iomap_base) == 64, "iomap_base");

struct TerminalRecordSizes {
    static constexpr uint32_t kTermios = 36;
    static constexpr uint32_t kTermio = 18;
    static constexpr uint32_t kWinsize = 8;
    static constexpr uint32_t kSerial = 60;
};

// The four flag words, by field.
enum TerminalFlagField { kInputFlags, kOutputFlags, kControlFlags, kLocalFlags };
uint32_t hostTerminalFlags(TerminalFlagField field, uint32_t subjectFlags);
uint32_t subjectTerminalFlags(TerminalFlagField field, uint32_t hostFlags);

void convertSubjectTermios(HostTermios* host, SubjectAddress subject);
void storeHostTermios(SubjectAddress subject, const HostTermios* host);
// Host control characters that the subject's termio has no place for are left as they are.
void convertSubjectTermio(HostTermio* host, SubjectAddress subject);
void storeHostTermio(SubjectAddress subject, const HostTermio* host);
// Every subject field from the host field of the same name; iomap_base is not written.
void storeHostSerialInfo(SubjectAddress subject, const HostSerialInfo* host);

#endif
