// What the own process's /proc answers for an entry of the path table, by operation (the
// table is SubjectLinuxProcEntries.def).
#ifndef HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROCENTRIES_H
#define HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROCENTRIES_H

enum SubjectProcColumn : int {
    SUBJECT_PROC_STAT,
    SUBJECT_PROC_PREAD,
    SUBJECT_PROC_READLINK,
    SUBJECT_PROC_GETDENTS,
    SUBJECT_PROC_ACCESS,
    SUBJECT_PROC_UTIME,
    SUBJECT_PROC_STATFS,
    SUBJECT_PROC_CHDIR,
    SUBJECT_PROC_COLUMN_COUNT,
};

enum SubjectProcAction : char {
    ON_PROC_PATH = 'P',
    ON_WORLD_PROC = 'W',
    THROUGH_LINK = 'K',
    SYNTHESISED = 'S',
    HOST_FILE = 'H',
    IS_DIRECTORY = 'D',
    NOT_A_LINK = 'N',
    FAKE_LISTING = 'G',
    NOT_A_DIRECTORY = 'E',
    NOT_EMULATED = 'F',
};

// The action for a table index; NOT_EMULATED for the host's own entries (-1) and beyond.
SubjectProcAction subjectProcAction(SubjectProcColumn column, int index);
// The path-table entry a row was written for (rows and entries must stay in step).
const char* subjectProcEntryPath(int index);

#endif
