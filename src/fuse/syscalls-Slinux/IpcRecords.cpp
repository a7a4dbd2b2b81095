// SysV IPC record conversions. Only the named fields are written on the x86 side: the unused
// words of a record keep what the program left there.
#include "fuse/syscalls-Slinux/IpcRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

namespace ipcRecords {

namespace {

// Copies SysV IPC records field by field between fixed byte offsets in subject memory and the host
// structures. Each getter of a whole record clears the host structure first, so a field without an
// x86 source reads as zero, while the putters store only the words they name. The permission block
// opens the message, semaphore and shared memory records alike, so one pair of helpers serves all
// three; the old semaphore layout has its own reader. The array helpers below carry the semaphore
// operations and the info records.
uint32_t word(SubjectAddress address) { return loadSubjectU32(address); }
// Keeps the low 32 bits of a host value: 0x100000005 is stored as 5.
void putWord(SubjectAddress address, uint64_t value)
{
    storeSubjectU32(address, static_cast<uint32_t>(value));
}

}  // namespace

void getIpc64Perm(hostIpc::Perm* host, SubjectAddress address)
{
    *host = hostIpc::Perm();
    // The seven words end at byte 28, but the block takes 36 bytes; the two words between are not
    // read, and the enclosing records continue at offset 36.
    host->key = word(address);
    host->uid = word(address + 4);
    host->gid = word(address + 8);
    host->cuid = word(address + 12);
    host->cgid = word(address + 16);
    host->mode = word(address + 20);
    host->seq = word(address + 24);
}

void putIpc64Perm(SubjectAddress address, const hostIpc::Perm& host)
{
    // The array order is the x86 layout: mode is element 5 and so lands at offset 20, where
    // getIpc64Perm reads it. Reordering the list would move fields in subject memory.
    const uint32_t words[7] = {host.key, host.uid, host.gid, host.cuid,
                               host.cgid, host.mode, host.seq};
    putSubjectWords(words, address, 7);
}

void getSubjectU16Array(SubjectAddress address, uint16_t* host, uint32_t count)
{
    // i counts halfwords while the address counts bytes, hence the factor 2; a count of 0 touches
    // no memory.
    for (uint32_t i = 0; i < count; ++i)
        host[i] = loadSubjectU16(address + 2 * i);
}

void putSubjectU16Array(SubjectAddress address, const uint16_t* host, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        storeSubjectU16(address + 2 * i, host[i]);
}

void putSubjectWords(const uint32_t* words, SubjectAddress address, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        storeSubjectU32(address + 4 * i, words[i]);
}

void getSembufArray(SubjectAddress address, uint16_t* host, uint32_t count)
{
    // Two sembufs become 6 halfwords, read from 12 bytes. The values stay raw 16-bit patterns, so
    // an operation of -1 is held as 0xffff.
    getSubjectU16Array(address, host, 3 * count);
}

void getMsqidDs(hostIpc::MsqidDs* host, SubjectAddress address)
{
    *host = hostIpc::MsqidDs();
    getIpc64Perm(&host->perm, address);
    // The signed cast makes a time word of 0xffffffff mean -1, not 4294967295. Each time is
    // followed by a word that is skipped, which is why the offsets advance by 8.
    host->stime = int32_t(word(address + 36));
    host->rtime = int32_t(word(address + 44));
    host->ctime = int32_t(word(address + 52));
    // Counts and byte totals stay unsigned: 0x80000000 is read as 2147483648, where the cast used
    // for times would make it negative.
    host->cbytes = word(address + 60);
    host->qnum = word(address + 64);
    host->qbytes = word(address + 68);
    host->lspid = int32_t(word(address + 72));
    host->lrpid = int32_t(word(address + 76));
}

void putMsqidDs(SubjectAddress address, const hostIpc::MsqidDs& host)
{
    putIpc64Perm(address, host.perm);
    // A negative time survives the round trip: -1 widens to all ones, putWord keeps 0xffffffff,
    // and getMsqidDs reads that back as -1.
    putWord(address + 36, uint64_t(host.stime));
    putWord(address + 44, uint64_t(host.rtime));
    putWord(address + 52, uint64_t(host.ctime));
    putWord(address + 60, host.cbytes);
    putWord(address + 64, host.qnum);
    putWord(address + 68, host.qbytes);
    putWord(address + 72, uint32_t(host.lspid));
    putWord(address + 76, uint32_t(host.lrpid));
}

void putMsgInfo(SubjectAddress address, const hostIpc::MsgInfo& host)
{
    const uint32_t words[7] = {uint32_t(host.msgpool), uint32_t(host.msgmap),
                               uint32_t(host.msgmax),  uint32_t(host.msgmnb),
                               uint32_t(host.msgmni),  uint32_t(host.msgssz),
                               uint32_t(host.msgtql)};
    putSubjectWords(words, address, 7);
    // The seven words fill bytes 0 to 27 and this last field is a halfword at 28. Bytes 30 and 31
    // of the 32-byte record are left alone, which a word store here would overwrite.
    storeSubjectU16(address + 28, host.msgseg);
}

void getSemidDs(hostIpc::SemidDs* host, SubjectAddress address)
{
    *host = hostIpc::SemidDs();
    getIpc64Perm(&host->perm, address);
    host->otime = int32_t(word(address + 36));
    host->ctime = int32_t(word(address + 44));
    // Follows the skipped word after ctime; the record's last two words, at 56 and 60, are not
    // read.
    host->nsems = word(address + 52);
}

// The x86 old record: 16-bit ids and mode, 32-bit times, pointers the kernel never reads.
void getOldSemidDs(hostIpc::OldSemidDs* host, SubjectAddress address)
{
    *host = hostIpc::OldSemidDs();
    host->perm.key = int32_t(word(address));
    // The key is a full word, then six halfwords fill bytes 4 to 15, so the times start at 16
    // rather than at 36 as in the newer record.
    host->perm.uid = loadSubjectU16(address + 4);
    host->perm.gid = loadSubjectU16(address + 6);
    host->perm.cuid = loadSubjectU16(address + 8);
    host->perm.cgid = loadSubjectU16(address + 10);
    host->perm.mode = loadSubjectU16(address + 12);
    host->perm.seq = loadSubjectU16(address + 14);
    host->otime = word(address + 16);
    host->ctime = word(address + 20);
    // Bytes 24 to 39 hold the pointers, so the count sits at 40, as a halfword here and not a
    // word.
    host->nsems = loadSubjectU16(address + 40);
}

void putSemidDs(SubjectAddress address, const hostIpc::SemidDs& host)
{
    putIpc64Perm(address, host.perm);
    putWord(address + 36, uint64_t(host.otime));
    putWord(address + 44, uint64_t(host.ctime));
    putWord(address + 52, host.nsems);
}

void getShmidDs(hostIpc::ShmidDs* host, SubjectAddress address)
{
    *host = hostIpc::ShmidDs();
    getIpc64Perm(&host->perm, address);
    // The segment size comes directly after the permission block, which puts the times at 40, 48
    // and 56, four bytes later than in the message and semaphore records.
    host->segsz = word(address + 36);
    host->atime = int32_t(word(address + 40));
    host->dtime = int32_t(word(address + 48));
    host->ctime = int32_t(word(address + 56));
    host->cpid = int32_t(word(address + 64));
    host->lpid = int32_t(word(address + 68));
    host->nattch = word(address + 72);
}

void putShmidDs(SubjectAddress address, const hostIpc::ShmidDs& host)
{
    putIpc64Perm(address, host.perm);
    // Offsets must match getShmidDs, since a program may read a record, change it and hand it
    // back.
    putWord(address + 36, host.segsz);
    putWord(address + 40, uint64_t(host.atime));
    putWord(address + 48, uint64_t(host.dtime));
    putWord(address + 56, uint64_t(host.ctime));
    putWord(address + 64, uint32_t(host.cpid));
    putWord(address + 68, uint32_t(host.lpid));
    putWord(address + 72, host.nattch);
}

void putShmInfo(SubjectAddress address, const hostIpc::ShmInfo& host)
{
    // Six consecutive words make up the 24 bytes of kShmInfoSize; each cast keeps the low 32 bits
    // of its total.
    const uint32_t words[6] = {uint32_t(host.usedIds),      uint32_t(host.shmTot),
                               uint32_t(host.shmRss),       uint32_t(host.shmSwp),
                               uint32_t(host.swapAttempts), uint32_t(host.swapSuccesses)};
    putSubjectWords(words, address, 6);
}

}  // namespace ipcRecords
