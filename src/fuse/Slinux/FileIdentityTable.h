// Which file each of the subject's descriptors refers to (device, inode, modification times),
// by host descriptor number. Records are filled with fstat the first time they are read, so
// open, dup and close never stat the file. The ELF loader reads them to describe a mapped file.
//
// Callers: resetEntry(fd, 0) after a successful open, creat, openat or inotify_init; copyEntry
// after dup, dup2 and fcntl F_DUPFD; clearEntry on close, on the target of dup2 before it is
// replaced, and by the ELF loader before it closes a file it opened itself.
#ifndef HELIART_FUSE_SLINUX_FILEIDENTITYTABLE_H
#define HELIART_FUSE_SLINUX_FILEIDENTITYTABLE_H

#include <stdint.h>

// Device 0 marks an empty record.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    uint64_t modificationTime;  // st_mtime, seconds
    uint64_t secondTimeWord;    // the modification nanoseconds and change time, stamped
    uint32_t flags;
};

class FileIdentityTable {
public:
    static constexpr int32_t kInitialCapacity = 32;

    FileIdentityTable();
    ~FileIdentityTable();
    FileIdentityTable(const FileIdentityTable&) = delete;
    FileIdentityTable& operator=(const FileIdentityTable&) = delete;

    // fd's record, filled from fstat when empty (it stays empty when fstat fails); all zero
    // for fd < 0 or at or beyond the capacity.
    static void lookup(FileIdentity* out, FileIdentityTable* table, int fd);
    // Empties fd's record; nothing for fd < 0 or beyond the capacity.
    static void clearEntry(FileIdentityTable* table, int fd);
    // newFd's record becomes a copy of oldFd's (empty when oldFd is beyond the capacity);
    // nothing when either is negative or they are equal. Grows the table for newFd.
    static void copyEntry(FileIdentityTable* table, int oldFd, int newFd);
    // fd's record becomes empty with the given flags, so that the next lookup fills it;
    // nothing for fd < 0. Grows the table for fd.
    static void resetEntry(FileIdentityTable* table, int fd, uint32_t flags);

    int32_t capacity;
    FileIdentity* records;
    // A SimpleSpinLock word over the whole table (not a translator lock: no owner, signals
    // are not deferred). lookup calls fstat while holding it.
    uint32_t lock;

private:
    // Makes fd a valid index (doubling); false when the memory could not be had, the table
    // then unchanged. Called with the lock held.
    bool growFor(int fd);
};

// The process's one table.
extern FileIdentityTable identityTable;

#endif
