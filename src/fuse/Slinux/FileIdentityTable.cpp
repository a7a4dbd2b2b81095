// The process's table of file identities by descriptor: nothing is recorded yet.
#include "fuse/Slinux/FileIdentityTable.h"

FileIdentityTable* fileIdentityTable = nullptr;

void FileIdentityTable::copyEntry(FileIdentityTable*, int, int) {}
