// The console families: keyboard and console ('K'), virtual terminals ('V') and frame buffers
// ('F'). The request numbers are the same on both sides; the records move field by field
// (FieldRecords.h), the colour maps through arrays of their own.
#include "fuse/syscalls-Slinux/FieldRecords.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each entry is one run of equal fields: subject offset, host offset, subject width, host width
// and count. The key entry below is thus two single bytes at 0 followed by one 16-bit value at 2.
const RecordField kWordFields[] = {{0, 0, 4, 4, 1}};
const RecordField kByteFields[] = {{0, 0, 1, 1, 1}};
const RecordField kKeyEntryFields[] = {{0, 0, 1, 1, 2}, {2, 2, 2, 2, 1}};
const RecordField kTwoWordFields[] = {{0, 0, 4, 4, 2}};
const RecordField kVtModeFields[] = {{0, 0, 1, 1, 2}, {2, 2, 2, 2, 3}};
const RecordField kVtStateFields[] = {{0, 0, 2, 2, 3}};
// 35 defined words, xres to rotate, then the reserved bytes as they are.
const RecordField kVarScreenFields[] = {{0, 0, 4, 4, 35}, {140, 140, 0, 20, 1}};
// id; smem_start; smem_len, type, type_aux, visual; the pan steps; line_length; mmio_start;
// mmio_len, accel. The reserved words are not written.
const RecordField kFixScreenFields[] = {{0, 0, 0, 16, 1},  {16, 16, 4, 8, 1}, {20, 24, 4, 4, 4},
                                        {36, 40, 2, 2, 3}, {44, 48, 4, 4, 1}, {48, 56, 4, 8, 1},
                                        {52, 64, 4, 4, 2}};

// Behind the field list stand its number of runs, the record's size in subject memory and its size
// on the host. The sizes differ for kFixScreen alone, 68 against 80, because its two addresses
// grow from 4 to 8 bytes and the host aligns them. The run count has to match the list, or the
// last fields would not be moved.
const RecordLayout kWord = {kWordFields, 1, 4, 4};
const RecordLayout kByte = {kByteFields, 1, 1, 1};
const RecordLayout kKeyEntry = {kKeyEntryFields, 2, 4, 4};
const RecordLayout kTwoWords = {kTwoWordFields, 1, 8, 8};
const RecordLayout kVtMode = {kVtModeFields, 2, 8, 8};
const RecordLayout kVtState = {kVtStateFields, 1, 6, 6};
const RecordLayout kVarScreen = {kVarScreenFields, 2, 160, 160};
const RecordLayout kFixScreen = {kFixScreenFields, 7, 68, 80};
// serve() builds each host record in a stack buffer of this size, so a layout with a larger host
// size must raise it.
constexpr uint32_t kLargestHostRecord = 160;

// The direction is seen from the host call: kIn reads the subject's record before it, kOut writes
// the record back after it, kInOut does both. kValue passes the argument itself and touches no
// subject memory.
enum class DisplayMove { kValue, kIn, kOut, kInOut, kGetColourMap, kPutColourMap };

// The layout is null for kValue and the two colour map moves; serve() dereferences it for the
// other moves, so those rows must name one.
struct DisplayRequest {
    uint32_t request;
    DisplayMove move;
    const RecordLayout* layout;
};

// KDGKBTYPE's byte is answered into a host byte and stored: the subject's address never
// reaches the host as a pointer.
const DisplayRequest kKeyboardRequests[] = {
    {0x4b30, DisplayMove::kValue, nullptr},       // KDMKTONE
    {0x4b32, DisplayMove::kValue, nullptr},       // KDSETLED
    {0x4b33, DisplayMove::kOut, &kByte},          // KDGKBTYPE
    {0x4b3a, DisplayMove::kValue, nullptr},       // KDSETMODE
    {0x4b44, DisplayMove::kOut, &kWord},          // KDGKBMODE
    {0x4b45, DisplayMove::kValue, nullptr},       // KDSKBMODE
    {0x4b46, DisplayMove::kInOut, &kKeyEntry},    // KDGKBENT
    {0x4b52, DisplayMove::kInOut, &kTwoWords},    // KDKBDREP
};

