// Listings of the synthesised /proc directories: constant names plus the processes, threads
// and descriptors of the moment, as host directory records.
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/ProcessList.h"

#include "fuse/Slinux/ProcessInformation.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Builds directory records for the synthesised /proc directories. A listing joins two
// null-terminated lists: a fixed one, built once and shared, and a generated one, made afresh from
// the current processes, threads or descriptors. getFakeEntries picks both by table index;
// fillDirents sizes them, writes them as records in a scratch buffer and copies the result out in
// one piece. The generated list and its names belong to the caller, which releases them with
// freeGenerated, while the fixed lists live as long as the process and must not be freed.
constexpr uint8_t D = 4;   // DT_DIR
constexpr uint8_t F = 8;   // DT_REG
constexpr uint8_t L = 10;  // DT_LNK

// A named entry of a fixed list; `skip` numbers are left out before it.
struct NamedEntry {
    const char* name;
    uint8_t type;
    uint8_t skip;
};

// `base` is the inode of the first named entry before its `skip` is added; `count` leaves out the
// two dot entries and the terminator, which buildFixed adds itself.
struct FixedList {
    uint64_t base;
    const NamedEntry* entries;
    size_t count;
};

const NamedEntry rootNames[] = {
    {"buddyinfo", F, 0}, {"cmdline", F, 0}, {"cpuinfo", F, 0}, {"crypto", F, 0},
    {"devices", F, 0}, {"diskstats", F, 0}, {"dma", F, 0}, {"execdomains", F, 0},
    {"fb", F, 0}, {"filesystems", F, 0}, {"fs", D, 0}, {"ide", D, 0}, {"interrupts", F, 0},
    {"kmsg", F, 2}, {"loadavg", F, 0}, {"locks", F, 0}, {"mdstat", F, 0}, {"meminfo", F, 0},
    {"misc", F, 0}, {"modules", F, 0}, {"mounts", L, 0}, {"net", L, 0}, {"partitions", F, 0},
    {"self", L, 0}, {"scsi", D, 0}, {"slabinfo", F, 0}, {"stat", F, 0}, {"swaps", F, 0},
    {"sys", D, 0}, {"sysvipc", D, 0}, {"tty", D, 0}, {"uptime", F, 0}, {"version", F, 0},
    {"vmstat", F, 0},
};
const NamedEntry processNames[] = {
    {"attr", D, 0}, {"auxv", F, 0}, {"cmdline", F, 0}, {"cwd", L, 0}, {"environ", F, 0},
    {"exe", L, 0}, {"fd", D, 0}, {"mapped_base", F, 1}, {"maps", F, 0}, {"mem", F, 0},
    {"mounts", F, 0}, {"root", L, 0}, {"stat", F, 0}, {"statm", F, 0}, {"status", F, 0},
    {"task", D, 0}, {"wchan", F, 0},
};
const NamedEntry networkNames[] = {
    {"anycast6", F, 0}, {"arp", F, 0}, {"dev_snmp6", D, 0}, {"dev_mcast", F, 0},
    {"dev", F, 0}, {"if_inet6", F, 0}, {"igmp6", F, 0}, {"igmp", F, 0},
    {"ip6_flowlabel", F, 0}, {"ip_mr_cache", F, 0}, {"ip_mr_vif", F, 0},
    {"ipv6_route", F, 0}, {"mcfilter6", F, 0}, {"mcfilter", F, 0}, {"netfilter", D, 0},
    {"netlink", F, 0}, {"netstat", F, 0}, {"packet", F, 0}, {"psched", F, 0}, {"raw6", F, 0},
    {"raw", F, 0}, {"rpc", D, 0}, {"route", F, 0}, {"rt6_stats", F, 0}, {"rt_acct", F, 0},
    {"rt_cache", F, 0}, {"rt_cache_stat", F, 0}, {"snmp6", F, 0}, {"snmp", F, 0},
    {"sockstat6", F, 0}, {"sockstat", F, 0}, {"softnet_stat", F, 0}, {"tcp6", F, 1},
    {"tcp", F, 0}, {"tr_rif", F, 0}, {"udp6", F, 0}, {"udp", F, 0}, {"unix", F, 0},
};
const NamedEntry attrNames[] = {
    {"current", F, 0}, {"exec", F, 0}, {"fscreate", F, 0}, {"prev", F, 0},
};
const NamedEntry threadNames[] = {
    {"attr", D, 0}, {"auxv", F, 0}, {"cmdline", F, 0}, {"cwd", L, 0}, {"environ", F, 0},
    {"exe", L, 0}, {"fd", D, 0}, {"maps", F, 1}, {"mem", F, 0}, {"mounts", F, 0},
    {"root", L, 0}, {"stat", F, 0}, {"statm", F, 0}, {"status", F, 0}, {"wchan", F, 0},
};

