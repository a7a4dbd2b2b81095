// The log destination: opened on first write, falls back to standard error for good.
#include "errorManager/tamber/LogFileHandler.h"

#include "configuration/VellocConfig.h"
#include "configuration/VersionTexts.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "platform/OwnFileWrites.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Opens the log on the first write and sends text to it. Every write gets its descriptor from
// descriptorForWriting, which lets one thread at a time open the destination, with openingThread_
// as the lock, while the others wait. A failed open leaves standard error as the destination and
// is signalled to the opening call alone, so it is reported at most once. Log files are moved,
// given any header and then published, because other threads may use the descriptor as soon as it
// is set. An open log can also be passed across an exec and adopted by the next program.
extern char** environ;

LogFileHandler logFileHandler;

static const char* subjectProgramPath = nullptr;

// A copy: the program object replaces its own path text once the program is examined.
void setSubjectProgramPathForLog(const char* path)
{
    // Copied before the old text is freed, so passing the currently stored pointer works too. Null
    // clears the path.
    char* copy = path != nullptr ? strdup(path) : nullptr;
    free(const_cast<char*>(subjectProgramPath));
    subjectProgramPath = copy;
}
// The pointer is valid until the next setSubjectProgramPathForLog call.
const char* subjectProgramPathForLog() { return subjectProgramPath; }

LogFileHandler::LogFileHandler()
    : descriptor(-1), openFailure(LOG_OPEN_OK), openErrno(0), openingThread_(0)
{
    scratch[0] = '\0';
    fileName[0] = '\0';
}

// Runs with openingThread_ held. The open functions return nothing: success shows as a descriptor
// other than -1, failure as openFailure.
bool LogFileHandler::openDestination()
{
    openFailure = LOG_OPEN_OK;
    switch (LOGFILE_STREAM) {
    case LOG_TO_STDOUT:
        descriptor = 1;
        break;
    case LOG_TO_STDERR:
        descriptor = 2;
        break;
    case LOG_TO_SHARED_FILE:
        openSingleLogFile();
        break;
    default:
        openLogFile();
        break;
    }
    if (descriptor != -1)
        return true;
    // Storing 2 makes the fallback permanent: later calls find a descriptor and do not try the
    // open again.
    descriptor = 2;
    return false;
}

