// Terminal records between i386 and 64-bit PowerPC Linux: flags moved bit by bit by name, the
// speed field by value, control characters by index.
#include "fuse/syscalls-Slinux/TerminalRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <termios.h>

namespace {

struct FlagMove {
    uint32_t subject;
    uint32_t host;
};

// Flags that keep their bit are rows with equal columns; a bit with no row is dropped.
const FlagMove kInputMoves[] = {
    {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x10, 0x10}, {0x20, 0x20}, {0x40, 0x40},
    {0x80, 0x80}, {0x100, 0x100},
    {0x200, 0x1000},   // IUCLC
    {0x400, 0x200},    // IXON
    {0x800, 0x800},    // IXANY
    {0x1000, 0x400},   // IXOFF
    {0x2000, 0x2000},  // IMAXBEL
    {0x4000, 0x4000},  // IUTF8
};

const FlagMove kOutputMoves[] = {
    {0x1, 0x1},        // OPOST
    {0x2, 0x4},        // OLCUC
    {0x4, 0x2},        // ONLCR
    {0x8, 0x8}, {0x10, 0x10}, {0x20, 0x20}, {0x40, 0x40}, {0x80, 0x80},
    {0x100, 0x100},    // NL1 (the host's second newline-delay bit has no x86 place)
    {0x200, 0x1000},   // CR1
    {0x400, 0x2000},   // CR2
    {0x800, 0x400},    // TAB1
    {0x1000, 0x800},   // TAB2
    {0x2000, 0x8000},  // BSDLY
    {0x4000, 0x10000}, // VTDLY
    {0x8000, 0x4000},  // FFDLY
};

const FlagMove kControlMoves[] = {
    {0x10, 0x100},     // CS6 bit of CSIZE
    {0x20, 0x200},     // CS7 bit of CSIZE
    {0x40, 0x400},     // CSTOPB
    {0x80, 0x800},     // CREAD
    {0x100, 0x1000},   // PARENB
    {0x200, 0x2000},   // PARODD
    {0x400, 0x4000},   // HUPCL
    {0x800, 0x8000},   // CLOCAL
    {0x40000000, 0x40000000},  // CMSPAR
    {0x80000000, 0x80000000},  // CRTSCTS
};

const FlagMove kLocalMoves[] = {
    {0x1, 0x80},          // ISIG
    {0x2, 0x100},         // ICANON
    {0x4, 0x4000},        // XCASE
    {0x8, 0x8},           // ECHO
    {0x10, 0x2},          // ECHOE
    {0x20, 0x4},          // ECHOK
    {0x40, 0x10},         // ECHONL
    {0x80, 0x80000000},   // NOFLSH
    {0x100, 0x400000},    // TOSTOP
    {0x200, 0x40},        // ECHOCTL
    {0x400, 0x20},        // ECHOPRT
    {0x800, 0x1},         // ECHOKE
    {0x1000, 0x800000},   // FLUSHO
    {0x4000, 0x20000000}, // PENDIN
    {0x8000, 0x400},      // IEXTEN
};

struct MoveTable {
    const FlagMove* rows;
    unsigned count;
};

template <unsigned N>
constexpr MoveTable table(const FlagMove (&rows)[N])
{
    return MoveTable{rows, N};
}

MoveTable movesOf(TerminalFlagField field)
{
    switch (field) {
    case kInputFlags: return table(kInputMoves);
    case kOutputFlags: return table(kOutputMoves);
    case kControlFlags: return table(kControlMoves);
    default: return table(kLocalMoves);
    }
}

// The speed field: x86 CBAUD | CBAUDEX (0x100f), PowerPC CBAUD (0xff). B0 to B38400 keep their
// value; the extended speeds B57600 (0x1001) and up follow one another from 0x10 on the host.
constexpr uint32_t kSubjectSpeedMask = 0x100f;
constexpr uint32_t kHostSpeedMask = 0xff;
constexpr uint32_t kSubjectExtended = 0x1000;
constexpr uint32_t kFirstHostExtended = 0x10;
constexpr uint32_t kLastHostExtended = 0x1e;

uint32_t hostSpeed(uint32_t subject)
{
    if (subject <= 0xf)
        return subject;
    if (subject >= kSubjectExtended + 1 && subject <= (kSubjectExtended | 0xf))
        return subject - kSubjectExtended - 1 + kFirstHostExtended;
    return 0;
}

uint32_t subjectSpeed(uint32_t host)
{
    if (host <= 0xf)
        return host;
    if (host >= kFirstHostExtended && host <= kLastHostExtended)
        return host - kFirstHostExtended + 1 + kSubjectExtended;
    return 0;
}

// Host position of each x86 control character: VTIME, VMIN, VSWTC and the later ones move.
const uint8_t kTermiosCharacters[19] = {0, 1, 2, 3, 4, 7, 5, 9, 13, 14, 12, 6, 11, 16, 10, 15,
                                        8, 17, 18};
const uint8_t kTermioCharacters[8] = {0, 1, 2, 3, 4, 7, 5, 9};

// The subject's four flag words at `subject`, 32 or 16 bits wide.
void loadFlags(SubjectAddress subject, bool narrow, uint32_t (&flags)[4])
{
    for (unsigned i = 0; i < 4; ++i)
        flags[i] = narrow ? loadSubjectU16(subject + 2 * i) : loadSubjectU32(subject + 4 * i);
}

void storeFlags(SubjectAddress subject, bool narrow, const uint32_t (&flags)[4])
{
    for (unsigned i = 0; i < 4; ++i) {
        if (narrow)
            storeSubjectU16(subject + 2 * i, uint16_t(flags[i]));
        else
            storeSubjectU32(subject + 4 * i, flags[i]);
    }
}

void toHost(uint32_t (&flags)[4])
{
    for (unsigned i = 0; i < 4; ++i)
        flags[i] = hostTerminalFlags(TerminalFlagField(i), flags[i]);
}

void toSubject(uint32_t (&flags)[4])
{
    for (unsigned i = 0; i < 4; ++i)
        flags[i] = subjectTerminalFlags(TerminalFlagField(i), flags[i]);
}

} // namespace

