// The single log destination: a per-process file, a standard stream or the shared file.
#ifndef HELIART_ERRORMANAGER_TAMBER_LOGFILEHANDLER_H
#define HELIART_ERRORMANAGER_TAMBER_LOGFILEHANDLER_H

#include <stdarg.h>
#include <stdint.h>

// Why the log could not be opened; 0 while nothing failed.
enum LogOpenFailure : int32_t {
    LOG_OPEN_OK = 0,
    LOG_OPEN_NO_FREE_NAME = 1,
    LOG_OPEN_DIRECTORY_NOT_WRITABLE = 2,
    LOG_OPEN_NO_SUBJECT_PROGRAM = 3,
    LOG_OPEN_READ_ONLY_FILE_SYSTEM = 4,
    LOG_OPEN_FILE_SYSTEM_FULL = 5,
    LOG_OPEN_OTHER_ERROR = 6,
};

// The log is opened on its first write, because the per-process name needs the subject
// program. Every write formats into a buffer of its own call and ends in a single write(), so
// concurrent writers and a signal handler that interrupts a writer never corrupt each other's
// text and never wait for a lock.
class LogFileHandler {
public:
    static constexpr int kNameSize = 4096;
    static constexpr int kFormatSize = 4096;
    static constexpr int kMaxCounter = 99999;

    LogFileHandler();

    bool vprintf(const char* format, va_list args);
    bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Quiet variant for warnings: reports neither open nor write failures, and drops the line
    // when the open it performs fails.
    void vwrite(const char* format, va_list args);
    // Writes `text` verbatim.
    bool print(const char* text);
    // Opens the log now when it is still unopened: after a change of identity the process may
    // no longer create it in the log directory, and its messages would fall back to the
    // program's standard error. A failure is reported as a first write's would be.
    void openBeforeIdentityChange();
    // The log file for the translator that an execve starts: its descriptor, kept open across
    // the execve, or -1 when the log is a standard stream or not open.
    int descriptorForExec();
    // Takes over the log a translator handed over across an execve (a new log is then not made
    // where the process's account may no longer create one); a descriptor that is not an open
    // regular file is ignored. Only while no log is open yet.
    void adoptHandedOverDescriptor(int fd);

    // Fork holds the opening, so that no thread is half way through it when the child is
    // made (the child would wait for that thread for ever); released in parent and child.
    void holdOpeningForFork();
    void releaseOpeningAfterFork();

    void openLogFile();
    void openSingleLogFile();
    // Tells the user, once, why the log fell back to standard error.
    void reportError();
    void writeHeader(int fd);

    // Scratch text of the crash signal handler (it builds the core file name here).
    char scratch[kNameSize];
    // -1 until the log is opened; others may replace it by a copy of the same open file.
    int32_t descriptor;
    // The log file's path; empty for standard streams and before any file is opened.
    char fileName[kNameSize];
    int32_t openFailure;
    int32_t openErrno;

private:
    // The descriptor to write to, opening the log when it is still unopened; *opened is false
    // when the log fell back to standard error during this call. One thread opens; the others
    // wait for it, and a signal handler that interrupts the opening thread writes to standard
    // error instead of waiting for itself.
    int descriptorForWriting(bool* opened);
    // Chooses and opens the destination; false when it had to fall back to standard error.
    bool openDestination();
    bool writeText(int fd, const char* text, long length);
    int adoptDescriptor(int fd);
    void publishDescriptor(int fd);

    // Host thread id of the thread that is opening the log, 0 otherwise.
    int32_t openingThread_;
};

extern LogFileHandler logFileHandler;

// The subject program object registers its program path here when it is created; the
// per-process log name is built from its base name (the text is copied). Null until then.
void setSubjectProgramPathForLog(const char* path);
const char* subjectProgramPathForLog();

#endif
