// The packet filter's rule records between the x86 layout (little-endian, 4-byte alignment) and
// the host's (big-endian, 8-byte alignment). An entry is a 112-byte head, its matches and its
// target; matches and targets are a 32-byte head (size, name, revision) and their data.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NETFILTERRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NETFILTERRECORDS_H

#include <stdint.h>

#include <vector>

namespace netfilter {

constexpr uint32_t kEntryHead = 112;
constexpr uint32_t kRecordHead = 32;
constexpr uint32_t kTargetOffset = 88;
constexpr uint32_t kNextOffset = 90;
constexpr uint32_t kVerdict = 32;  // a standard target's verdict, after its head

// Which way a conversion goes.
enum class Direction { kToSubject, kToHost };

// One side's 16-bit and 32-bit fields: the host's in its own order, the subject's
// little-endian.
uint16_t load16(const uint8_t* p, bool subjectSide);
uint32_t load32(const uint8_t* p, bool subjectSide);
void store16(uint8_t* p, uint16_t value, bool subjectSide);
void store32(uint8_t* p, uint32_t value, bool subjectSide);

// An entry converted: where it started on each side.
struct EntryPlace {
    uint32_t source;
    uint32_t destination;
};

// Converts the entry at `source` (at most `available` bytes of it) into `destination`, which
// has room for `room` bytes. The destination's length, or 0 for a malformed entry or one that
// does not fit. A match or target without a rule ends the process, naming `matchWhere` or
// `targetWhere`.
uint32_t convertEntry(Direction direction, const uint8_t* source, uint32_t available,
                      uint8_t* destination, uint32_t room);

// The size an entry of the source side takes on the other side; 0 for a malformed one. Names
// without a rule end the process with the sizing reports.
uint32_t convertedEntrySize(Direction direction, const uint8_t* source, uint32_t available);

// Walks the converted entries: every standard verdict above 0 (a jump to an entry's offset)
// is moved to the same entry's offset on the destination side.
void moveJumps(Direction direction, uint8_t* entries, uint32_t size,
               const std::vector<EntryPlace>& places);

} // namespace netfilter

#endif