uint32_t hostTerminalFlags(TerminalFlagField field, uint32_t subjectFlags)
{
    const MoveTable moves = movesOf(field);
    uint32_t host = 0;
    for (unsigned i = 0; i < moves.count; ++i) {
        if (subjectFlags & moves.rows[i].subject)
            host |= moves.rows[i].host;
    }
    if (field == kControlFlags)
        host |= hostSpeed(subjectFlags & kSubjectSpeedMask);
    return host;
}

uint32_t subjectTerminalFlags(TerminalFlagField field, uint32_t hostFlags)
{
    if (field == kInputFlags)
        hostFlags &= 0xffff;
    const MoveTable moves = movesOf(field);
    uint32_t subject = 0;
    for (unsigned i = 0; i < moves.count; ++i) {
        if (hostFlags & moves.rows[i].host)
            subject |= moves.rows[i].subject;
    }
    if (field == kControlFlags)
        subject |= subjectSpeed(hostFlags & kHostSpeedMask);
    return subject;
}

void convertSubjectTermios(HostTermios* host, SubjectAddress subject)
{
    uint32_t flags[4];
    loadFlags(subject, false, flags);
    toHost(flags);
    host->c_iflag = flags[0];
    host->c_oflag = flags[1];
    host->c_cflag = flags[2];
    host->c_lflag = flags[3];
    host->c_line = loadSubjectU8(subject + 16);
    for (unsigned i = 0; i < 19; ++i)
        host->c_cc[kTermiosCharacters[i]] = loadSubjectU8(subject + 17 + i);
    // The C library's reading of the speeds that the flags now carry.
    struct termios library = {};
    library.c_iflag = host->c_iflag;
    library.c_cflag = host->c_cflag;
    host->c_ispeed = uint32_t(cfgetispeed(&library));
    host->c_ospeed = uint32_t(cfgetospeed(&library));
}

void storeHostTermios(SubjectAddress subject, const HostTermios* host)
{
    uint32_t flags[4] = {host->c_iflag, host->c_oflag, host->c_cflag, host->c_lflag};
    toSubject(flags);
    storeFlags(subject, false, flags);
    storeSubjectU8(subject + 16, host->c_line);
    for (unsigned i = 0; i < 19; ++i)
        storeSubjectU8(subject + 17 + i, host->c_cc[kTermiosCharacters[i]]);
}

void convertSubjectTermio(HostTermio* host, SubjectAddress subject)
{
    uint32_t flags[4];
    loadFlags(subject, true, flags);
    toHost(flags);
    host->c_iflag = uint16_t(flags[0]);
    host->c_oflag = uint16_t(flags[1]);
    host->c_cflag = uint16_t(flags[2]);
    host->c_lflag = uint16_t(flags[3]);
    host->c_line = loadSubjectU8(subject + 8);
    for (unsigned i = 0; i < 8; ++i)
        host->c_cc[kTermioCharacters[i]] = loadSubjectU8(subject + 9 + i);
}

void storeHostTermio(SubjectAddress subject, const HostTermio* host)
{
    uint32_t flags[4] = {host->c_iflag, host->c_oflag, host->c_cflag, host->c_lflag};
    toSubject(flags);
    storeFlags(subject, true, flags);
    storeSubjectU8(subject + 8, host->c_line);
    for (unsigned i = 0; i < 8; ++i)
        storeSubjectU8(subject + 9 + i, host->c_cc[kTermioCharacters[i]]);
}

void storeHostSerialInfo(SubjectAddress subject, const HostSerialInfo* host)
{
    const uint32_t words[8] = {uint32_t(host->type), uint32_t(host->line), host->port,
                               uint32_t(host->irq), uint32_t(host->flags),
                               uint32_t(host->xmit_fifo_size), uint32_t(host->custom_divisor),
                               uint32_t(host->baud_base)};
    for (unsigned i = 0; i < 8; ++i)
        storeSubjectU32(subject + 4 * i, words[i]);
    storeSubjectU16(subject + 32, host->close_delay);
    storeSubjectU8(subject + 34, host->io_type);
    storeSubjectU8(subject + 35, host->reserved_char);
    storeSubjectU32(subject + 36, uint32_t(host->hub6));
    storeSubjectU16(subject + 40, host->closing_wait);
    storeSubjectU16(subject + 42, host->closing_wait2);
    storeSubjectU32(subject + 44, uint32_t(host->iomem_base));
    storeSubjectU16(subject + 48, host->iomem_reg_shift);
    storeSubjectU32(subject + 52, host->port_high);
}