// The count comes from sizeof, so `names` must be a true array; a pointer would compile and give a
// wrong count.
#define LIST(base, names) FixedList{base, names, sizeof(names) / sizeof(names[0])}

// Every entry of /proc is served from, or stands for, the host's own entry of that name: one
// the host lacks (a kernel without frame buffers has no /proc/fb) is not listed, since it
// could not be opened.
bool hostHasProcEntry(const char* name)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%s", name);
    // lstat looks at the entry itself, so links such as "mounts", "net" and "self" count as
    // present whatever their targets are.
    struct stat st;
    return lstat(path, &st) == 0;
}

// The fixed lists, built once: "." and ".." then the named entries with their inodes.
FakeDirectoryEntry* buildFixed(const FixedList& list, bool onlyHostEntries)
{
    // Three extra slots hold ".", ".." and the null-name terminator. Entries dropped by the host
    // check just leave slots unused at the end.
    FakeDirectoryEntry* out = new FakeDirectoryEntry[list.count + 3];
    out[0] = FakeDirectoryEntry{".", 1, D};
    out[1] = FakeDirectoryEntry{"..", 2, D};
    uint64_t inode = list.base;
    size_t used = 2;
    for (size_t i = 0; i < list.count; ++i) {
        // In rootNames "interrupts" gets 0xbeebee0c; the next number is 0x0d, and the skip of 2
        // gives "kmsg" 0xbeebee0f and "loadavg" 0xbeebee10.
        inode += list.entries[i].skip;
        // The number is used up before the host check, so a missing entry does not shift the later
        // ones: without "fb" (0xbeebee08), "filesystems" still gets 0xbeebee09.
        const uint64_t entryInode = inode++;
        if (onlyHostEntries && !hostHasProcEntry(list.entries[i].name))
            continue;
        out[used++] = FakeDirectoryEntry{list.entries[i].name, entryInode, list.entries[i].type};
    }
    out[used] = FakeDirectoryEntry{nullptr, 0, 0};
    return out;
}

FakeDirectoryEntry* fixedListOf(int index)
{
    // The first call builds all five lists, whatever index it asks for, so the host's root entries
    // are checked at that moment and not again. Only the root list is filtered by what the host
    // has.
    static FakeDirectoryEntry* const root = buildFixed(LIST(0xbeebee00, rootNames), true);
    static FakeDirectoryEntry* const process = buildFixed(LIST(0xbeebed01, processNames), false);
    static FakeDirectoryEntry* const network = buildFixed(LIST(0xbeebef01, networkNames), false);
    static FakeDirectoryEntry* const attr = buildFixed(LIST(0xbeeb0b01, attrNames), false);
    static FakeDirectoryEntry* const thread = buildFixed(LIST(0xbabb0d01, threadNames), false);
    static FakeDirectoryEntry dots[] = {{".", 1, D}, {"..", 2, D}, {nullptr, 0, 0}};
    switch (index) {
    case PROC_ROOT: return root;
    case PROC_SELF: return process;
    case PROC_NET: return network;
    case PROC_SELF_ATTR: return attr;
    case PROC_SELF_TASK_TID: return thread;
    // Reached for the fd and task directories, whose other names are all generated, and for an
    // index without a listing. The result is never null, which fillDirents relies on when it walks
    // the list.
    default: return dots;
    }
}