// Sets `opened` to false just for the call whose own open failed; threads that waited for it get
// true and the fallback descriptor.
int LogFileHandler::descriptorForWriting(bool* opened)
{
    *opened = true;
    int ready = __atomic_load_n(&descriptor, __ATOMIC_ACQUIRE);
    // The quick path needs both: a descriptor, and no thread holding the opening.
    if (__atomic_load_n(&openingThread_, __ATOMIC_ACQUIRE) == 0 && ready != -1)
        return ready;
    int32_t self = Utility::getThreadId();
    int32_t opener = 0;
    // On failure the exchange stores the current holder's id in `opener`, which tells waiting for
    // another thread apart from re-entry by this one.
    if (__atomic_compare_exchange_n(&openingThread_, &opener, self, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        // Another thread may have finished the open between the first look and taking the lock;
        // opening again would create a second log.
        if (descriptor == -1)
            *opened = openDestination();
        __atomic_store_n(&openingThread_, 0, __ATOMIC_RELEASE);
        return descriptor;
    }
    // Waiting here would never end, since this thread is itself the holder.
    if (opener == self) {
        // Written from inside the open (the descriptor warning) or from a signal handler that
        // interrupted it.
        return descriptor != -1 ? descriptor : 2;
    }
    while (__atomic_load_n(&openingThread_, __ATOMIC_ACQUIRE) != 0)
        sched_yield();
    return descriptor;
}

// Takes the opening lock so that no other thread is halfway through an open when the process
// forks; a child would inherit the lock but not the thread that releases it. Not re-entrant: a
// second call by the holder spins forever.
void LogFileHandler::holdOpeningForFork()
{
    const int32_t self = Utility::getThreadId();
    for (;;) {
        int32_t opener = 0;
        if (__atomic_compare_exchange_n(&openingThread_, &opener, self, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return;
        sched_yield();
    }
}

void LogFileHandler::releaseOpeningAfterFork()
{
    // Stored without comparing the holder, so it also works in a child, whose thread id differs
    // from the one recorded.
    __atomic_store_n(&openingThread_, 0, __ATOMIC_RELEASE);
}

// What both log files need before a name is built: a subject program and a writable log
// directory. False when that settles the open: a failure is recorded, or, with no directory
// configured, the log is standard error.
static bool logDirectoryUsable(LogFileHandler* log)
{
    if (subjectProgramPathForLog() == nullptr) {
        log->openFailure = LOG_OPEN_NO_SUBJECT_PROGRAM;
        return false;
    }
    if (LOGFILE_PATH == nullptr || LOGFILE_PATH[0] == '\0') {
        log->fileName[0] = '\0';
        // No directory is a valid setting, not a failure: the descriptor is set, so
        // openDestination returns true.
        log->descriptor = 2;
        return false;
    }
    if (access(LOGFILE_PATH, W_OK) != 0) {
        log->openErrno = errno;
        log->openFailure = LOG_OPEN_DIRECTORY_NOT_WRITABLE;
        return false;
    }
    return true;
}

// "/usr/bin/ls" gives "ls"; a path without a slash is returned whole. The result points into
// `path`.
static const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

static LogOpenFailure failureForOpenError(int error)
{
    if (error == ENOSPC)
        return LOG_OPEN_FILE_SYSTEM_FULL;
    if (error == EROFS)
        return LOG_OPEN_READ_ONLY_FILE_SYSTEM;
    return LOG_OPEN_OTHER_ERROR;
}

// Returns the descriptor to use from now on. A failed move costs only a report, since the unmoved
// descriptor still works.
int LogFileHandler::adoptDescriptor(int fd)
{
    int moved = Utility::moveFileDescriptorHigh(fd, false);
    if (moved == -1) {
        reportLogDescriptorNotMoved(HELIART_REPORT_STATE(), fd);
        return fd;
    }
    return moved;
}

void LogFileHandler::publishDescriptor(int fd)
{
    // Other threads take the descriptor without waiting once it is set: set it only when the
    // file is complete (moved, header written), never a descriptor that is about to be closed.
    __atomic_store_n(&descriptor, fd, __ATOMIC_RELEASE);
}

// Creates a log of this process's own. Program /usr/bin/ls with pid 1234 first tries
// heliart.log.ls.1234.0, then heliart.log.ls.1234.1 and so on up to kMaxCounter.
void LogFileHandler::openLogFile()
{
    if (!logDirectoryUsable(this))
        return;
    const char* base = baseName(subjectProgramPathForLog());
    int pid = (int)getpid();
    for (int counter = 0; counter <= kMaxCounter; ++counter) {
        int length = snprintf(fileName, sizeof fileName, "%s/heliart.log.%s.%d.%d", LOGFILE_PATH,
                              base, pid, counter);
        // A cut name would be another file's name.
        if (length < 0 || (size_t)length >= sizeof fileName) {
            openErrno = ENAMETOOLONG;
            openFailure = LOG_OPEN_OTHER_ERROR;
            return;
        }
        // O_EXCL makes an existing name fail instead of being reused, which is what moves the loop
        // to the next number.
        int fd = open(fileName, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            // The move comes first because the header prints the descriptor's number.
            fd = adoptDescriptor(fd);
            writeHeader(fd);
            publishDescriptor(fd);
            return;
        }
        openErrno = errno;
        // Another name cannot cure a full or read-only file system, so the loop stops; other
        // errors try the next number.
        if (openErrno == ENOSPC || openErrno == EROFS) {
            openFailure = failureForOpenError(openErrno);
            return;
        }
    }
    openFailure = LOG_OPEN_NO_FREE_NAME;
}

// Opens the one file that processes share. It gets no header, since each process would add its own
// in the middle of the others' lines.
void LogFileHandler::openSingleLogFile()
{
    if (!logDirectoryUsable(this))
        return;
    int length = snprintf(fileName, sizeof fileName, "%s/heliart.log", LOGFILE_PATH);
    if (length < 0 || (size_t)length >= sizeof fileName) {
        openErrno = ENAMETOOLONG;
        openFailure = LOG_OPEN_OTHER_ERROR;
        return;
    }
    // Every user writes into this directory: never follow a planted link, never block on a
    // planted FIFO, and only append to a regular file of our own or of root.
    int fd = open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        openErrno = errno;
        openFailure = failureForOpenError(openErrno);
        return;
    }
    struct stat st;
    // fstat examines the file actually opened, so a change of the name after the open does not
    // matter.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != geteuid() && st.st_uid != 0)) {
        close(fd);
        // The refusal may come without a system error, so one is set for the report's strerror
        // text.
        openErrno = EPERM;
        openFailure = LOG_OPEN_OTHER_ERROR;
        return;
    }
    publishDescriptor(adoptDescriptor(fd));
}

// Takes the descriptor as an argument because the member is not set until the header is complete.
// Standard error gets no header.
void LogFileHandler::writeHeader(int fd)
{
    if (fd == 2)
        return;
    OwnFileWrites ownWrites;
    Utility::writeFormatted(fd, "[Start of log (to fd %d): ", fd);
    // The log may be opened before the configuration or the program's arguments exist; the header
    // then omits them.
    if (vellocConfig != nullptr && vellocConfig->subjectArgv != nullptr) {
        for (int i = 0; i < vellocConfig->subjectArgc; ++i)
            Utility::writeFormatted(fd, " %s", vellocConfig->subjectArgv[i]);
    }
    Utility::writeFormatted(fd, "]\n%s\n%s\n--------------\n", versionText, buildTimeText);
    time_t now = time(nullptr);
    char timeText[64];
    // The substitute ends in a newline as ctime_r's text does, which keeps the separator on its
    // own line.
    if (ctime_r(&now, timeText) == nullptr)
        strcpy(timeText, "?\n");
    Utility::writeFormatted(fd, "Log Created at: %s--------------\n", timeText);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        Utility::writeLine(fd, *entry);
    Utility::writeFormatted(fd, "END_HEADER\n\n");
}

// Turns the recorded openFailure into its catalogued report; LOG_OPEN_OK reports nothing. Called
// after the opening lock is released, so these reports can use the log themselves.
void LogFileHandler::reportError()
{
    ReportState state = HELIART_REPORT_STATE();
    switch (openFailure) {
    case LOG_OPEN_NO_FREE_NAME:
        reportLogNameExhausted(state, fileName);
        break;
    case LOG_OPEN_DIRECTORY_NOT_WRITABLE:
        reportLogDirectoryNotWritable(state, LOGFILE_PATH);
        break;
    case LOG_OPEN_NO_SUBJECT_PROGRAM:
        reportLogInitialisationFailure(state, kProductShortName);
        break;
    case LOG_OPEN_READ_ONLY_FILE_SYSTEM:
        reportLogFileSystemReadOnly(state, fileName);
        break;
    case LOG_OPEN_FILE_SYSTEM_FULL:
        reportLogFileSystemFull(state, fileName);
        break;
    case LOG_OPEN_OTHER_ERROR:
        reportLogOpenError(state, fileName, strerror(openErrno), openErrno);
        break;
    default:
        break;
    }
}

bool LogFileHandler::writeText(int fd, const char* text, long length)
{
    // Nothing to write counts as success.
    if (length <= 0)
        return true;
    ssize_t written;
    {
        OwnFileWrites ownWrites;
        written = write(fd, text, (size_t)length);
    }
    if (written == (ssize_t)length)
        return true;
    int error = errno;
    if (error == ENOSPC)
        reportLogFileSystemFull(HELIART_REPORT_STATE(), fileName);
    else
        reportLogWriteFailure(HELIART_REPORT_STATE(), kProductShortName, fileName,
                              strerror(error), error);
    return false;
}

// Formats into `buffer` (kFormatSize bytes); a longer text is cut to kFormatSize - 1 bytes.
static long formatInto(char* buffer, const char* format, va_list args)
{
    int length = vsnprintf(buffer, LogFileHandler::kFormatSize, format, args);
    if (length < 0)
        return 0;
    // vsnprintf returns the length the whole text would have had, so a cut text's length is
    // brought down to what the buffer holds.
    return length < LogFileHandler::kFormatSize ? length : LogFileHandler::kFormatSize - 1;
}

// True only when the destination opened and the whole text was written.
bool LogFileHandler::vprintf(const char* format, va_list args)
{
    bool opened;
    int fd = descriptorForWriting(&opened);
    if (!opened)
        reportError();
    char buffer[kFormatSize];
    long length = formatInto(buffer, format, args);
    if (length == 0)
        return opened;
    // The write stands before `opened` so that the text still reaches standard error after a
    // failed open.
    return writeText(fd, buffer, length) && opened;
}

bool LogFileHandler::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool result = vprintf(format, args);
    va_end(args);
    return result;
}