const DisplayRequest kTerminalRequests[] = {
    {0x5600, DisplayMove::kOut, &kWord},          // VT_OPENQRY
    {0x5601, DisplayMove::kOut, &kVtMode},        // VT_GETMODE
    {0x5602, DisplayMove::kIn, &kVtMode},         // VT_SETMODE
    {0x5603, DisplayMove::kOut, &kVtState},       // VT_GETSTATE
    {0x5605, DisplayMove::kValue, nullptr},       // VT_RELDISP
    {0x5606, DisplayMove::kValue, nullptr},       // VT_ACTIVATE
    {0x5607, DisplayMove::kValue, nullptr},       // VT_WAITACTIVE
    {0x5608, DisplayMove::kValue, nullptr},       // VT_DISALLOCATE
};

const DisplayRequest kFrameBufferRequests[] = {
    {0x4600, DisplayMove::kOut, &kVarScreen},     // FBIOGET_VSCREENINFO
    {0x4601, DisplayMove::kInOut, &kVarScreen},   // FBIOPUT_VSCREENINFO
    {0x4602, DisplayMove::kOut, &kFixScreen},     // FBIOGET_FSCREENINFO
    {0x4604, DisplayMove::kGetColourMap, nullptr},// FBIOGETCMAP
    {0x4605, DisplayMove::kPutColourMap, nullptr},// FBIOPUTCMAP
    {0x4606, DisplayMove::kInOut, &kVarScreen},   // FBIOPAN_DISPLAY
    {0x460f, DisplayMove::kInOut, &kTwoWords},    // FBIOGET_CON2FBMAP
    {0x4610, DisplayMove::kIn, &kTwoWords},       // FBIOPUT_CON2FBMAP
    {0x4611, DisplayMove::kValue, nullptr},       // FBIOBLANK
};

// The arrays are host allocations owned by this record and released by freeColourMap, not subject
// addresses.
struct HostColourMap {
    uint32_t start;
    uint32_t len;
    uint16_t* colours[4];  // red, green, blue, transp (may be null)
};
static_assert(sizeof(HostColourMap) == 40 && offsetof(HostColourMap, colours) == 8,
              "struct fb_cmap of the 64-bit kernel");
// Two 32-bit words, start and len, then four 32-bit array addresses at 8, 12, 16 and 20.
constexpr uint32_t kSubjectColourMapSize = 24;

// The colour arrays of a subject map, read into host arrays (freed by freeColourMap). 0 or the
// errno; every array range is checked whole before anything is allocated.
int convertSubjectCmap(ThreadContext* thread, HostColourMap* host, SubjectArg at, bool writeBack)
{
    // Null pointers first: the caller runs freeColourMap after every failure, including those
    // before the first allocation.
    memset(host, 0, sizeof *host);
    host->start = loadSubjectU32(at);
    host->len = loadSubjectU32(at + 4);
    if (host->len & 0x80000000u)
        return EINVAL;
    // The largest length that gets past the sign check, 0x7fffffff, gives 0xfffffffe bytes, which
    // still fits the 32-bit range length below.
    const uint64_t bytes = uint64_t(host->len) * 2;
    SubjectArg arrays[4];
    for (uint32_t c = 0; c < 4; ++c) {
        arrays[c] = loadSubjectU32(at + 8 + 4 * c);
        if (c == 3 && arrays[c] == 0)
            continue;
        // A get asks for write access as well, because colourMap stores the colours into these
        // arrays after the host call without checking them again.
        if (bytes > 0xffffffffu ||
            !theFuse->validateSubjectRange(thread, arrays[c], uint32_t(bytes), true, writeBack))
            return EFAULT;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        if (c == 3 && arrays[c] == 0)
            continue;
        // The two spare bytes keep the request above zero for an empty map: malloc(0) may return
        // null, which would be taken for ENOMEM.
        host->colours[c] = static_cast<uint16_t*>(malloc(size_t(bytes) + 2));
        if (host->colours[c] == nullptr)
            return ENOMEM;
        for (uint32_t i = 0; i < host->len; ++i)
            host->colours[c][i] = loadSubjectU16(arrays[c] + 2 * i);
    }
    return 0;
}

// Works on a partly filled map too, since free ignores the null entries.
void freeColourMap(HostColourMap* host)
{
    for (uint16_t* colours : host->colours)
        free(colours);
}

