// The 64-bit PowerPC kernel's SysV IPC records, as the host's ipc call reads and writes them:
// 32-bit ids in ipc64_perm, 64-bit times, counts and sizes.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_HOSTIPCRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_HOSTIPCRECORDS_H

#include <stddef.h>
#include <stdint.h>

namespace hostIpc {

struct Perm {
    uint32_t key, uid, gid, cuid, cgid, mode, seq, pad;
    uint64_t unused1, unused2;
};

struct MsqidDs {
    Perm perm;
    int64_t stime, rtime, ctime;
    uint64_t cbytes, qnum, qbytes;
    int32_t lspid, lrpid;
    uint64_t unused4, unused5;
};

struct SemidDs {
    Perm perm;
    int64_t otime, ctime;
    uint64_t nsems, unused3, unused4;
};

// The old (IPC_OLD) semid_ds that the host's semctl IPC_SET takes without IPC_64.
struct OldPerm {
    int32_t key;
    uint32_t uid, gid, cuid, cgid, mode;
    uint16_t seq;
};
struct OldSemidDs {
    OldPerm perm;
    int64_t otime, ctime;
    uint64_t base, pending, pendingLast, undo;
    uint16_t nsems;
};

struct ShmidDs {
    Perm perm;
    int64_t atime, dtime, ctime;
    uint64_t segsz;
    int32_t cpid, lpid;
    uint64_t nattch, unused5, unused6;
};

struct ShmInfo {
    int32_t usedIds;
    uint64_t shmTot, shmRss, shmSwp, swapAttempts, swapSuccesses;
};

struct MsgInfo {
    int32_t msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
    uint16_t msgseg;
};

// msgrcv's pair of the buffer and the wanted type.
struct Kludge {
    uint64_t msgp;
    int64_t msgtyp;
};

static_assert(sizeof(Perm) == 48, "ipc64_perm");
static_assert(offsetof(MsqidDs, stime) == 48 && offsetof(MsqidDs, lspid) == 96 &&
                  sizeof(MsqidDs) == 120, "msqid64_ds");
static_assert(offsetof(SemidDs, nsems) == 64 && sizeof(SemidDs) == 88, "semid64_ds");
static_assert(offsetof(ShmidDs, segsz) == 72 && offsetof(ShmidDs, nattch) == 88 &&
                  sizeof(ShmidDs) == 112, "shmid64_ds");
static_assert(offsetof(ShmInfo, shmTot) == 8 && sizeof(ShmInfo) == 48, "shm_info");
static_assert(offsetof(MsgInfo, msgseg) == 28 && sizeof(MsgInfo) == 32, "msginfo");

}  // namespace hostIpc

#endif