// Turns numbers into names allocated one by one, with consecutive inodes from `base` in array
// order. With a count of 0 `numbers` is not read, so it may be null, and the result is just the
// terminator.
FakeDirectoryEntry* numberedList(const uint32_t* numbers, size_t count, uint64_t base,
                                 uint8_t type)
{
    FakeDirectoryEntry* out = new FakeDirectoryEntry[count + 1];
    for (size_t i = 0; i < count; ++i) {
        char* name = new char[10];
        // The remainder keeps at most eight digits, which with the closing null fit the ten bytes;
        // 123456789 would be listed as "23456789".
        snprintf(name, 10, "%u", numbers[i] % 100000000u);
        out[i] = FakeDirectoryEntry{name, base + i, type};
    }
    out[count] = FakeDirectoryEntry{nullptr, 0, 0};
    return out;
}

FakeDirectoryEntry* processEntries(pid_t pid)
{
    ThreadContext* caller = threadManager ? threadManager->findContextByTid(uint32_t(pid)) : nullptr;
    // The clone kind of the thread whose id is `pid` goes into each lookup below; it is 0 when no
    // such thread is known.
    const int32_t cloneKind = caller ? int32_t(caller->cloneKind) : 0;
    uint32_t count = 0;
    pid_t* pids = buildProcessPidList(&count);
    // One slot more than the pids found, for the entry 1 that is added after the loop.
    uint32_t* shown = new uint32_t[count + 1];
    uint32_t listed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ProcessInformation process = {pids[i], -1, -1, -1, cloneKind};
        ProcessInformation::resolveHostState(&process);
        // Only processes whose resolved state is below 2 are listed, so a pid from the list can
        // still be dropped here.
        if (process.hostState < 2)
            shown[listed++] = uint32_t(pids[i]);
    }
    // Process 1 is added without a state check, so the listing has it even when the scan yields
    // nothing.
    shown[listed++] = 1;
    delete[] pids;
    FakeDirectoryEntry* out = numberedList(shown, listed, 0xbeeb0b00, D);
    delete[] shown;
    return out;
}

FakeDirectoryEntry* descriptorEntries(pid_t pid)
{
    ThreadContext* owner = threadManager ? threadManager->findContextByTid(uint32_t(pid)) : nullptr;
    ThreadContext* caller = ProcEmulation::currentThread();
    FileDescriptorTable* table = owner ? owner->descriptorTable : nullptr;
    // An unknown pid or a thread without a table gives an empty generated list, not an error; the
    // directory then shows only its dots.
    if (!table)
        return numberedList(nullptr, 0, 0xbeebab00, L);
    // The capacity and the slots are read under one hold of the lock, so the array sized from the
    // capacity cannot be overrun by the loop.
    SpinLock::lock(&table->entriesLock, caller);
    uint32_t* open = new uint32_t[table->capacity + 1];
    uint32_t count = 0;
    for (uint32_t fd = 0; fd < table->capacity; ++fd) {
        if (table->entries[fd])
            open[count++] = fd;
    }
    SpinLock::unlock(&table->entriesLock, caller);
    // The names are made after the lock is released. The listing is a snapshot: a descriptor in it
    // may be closed by the time the subject opens it.
    FakeDirectoryEntry* out = numberedList(open, count, 0xbeebab00, L);
    delete[] open;
    return out;
}

FakeDirectoryEntry* threadEntries()
{
    uint32_t count = 0;
    uint32_t* ids = threadManager ? threadManager->getThreadIds(&count) : nullptr;
    FakeDirectoryEntry* out = numberedList(ids, count, 0xbeebb100, D);
    delete[] ids;
    return out;
}

// Only for lists from numberedList, whose names are heap arrays. The fixed lists point at string
// literals, and deleting those would be undefined behaviour.
void freeGenerated(FakeDirectoryEntry* list)
{
    if (!list)
        return;
    for (FakeDirectoryEntry* entry = list; entry->name; ++entry)
        delete[] entry->name;
    delete[] list;
}

size_t recordLength(const char* name, bool is64)
{
    // The fixed part is 19 bytes with the type byte and 18 without it, plus one for the name's
    // null. "cmdline" needs 7 + 20 = 27 bytes and is rounded up to 32, which keeps the next record
    // 8-byte aligned.
    size_t minimum = strlen(name) + (is64 ? 20 : 19);
    return (minimum + 7) & ~size_t(7);
}

