// Examination of a program file before it is started or executed, as the x86 kernel would
// check it: access, kind (ELF or "#!" script), interpreter and set-ID bits.
#ifndef HELIART_FUSE_SLINUX_FILEEXAMINER_H
#define HELIART_FUSE_SLINUX_FILEEXAMINER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

class ArgumentList;
class Fuse;

struct MagicEntry {
    uint32_t kind; // a FileExaminer kind; KIND_END ends the table
    const char* magic;
    int32_t offset;
    int32_t length;
};

// 32- and 64-bit ELF files and "#!" scripts.
extern const MagicEntry standardMagicTable[];

class FileExaminer {
public:
    enum Kind : uint32_t {
        KIND_ELF = 0,
        KIND_SCRIPT = 2,
        KIND_NOT_EXECUTABLE = 3, // the examination stopped
        KIND_SPECIAL = 4,        // a descriptor path of the own process
        KIND_END = 5,
    };
    static constexpr int kHeaderSize = 100;
    // The bytes of a "#!" line the kernel looks at.
    static constexpr int kScriptLineSize = 256;
    static constexpr int kOptionalArgumentSize = 256;
    static constexpr uint32_t kDeepestInterpreter = 5;

    FileExaminer(const char* path, int descriptor, const MagicEntry* magicTable);
    ~FileExaminer();
    FileExaminer(const FileExaminer&) = delete;
    FileExaminer& operator=(const FileExaminer&) = delete;

    // True when the file may be started; otherwise `error` says why.
    bool examine(bool recursive);
    bool isSetuid();
    // True when the file is special (or the redirection failed): the examination ends.
    bool checkSpecialFile();
    // The start-up report of a failed examination; ends the process.
    void handleStartupError(char* programName);
    // The host path of an ELF interpreter (PT_INTERP) named `name`: walked in the jail when
    // there is a world root, else behind the interpreter root. 0 or an errno value. The loader
    // opens the interpreter through this path, never through the text as written.
    static int jailInterpreterPath(const char* name, char* out, size_t size);

    uint32_t kind;
    uint32_t error;
    int32_t descriptor;
    uint8_t closeDescriptor;
    uint8_t setIdFlag;
    char* path;
    struct stat statRecord;
    uint8_t statDone;
    struct statvfs statvfsRecord;
    uint8_t statvfsDone;
    const MagicEntry* magicTable;
    uint8_t needsTranslation;
    FileExaminer* interpreterExaminer;
    char* jailedInterpreterPath;
    char* interpreterName;
    char* optionalArgument;
    uint8_t notRegular;
    uint8_t interpreterFailed;
    // An x86 ELF file the kernel's checks refuse (error holds their errno).
    uint8_t malformed;
    // How many scripts name this file as their interpreter, in a chain.
    uint32_t scriptDepth;
    // Strings that no longer belong to the examiner (the caller took them).
    uint32_t pathHandedOver;
    uint32_t jailedInterpreterPathHandedOver;
    uint32_t interpreterNameHandedOver;
    uint32_t optionalArgumentHandedOver;

private:
    bool openIfNeeded();
    bool fetchStat();
    bool fetchStatvfs();
    void checkAccess();
    void readHeader();
    void examineScript(bool recursive);
    void examineElf(bool recursive);
    // The checks of an ELF interpreter named by PT_INTERP: 0 or the errno execve gives.
    int examineInterpreter();
    void replacePath(char* ownedPath);
};

// Follows a script's interpreter examiners; true when the last one is special.
bool isSpecialExaminerChain(FileExaminer* examiner);

// The "#!" rule: the list becomes interpreter name, [optional argument], script path (as the
// subject sees it, a copy the list owns), then the old argv[1], argv[2], ... The list takes the
// two strings.
void rewriteArgumentsForScript(ArgumentList* list, const char* scriptPath, char* interpreterName,
                               char* optionalArgument);
// The same at start-up; the switch registry's subject arguments are replaced by the list's.
void rewriteStartupArgumentsForScript(Fuse* fuse, ArgumentList* list, const char* scriptPath,
                                      char* interpreterName, char* optionalArgument);

#endif