// A get still reads the subject's whole map first, as its start and len tell the host which
// entries are wanted; a put leaves the subject's memory as it was.
SyscallReturn colourMap(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t request,
                        SubjectArg at, bool get)
{
    if (!theFuse->validateSubjectRange(thread, at, kSubjectColourMapSize, true, get))
        return failSyscall(isError, EFAULT);
    HostColourMap host;
    // Kept from before the host call, which may change host.len; the length bounds the stores
    // further down.
    const uint32_t subjectLength = loadSubjectU32(at + 4);
    if (int error = convertSubjectCmap(thread, &host, at, get)) {
        freeColourMap(&host);
        return failSyscall(isError, error);
    }
    const SyscallReturn result = hostIoctl(isError, fd, request, reinterpret_cast<uint64_t>(&host));
    if (get && !*isError) {
        storeSubjectU32(at, host.start);
        storeSubjectU32(at + 4, host.len);
        // Never more entries than the subject's arrays were checked for.
        const uint32_t entries = host.len < subjectLength ? host.len : subjectLength;
        for (uint32_t c = 0; c < 4; ++c) {
            if (host.colours[c] == nullptr)
                continue;
            // The host map holds only host pointers, so the subject's array address is taken from
            // its own map again. The two stores above changed just the first 8 bytes, not the
            // addresses behind them.
            const SubjectArg array = loadSubjectU32(at + 8 + 4 * c);
            for (uint32_t i = 0; i < entries; ++i)
                storeSubjectU16(array + 2 * i, host.colours[c][i]);
        }
    }
    freeColourMap(&host);
    return result;
}

// Carries out one table row. Record moves check the whole subject range before the host call, so a
// bad address gives EFAULT without any effect on the device.
SyscallReturn serve(ThreadContext* thread, bool* isError, SubjectArg fd,
                    const DisplayRequest& row, SubjectArg at)
{
    switch (row.move) {
    case DisplayMove::kValue:
        // The argument is a 32-bit int to the subject and has to be sign-extended for the 64-bit
        // host: 0xffffffff goes out as -1, not as 4294967295.
        return hostIoctl(isError, fd, row.request, uint64_t(int64_t(int32_t(at))));
    case DisplayMove::kGetColourMap: return colourMap(thread, isError, fd, row.request, at, true);
    case DisplayMove::kPutColourMap: return colourMap(thread, isError, fd, row.request, at, false);
    default: break;
    }
    const RecordLayout& layout = *row.layout;
    const bool handsIn = row.move != DisplayMove::kOut;
    const bool handsOut = row.move != DisplayMove::kIn;
    if (!theFuse->validateSubjectRange(thread, at, layout.subjectSize, handsIn, handsOut))
        return failSyscall(isError, EFAULT);
    // Zeroed so that padding and host fields the layout leaves out reach the kernel as zeros
    // instead of stack contents.
    uint8_t host[kLargestHostRecord] = {};
    if (handsIn)
        loadFieldRecord(layout, at, host);
    const SyscallReturn result = hostIoctl(isError, fd, row.request, reinterpret_cast<uint64_t>(host));
    // After a failed call the subject's record keeps its old contents.
    if (handsOut && !*isError)
        storeFieldRecord(layout, host, at);
    return result;
}

// Searches one family's table for the request number; the array reference lets each table bring
// its own length. A number without a row goes to refuseUnknownIoctl together with the family's
// name.
template <size_t count>
SyscallReturn serveFrom(const DisplayRequest (&rows)[count], const char* family,
                        ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                        SubjectArg argument)
{
    for (const DisplayRequest& row : rows) {
        if (row.request == request)
            return serve(thread, isError, fd, row, argument);
    }
    return refuseUnknownIoctl(isError, family, fd, request, argument);
}

} // namespace

SyscallReturn doKdIoctl(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                        SubjectArg argument)
{
    return serveFrom(kKeyboardRequests, "doKdIoctl", thread, isError, fd, request, argument);
}

SyscallReturn doVtIoctl(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                        SubjectArg argument)
{
    return serveFrom(kTerminalRequests, "doVtIoctl", thread, isError, fd, request, argument);
}

SyscallReturn doFrameBufferIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                                 SubjectArg request, SubjectArg argument)
{
    return serveFrom(kFrameBufferRequests, "doFrameBufferIoctl", thread, isError, fd, request,
                     argument);
}
