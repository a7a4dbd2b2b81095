// The process's table of file identities by descriptor, as far as descriptor duplication
// needs it.
// STAND-IN (library heliart_fuse_slinux_standins) until its owner's version is linked.
#ifndef HELIART_FUSE_SLINUX_FILEIDENTITYTABLE_H
#define HELIART_FUSE_SLINUX_FILEIDENTITYTABLE_H

class FileIdentityTable {
public:
    // Copies the identity record of oldfd to newfd.
    static void copyEntry(FileIdentityTable* table, int oldfd, int newfd);
};

// The process's one table; null while none exists.
extern FileIdentityTable* fileIdentityTable;

#endif
