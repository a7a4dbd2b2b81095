// The subject's x86 view of /proc: which entries are synthesised, hidden or the host's own, the
// synthesised contents and listings, and the links of a process directory. Static functions and
// constant tables only.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCEMULATION_H
#define HELIART_FUSE_PROC_SLINUX_PROCEMULATION_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

class ThreadContext;
struct ProcessInformation;
struct TextFileBuffer;

// One name of a synthesised directory listing; a list ends at a null name.
struct FakeDirectoryEntry {
    const char* name;
    uint64_t inode;
    uint8_t type;  // DT_DIR 4, DT_REG 8, DT_LNK 10
};

// Indices of the /proc path table that code names.
enum ProcPathIndex : int {
    PROC_HOST = -1,
    PROC_HIDDEN = -2,
    PROC_ROOT = 0,
    PROC_CPUINFO = 3,
    PROC_KMSG = 12,
    PROC_MOUNTS = 19,
    PROC_VERSION = 25,
    PROC_FS = 27,
    PROC_IDE = 28,
    PROC_NET_DEV_SNMP6 = 29,
    PROC_NET_RPC = 30,
    PROC_NET = 31,
    PROC_NET_IGMP = 38,
    PROC_NET_NETFILTER = 45,
    PROC_NET_RAW6 = 50,
    PROC_NET_RAW = 51,
    PROC_NET_ROUTE = 52,
    PROC_NET_TCP6 = 62,
    PROC_NET_TCP = 63,
    PROC_NET_UDP6 = 65,
    PROC_NET_UDP = 66,
    PROC_NET_UNIX = 67,
    PROC_SCSI = 68,
    PROC_SELF = 69,
    PROC_SELF_ATTR_CURRENT = 70,
    PROC_SELF_ATTR_EXEC = 71,
    PROC_SELF_ATTR_FSCREATE = 72,
    PROC_SELF_ATTR_PREV = 73,
    PROC_SELF_ATTR = 74,
    PROC_SELF_AUXV = 75,
    PROC_SELF_CMDLINE = 76,
    PROC_SELF_CWD = 77,
    PROC_SELF_ENVIRON = 78,
    PROC_SELF_EXE = 79,
    PROC_SELF_FD = 80,
    PROC_SELF_MAPPED_BASE = 81,
    PROC_SELF_MAPS = 82,
    PROC_SELF_MOUNTS = 83,
    PROC_SELF_ROOT = 84,
    PROC_SELF_STATUS = 85,
    PROC_SELF_STATM = 86,
    PROC_SELF_STAT = 87,
    PROC_SELF_TASK = 88,
    PROC_SELF_WCHAN = 89,
    PROC_SELF_TASK_TID = 90,
    PROC_SYS = 91,
    PROC_SYS_OSRELEASE = 92,
    PROC_SYSVIPC = 93,
    PROC_TTY = 94,
    PROC_PATH_COUNT = 95,
};

class ProcEmulation {
public:
    // Classification of a path that starts with "/proc" (the world root already removed): a
    // table index, 0 for /proc itself, -1 for the host's own entry, -2 for a hidden one. `rest`
    // (when not null) points behind the matched name; it is left alone for result 0.
    static int classifyPath(const char* path, char** rest);
    static bool isHiddenEntry(const char* path);
    // `path` is at "/proc/": digits give their pid and count, "self" getpid() and 4.
    static bool parsePidComponent(const char* path, uint32_t* componentLength, pid_t* pid);
    // `path` is at "/proc/": whether it names a process's memory file (<pid>/mem, self/mem,
    // thread-self/mem, or <pid> or self then task/<tid>/mem), and the process it belongs to.
    static bool parseMemPath(const char* path, pid_t* pid);
    static const char* tablePath(int index);

    // Where host /proc files are read: "/proc" unless a test points it at fixtures.
    static void setHostProcRoot(const char* root);
    static const char* hostProcRoot();
    // root + name ("/cpuinfo") into out; false when it does not fit.
    static bool hostProcFile(char* out, size_t size, const char* name);

    // Synthesised contents: a new[] buffer the caller deletes, its length in *length; null
    // with the errno in *length when a host file cannot be read.
    static char* getProcData(pid_t pid, bool ownProcess, char* hostPath, int index, int* length);
    static char* getStatData(pid_t pid, bool ownProcess, const char* hostPath, uint32_t* length);
    static char* getStatusData(pid_t pid, bool ownProcess, const char* hostPath,
                               uint32_t* length);
    static char* getMapsData(uint32_t* length);
    // The subject's statm line, in 4096-byte pages (the host's to a request being served).
    static char* getStatmData(const char* hostPath, uint32_t* length);
    static char* getSubjectCmdlineData(uint32_t* length, bool regionLockHeld);
    static char* getEnvironData(uint32_t* length);
    static char* getCpuinfoData(uint32_t* length);
    static float getHostClockMHz();
    static char* getVersionData(uint32_t* length);
    static char* getOsreleaseData(uint32_t* length);
    static char* getMountsData(uint32_t* length);
    static void filterMountsLine(TextFileBuffer* buffer);
    static char* getNetTcpData(uint32_t* length);
    static char* getNetUdpData(uint32_t* length);
    static char* getNetRawData(uint32_t* length);
    static char* getNetTcp6Data(uint32_t* length);
    static char* getNetUdp6Data(uint32_t* length);
    static char* getNetRaw6Data(uint32_t* length);
    static char* getNetIgmpData(uint32_t* length);
    static char* getNetRouteData(uint32_t* length);

    // Listings of the synthesised directories as host dirent records.
    static void getFakeEntries(pid_t pid, int index, FakeDirectoryEntry** generated,
                               FakeDirectoryEntry** fixed);
    static int fillFakeDirents64(pid_t pid, bool* failed, int index, int ignored, void* out,
                                 int outSize);
    static int fillFakeDirents(pid_t pid, bool* failed, int index, int ignored, void* out,
                               int outSize);

    // The thread a /proc operation runs for: the calling subject thread, or the listener
    // thread while it serves another process's request (it is none of the subject's threads).
    static ThreadContext* currentThread();
    // True on the listener thread while it serves another process's request.
    static bool isServingRequest();

    // Links of a process directory and host-file access.
    static bool translateProcLink(ProcessInformation* owner, uint64_t* error, bool* failed,
                                  const char* path, char* out, size_t outSize);
    static bool openThroughProcLink(ThreadContext* thread, uint64_t* result, bool* failed,
                                    ProcessInformation* owner, const char* path, int flags,
                                    int mode, char* scratch, size_t scratchSize);
    static const char* getDescriptorHostPath(pid_t pid, int ignored, char** cursor);
    static int readHostLink(bool* failed, const char* hostPath, char* out, size_t size);
    static size_t stripWorldRoot(char* out, const char* hostPath, size_t size, bool terminate);
    static int64_t readHostFile(bool* failed, const char* hostPath, uint64_t buffer, size_t count,
                                off_t offset);
    static int64_t writeHostFile(bool* failed, const char* hostPath, const void* buffer,
                                 size_t count, off_t offset);
};

#endif
