// One open subject descriptor's record, shared by every descriptor that dup made from it and by
// the tables of forked processes. The descriptor table's lock guards the count; the record,
// its path and its cached blocks are freed with the last reference.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_FILEDESCRIPTORENTRY_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_FILEDESCRIPTORENTRY_H

#include <stdint.h>

// Merged /etc files, directory listings and the text of an open generated /proc file keep
// their built content here.
struct CachedFileContent {
    uint8_t* bytes;  // malloc'd, owned
    uint64_t size;
};

class FileDescriptorEntry {
public:
    // All fields zero, count 1; `hostPath` (may be null) is copied.
    static FileDescriptorEntry* create(int32_t type, const char* hostPath, uint64_t magic);

    // Under the table's lock: one more descriptor refers to the entry.
    void retain() { referenceCount++; }
    // Under the table's lock: one reference fewer; the last frees the entry, its path and its
    // cached blocks. True when it was freed.
    bool release();

    int32_t type;           // FileDescriptorType; 0 a plain host file or directory
    char* hostPath;         // owned jailed path, or null
    uint32_t openFlags;     // the host open flags, for kinds that answer by them
    int32_t ownerPid;       // the process a /proc path names
    uint64_t offset;        // kinds whose content is synthesised keep their own offset
    uint64_t fileSystemMagic;
    CachedFileContent cached[2];
    uint64_t recordResume;  // a /proc text made record by record: where its next record starts
    uint8_t pathFixed;      // clear: the path follows the descriptor's link in /proc/self/fd
    uint8_t positionForm;   // how a directory's positions are shown; 0 until first asked
    uint32_t referenceCount;
};

#endif
