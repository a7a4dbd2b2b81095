// The line merge of the account files: the host's /etc/passwd, group, shadow or gshadow and the
// subject world's copy become the one text the subject reads. The host's lines come first (its
// NIS lines dropped), then the world's; where both files list one account, one of the two lines
// goes by the file's rule. Lines that are not well-formed records are kept as they stand.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_ACCOUNTLINEMERGE_H
#define HELIART_FUSE_SYSCALLS_SLINUX_ACCOUNTLINEMERGE_H

#include <stdint.h>

struct TextFileBuffer;

struct AccountFileFormat {
    uint32_t fieldCount;
    uint32_t requiredFields;  // bit n: field n must not be empty
    // The field holding the uid or gid that decides a clash of names; -1 for the password files,
    // where the clash is decided by which side's passwords the subject is to see.
    int32_t idField;
};

extern const AccountFileFormat passwdFormat;
extern const AccountFileFormat groupFormat;
extern const AccountFileFormat shadowFormat;
extern const AccountFileFormat groupShadowFormat;

// Leaves the merged text in `host`; `world` keeps its text (its cursor moves). `worldWins` is
// the rule of the formats without an id: on, a name both files list keeps the world's line.
void mergeAccountLines(const AccountFileFormat& format, TextFileBuffer* world,
                       TextFileBuffer* host, bool worldWins);

#endif