// Host records, big-endian as the host's own: d_ino, d_off, d_reclen, [d_type,] name.
size_t writeRecord(uint8_t* out, const FakeDirectoryEntry& entry, uint64_t position, bool is64)
{
    size_t length = recordLength(entry.name, is64);
    // The scratch buffer comes uninitialised from new[], so clearing the record keeps stale heap
    // bytes out of the padding that reaches the subject.
    memset(out, 0, length);
    memcpy(out, &entry.inode, 8);
    memcpy(out + 8, &position, 8);
    uint16_t reclen = uint16_t(length);
    memcpy(out + 16, &reclen, 2);
    if (is64)
        out[18] = entry.type;
    // Without the type byte the name starts one byte earlier. The copy needs no bound of its own,
    // since recordLength counted this same name and its null.
    strcpy(reinterpret_cast<char*>(out + (is64 ? 19 : 18)), entry.name);
    return length;
}

// Returns the bytes written, or the errno with *failed set; the number alone does not tell the two
// apart.
int fillDirents(pid_t pid, bool* failed, int index, void* out, int outSize, bool is64)
{
    FakeDirectoryEntry* generated = nullptr;
    FakeDirectoryEntry* fixed = nullptr;
    // The lists are taken once and used for both the size count and the writing, so processes or
    // descriptors that change in between cannot make the records outgrow the scratch buffer.
    ProcEmulation::getFakeEntries(pid, index, &generated, &fixed);
    size_t total = 0;
    for (FakeDirectoryEntry* e = fixed; e->name; ++e)
        total += recordLength(e->name, is64);
    for (FakeDirectoryEntry* e = generated; e && e->name; ++e)
        total += recordLength(e->name, is64);
    int result;
    // With one thread "123" the 64-bit task listing is three records of 24 bytes: a buffer of 72
    // takes it, one of 71 fails and is left untouched.
    if (total > size_t(outSize)) {
        // The whole listing must fit: there is no continuation.
        *failed = true;
        result = EINVAL;
    } else {
        *failed = false;
        uint8_t* scratch = new uint8_t[total + 1];
        size_t used = 0;
        uint64_t position = 0;
        for (FakeDirectoryEntry* e = fixed; e->name; ++e)
            used += writeRecord(scratch + used, *e, position++, is64);
        position = 0;
        for (FakeDirectoryEntry* e = generated; e && e->name; ++e)
            used += writeRecord(scratch + used, *e, position++, is64);
        memcpy(out, scratch, used);
        delete[] scratch;
        result = int(used);
    }
    // Both outcomes come through here, so the generated names are released on failure too.
    freeGenerated(generated);
    return result;
}

} // namespace

void ProcEmulation::getFakeEntries(pid_t pid, int index, FakeDirectoryEntry** generated,
                                   FakeDirectoryEntry** fixed)
{
    *generated = nullptr;
    *fixed = fixedListOf(index);
    switch (index) {
    case PROC_ROOT: *generated = processEntries(pid); break;
    case PROC_NET:
    case PROC_SELF:
    case PROC_SELF_ATTR:
    case PROC_SELF_TASK_TID: break;
    case PROC_SELF_FD: *generated = descriptorEntries(pid); break;
    case PROC_SELF_TASK: *generated = threadEntries(); break;
    default:
        // By now *fixed already holds the bare dots list and *generated is null, so both outputs
        // are valid for an unexpected index.
        reportDefaultCaseReached(ReportState{
            "src/fuse/proc-Slinux/ProcDirectoryListings.cpp",
            "static void ProcEmulation::getFakeEntries(pid_t, int, FakeDirectoryEntry**, "
            "FakeDirectoryEntry**)",
            __LINE__});
    }
}

int ProcEmulation::fillFakeDirents64(pid_t pid, bool* failed, int index, int, void* out,
                                     int outSize)
{
    return fillDirents(pid, failed, index, out, outSize, true);
}

int ProcEmulation::fillFakeDirents(pid_t pid, bool* failed, int index, int, void* out,
                                   int outSize)
{
    return fillDirents(pid, failed, index, out, outSize, false);
}