// The silent counterpart of vprintf: neither a failed open nor a failed write is reported. The
// call whose open fails writes nothing; later ones go to standard error.
void LogFileHandler::vwrite(const char* format, va_list args)
{
    bool opened;
    int fd = descriptorForWriting(&opened);
    if (!opened)
        return;
    char buffer[kFormatSize];
    long length = formatInto(buffer, format, args);
    if (length > 0) {
        OwnFileWrites ownWrites;
        ssize_t ignored = write(fd, buffer, (size_t)length);
        (void)ignored;
    }
}

// Takes finished text: percent signs stay as they are, and the kFormatSize limit does not apply.
bool LogFileHandler::print(const char* text)
{
    bool opened;
    int fd = descriptorForWriting(&opened);
    if (!opened)
        reportError();
    return writeText(fd, text, (long)strlen(text)) && opened;
}

void LogFileHandler::openBeforeIdentityChange()
{
    // Without a program there is nothing running that a log would be kept for.
    if (subjectProgramPathForLog() == nullptr)
        return;
    bool opened;
    // Called for its effect of opening the log now, under the present identity, instead of at the
    // first write.
    descriptorForWriting(&opened);
    if (!opened)
        reportError();
}

// Returns the log's descriptor prepared to survive an exec, or -1 when there is none to pass on.
int LogFileHandler::descriptorForExec()
{
    const int fd = __atomic_load_n(&descriptor, __ATOMIC_ACQUIRE);
    if (fd < 0 || fileName[0] == '\0')
        return -1;
    const int flags = fcntl(fd, F_GETFD);
    // Clearing FD_CLOEXEC alters the descriptor itself, so it stays inheritable even if the exec
    // then fails.
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0)
        return -1;
    return fd;
}

// Takes ownership of `fd`: it becomes the log, or is closed when a log is already set or it is no
// regular file.
void LogFileHandler::adoptHandedOverDescriptor(int fd)
{
    if (fd < 0)
        return;
    struct stat st;
    if (__atomic_load_n(&descriptor, __ATOMIC_ACQUIRE) != -1 || fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        // A number that is not open, or that is already the log's own descriptor, must not be
        // closed.
        if (fcntl(fd, F_GETFD) >= 0 && fd != __atomic_load_n(&descriptor, __ATOMIC_ACQUIRE))
            close(fd);
        return;
    }
    // Undoes what descriptorForExec did, so other programs started later do not inherit the log.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The file's name, for messages that point the user at it.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, fileName, sizeof fileName - 1);
    // readlink does not terminate its result, hence the byte kept free above; on failure the name
    // becomes empty.
    fileName[length > 0 ? length : 0] = '\0';
    writeHeader(fd);
    publishDescriptor(fd);
}
