// The exec hand-over file: writing, the inherited-descriptor scan, reading and validation.
#include "TestFuse.h"

#include "configuration/VellocConfig.h"
#include "fuse/common/ExecData.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

// Passes state between two TestFuse objects in one process, the way an exec passes an open
// descriptor from one program image to the next. The writer stores the file's own inode number,
// the record, the current root and the kept signals; the reader finds the file, then
// takeOverExecData reads it, validates it and closes it. The search uses the descriptor in
// vellocConfig when one is set and scans the open ones otherwise, while secureStartFlag limits
// what is accepted, so the fixture resets both. Tests start from a sample record with distinctive
// values, which makes a lost field show. Refusals end the process and are therefore provoked in
// children.
ExecData sampleRecord(const char* root)
{
    ExecData record;
    memset(&record, 0, sizeof(record));
    record.setCheckNumbers();
    record.trailingLength = (int32_t)strlen(root);
    record.outsideParent = 1;
    strcpy(record.commandName, "longcommandname");
    record.clientIdentitySeconds = 0x1122334455667788ull;
    record.clientIdentityNanoseconds = 999999999;
    record.tracerPid = 4321;
    record.traceSysGood = 1;
    record.traceExec = 1;
    record.traceVforkDone = 1;
    record.traceExit = 1;
    record.resumeMode = 2;
    record.logDescriptor = 1234;
    return record;
}

// Holds the two globals that steer the search and the take-over at known values, since a test may
// change either of them.
class ExecHandOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDescriptor = vellocConfig->execDataDescriptor;
        // -1 means that no descriptor was given, which makes findExecDataFile scan the open ones.
        vellocConfig->execDataDescriptor = -1;
        secureStartFlag = 0;
    }
    void TearDown() override
    {
        vellocConfig->execDataDescriptor = savedDescriptor;
        secureStartFlag = 0;
    }
    int32_t savedDescriptor;
};

TEST_F(ExecHandOverTest, WrittenFileIsUnlinkedInheritableAndMarked)
{
    TestFuse writer;
    writeExecDataFile(&writer, sampleRecord("/i386/jail"), "/i386/jail");
    int fd = writer.getExecDataDescriptor();
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // Read and write for the owner plus set-group-ID is an unusual mode for a plain file, and it
    // helps the scan to recognize a finished hand-over file.
    EXPECT_EQ(st.st_mode & 07777, 02600u);
    // The file has no name any more, so it vanishes with its last descriptor.
    EXPECT_EQ(st.st_nlink, 0u);
    // Eight bytes of inode number, the record, then the 10 characters of the root without a
    // terminator; trailingLength in the record tells the reader where the root ends.
    EXPECT_EQ(st.st_size, (off_t)(8 + sizeof(ExecData) + strlen("/i386/jail")));
    // Close-on-exec must be off, or the next program image would not inherit the file.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The writer has to rewind, because the scan does not take a file whose offset has moved.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    uint64_t inode;
    // pread leaves the offset alone. The stored number ties the content to this very file: the
    // same bytes in another file would not match its inode.
    ASSERT_EQ(pread(fd, &inode, 8, 0), 8);
    EXPECT_EQ(inode, (uint64_t)st.st_ino);
    writer.closeExecDataFile();
    EXPECT_EQ(writer.getExecDataDescriptor(), -1);
}

TEST_F(ExecHandOverTest, FileHasNoPermissionsWhileItIsWritten)
{
    TestFuse writer;
    // Creation alone leaves mode 0; the final mode comes with finishExecDataFile, once the content
    // is complete.
    createExecDataFile(&writer);
    struct stat st;
    ASSERT_EQ(fstat(writer.getExecDataDescriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
    writer.closeExecDataFile();
}

// Another thread's files keep the modes it asks for while hand-over files are written: the
// writer must not narrow the process-wide umask, even for a moment.
TEST_F(ExecHandOverTest, WritingLeavesOtherThreadsFileModesAlone)
{
    // With this mask a file requested as 0666 comes out as 0644, which the creator thread takes as
    // the sign that nobody has changed the mask.
    mode_t savedMask = umask(022);
    char directory[] = "/tmp/heliart-umask.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    struct Shared {
        std::string directory;
        volatile bool stop;
        volatile int created;
        int narrowed;
    } shared = {directory, false, 0, 0};
    pthread_t creator;
    ASSERT_EQ(pthread_create(&creator, nullptr, [](void* raw) -> void* {
        Shared* s = static_cast<Shared*>(raw);
        std::string name = s->directory + "/f";
        while (!s->stop) {
            // O_EXCL guarantees a new file in each round, so its mode reflects the mask at that
            // moment and not that of an earlier file.
            int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
            if (fd >= 0) {
                struct stat st;
                if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644) {
                    s->narrowed++;
                }
                close(fd);
                unlink(name.c_str());
                s->created++;
            }
        }
        return nullptr;
    }, &shared), 0);
    // At least 400 hand-over files, and as many as it takes the creator to make 100 of its own.
    for (int i = 0; i < 400 || shared.created < 100; i++) {
        TestFuse writer;
        writeExecDataFile(&writer, sampleRecord(""), "");
        writer.closeExecDataFile();
    }
    // The thread must have ended before the directory is removed and the mask restored: it may
    // still have a file there, and a changed mask would count as narrowing.
    shared.stop = true;
    pthread_join(creator, nullptr);
    rmdir(directory);
    umask(savedMask);
    // Without this check the test would also pass if the creator had never made a file.
    EXPECT_GT(shared.created, 0);
    EXPECT_EQ(shared.narrowed, 0);
}

TEST_F(ExecHandOverTest, ScanFindsTheFileAndTakesTheStateOver)
{
    // A decoy that passes every test but the self-inode is passed over and left at offset 0.
    char decoyName[] = "/tmp/heliart-decoy.XXXXXX";
    int decoy = mkstemp(decoyName);
    ASSERT_GE(decoy, 0);
    unlink(decoyName);
    // The first eight bytes, "01234567", stand where the file's own inode number would have to be.
    ASSERT_EQ(write(decoy, "0123456789abcdef", 16), 16);
    fchmod(decoy, 02600);
    lseek(decoy, 0, SEEK_SET);

    TestFuse writer;
    writeExecDataFile(&writer, sampleRecord("/i386/jail"), "/i386/jail");
    int written = writer.getExecDataDescriptor();

    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    EXPECT_EQ(reader.getExecDataDescriptor(), written);
    // A descriptor that is not a hand-over file may be in use by someone else, so examining it
    // must not move its offset.
    EXPECT_EQ(lseek(decoy, 0, SEEK_CUR), 0);
    // The inode number is already accounted for when the file has been found; the record and the
    // root are still to be read.
    EXPECT_EQ(reader.getExecDataBytesLeft(), sizeof(ExecData) + strlen("/i386/jail"));
    ExecHandOver handOver;
    takeOverExecData(&reader, &handOver);
    EXPECT_STREQ(handOver.currentRoot, "/i386/jail");
    EXPECT_STREQ(handOver.record.commandName, "longcommandname");
    EXPECT_EQ(handOver.record.clientIdentitySeconds, 0x1122334455667788ull);
    EXPECT_EQ(handOver.record.clientIdentityNanoseconds, 999999999u);
    EXPECT_EQ(handOver.record.outsideParent, 1);
    EXPECT_EQ(handOver.record.tracerPid, 4321);
    EXPECT_EQ(handOver.record.traceSysGood, 1);
    EXPECT_EQ(handOver.record.traceExec, 1);
    EXPECT_EQ(handOver.record.traceVforkDone, 1);
    EXPECT_EQ(handOver.record.traceExit, 1);
    EXPECT_EQ(handOver.record.resumeMode, 2u);
    EXPECT_EQ(handOver.record.logDescriptor, 1234);
    EXPECT_EQ(reader.getExecDataDescriptor(), -1);
    // The take-over closes the descriptor itself. The writer still holds the old number, so it is
    // not asked to close it as well.
    EXPECT_EQ(fcntl(written, F_GETFD), -1);
    close(decoy);
}

TEST_F(ExecHandOverTest, DescriptorGivenWithOptionIsUsedDirectly)
{
    TestFuse writer;
    writeExecDataFile(&writer, sampleRecord(""), "");
    // With a descriptor given, the scan is not needed. It must still be a proper hand-over file,
    // because a wrong one is fatal here.
    vellocConfig->execDataDescriptor = writer.getExecDataDescriptor();
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    ExecHandOver handOver;
    takeOverExecData(&reader, &handOver);
    EXPECT_STREQ(handOver.currentRoot, "");
}

TEST_F(ExecHandOverTest, FileAlreadyReadIsNotTakenByTheScan)
{
    TestFuse writer;
    writeExecDataFile(&writer, sampleRecord(""), "");
    char byte;
    // One byte read moves the offset to 1. The scan then passes the file over and reports that
    // nothing was found, without ending the process.
    ASSERT_EQ(read(writer.getExecDataDescriptor(), &byte, 1), 1);
    TestFuse reader;
    EXPECT_FALSE(reader.findExecDataFile());
    writer.closeExecDataFile();
}

TEST_F(ExecHandOverTest, SecureStartTakesNeitherTracerNorRootNorLogFromTheFile)
{
    TestFuse writer;
    writeExecDataFile(&writer, sampleRecord("/i386/jail"), "/i386/jail");
    // The flag is set after writing, so the file holds the full sample and any field that comes
    // back cleared was cleared by the reader.
    secureStartFlag = 1;
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    ExecHandOver handOver;
    takeOverExecData(&reader, &handOver);
    // Fields that would let the caller steer the new process are reset: tracer and log to -1, the
    // root to empty, the trace options and resume mode to 0. The command name is still taken from
    // the file.
    EXPECT_EQ(handOver.record.tracerPid, -1);
    EXPECT_EQ(handOver.record.logDescriptor, -1);  // never a descriptor of the caller's choosing
    EXPECT_STREQ(handOver.currentRoot, "");
    EXPECT_EQ(handOver.record.traceSysGood + handOver.record.traceExec +
                  handOver.record.traceVforkDone + handOver.record.traceExit,
              0);
    EXPECT_EQ(handOver.record.resumeMode, 0u);
    EXPECT_STREQ(handOver.record.commandName, "longcommandname");

    // A real descriptor is needed, because a secure start closes the caller's socket as well as
    // setting the variable to -1.
    int socketLike = dup(0);
    int32_t daemonSocket = socketLike;
    refuseCallerDaemonSocketIfSecure(&daemonSocket);
    EXPECT_EQ(daemonSocket, -1);
    EXPECT_EQ(fcntl(socketLike, F_GETFD), -1);
    secureStartFlag = 0;
    int kept = dup(0);
    daemonSocket = kept;
    // In an ordinary start the socket is left open and the variable unchanged.
    refuseCallerDaemonSocketIfSecure(&daemonSocket);
    EXPECT_EQ(daemonSocket, kept);
    close(kept);
}

// The kept signals follow the current root; a count the file cannot hold is refused before
// it sizes a read.
TEST_F(ExecHandOverTest, KeptSignalsFollowTheRootAndTheirCountIsChecked)
{
    // The thread's share cannot exceed the number of signals in the file: with 2 kept and 5
    // claimed for the thread, 2 are taken. The last row fills the array to its limit.
    const struct {
        int32_t count;
        int32_t threadCount;
        int32_t takenThreadCount;
    } cases[] = {{0, 0, 0}, {3, 1, 1}, {2, 5, 2}, {ExecData::kMaxKeptSignals, 0, 0}};
    for (const auto& c : cases) {
        ExecData record = sampleRecord("/w");
        // Bits 0 and 63 are both set, so a mask cut to 32 bits or shifted on the way would be
        // noticed.
        record.blockedSignals = 0x8000000000000401ull;
        record.ignoredSignals = 0x40000000000000a0ull;
        record.keptSignalCount = c.count;
        record.threadKeptSignalCount = c.threadCount;
        siginfo_t kept[ExecData::kMaxKeptSignals];
        memset(kept, 0, sizeof kept);
        for (int i = 0; i < c.count; ++i) {
            // Numbers and values differ from entry to entry, so a swapped or repeated one would
            // show.
            kept[i].si_signo = 40 + i;
            kept[i].si_value.sival_int = 100 + i;
        }
        TestFuse writer;
        writeExecDataFile(&writer, record, "/w", kept);
        TestFuse reader;
        ASSERT_TRUE(reader.findExecDataFile());
        ExecHandOver handOver;
        takeOverExecData(&reader, &handOver);
        EXPECT_STREQ(handOver.currentRoot, "/w");
        EXPECT_EQ(handOver.record.blockedSignals, 0x8000000000000401ull);
        EXPECT_EQ(handOver.record.ignoredSignals, 0x40000000000000a0ull);
        EXPECT_EQ(handOver.record.keptSignalCount, c.count);
        EXPECT_EQ(handOver.record.threadKeptSignalCount, c.takenThreadCount);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(handOver.keptSignals[i].si_signo, 40 + i);
            EXPECT_EQ(handOver.keptSignals[i].si_value.sival_int, 100 + i);
        }
    }

    ExecData record = sampleRecord("");
    // One more than the reader's array can hold. The writer stores the entries without objecting,
    // so the refusal has to come from the reader's validation.
    record.keptSignalCount = ExecData::kMaxKeptSignals + 1;
    siginfo_t many[ExecData::kMaxKeptSignals + 1];
    memset(many, 0, sizeof many);
    TestFuse writer;
    writeExecDataFile(&writer, record, "", many);
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    ExecHandOver handOver;
    // The take-over runs in a child, so this process still has the file open afterwards and must
    // close it; an open hand-over file could be picked up by the scan of a later test.
    EXPECT_EXIT(takeOverExecData(&reader, &handOver), ::testing::ExitedWithCode(1),
                "ExecData::validate - numbers do not match");
    writer.closeExecDataFile();
}

TEST_F(ExecHandOverTest, OptionNamingAnotherFileEndsTheProcess)
{
    char name[] = "/tmp/heliart-other.XXXXXX";
    int other = mkstemp(name);
    ASSERT_GE(other, 0);
    unlink(name);
    ASSERT_EQ(write(other, "not a hand-over file", 20), 20);
    lseek(other, 0, SEEK_SET);
    // A descriptor named explicitly gets no second chance: where the scan would pass over a file
    // with the wrong inode number, this ends the process.
    vellocConfig->execDataDescriptor = other;
    TestFuse reader;
    EXPECT_EXIT(reader.findExecDataFile(), ::testing::ExitedWithCode(1),
                "ExecDataFile inode check failed");
    close(other);
}

TEST_F(ExecHandOverTest, RecordOfAnotherBuildEndsTheProcess)
{
    ExecData record = sampleRecord("");
    // A single changed bit in one check number is enough for a refusal.
    record.secondCheckNumber ^= 1;
    TestFuse writer;
    writeExecDataFile(&writer, record, "");
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    ExecHandOver handOver;
    EXPECT_EXIT(takeOverExecData(&reader, &handOver), ::testing::ExitedWithCode(1),
                "ExecData::validate - numbers do not match");
    writer.closeExecDataFile();
}

TEST_F(ExecHandOverTest, ReadingPastTheEndEndsTheProcess)
{
    TestFuse writer;
    writeExecDataFile(&writer, sampleRecord(""), "");
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    char buffer[256];
    // With an empty root exactly sizeof(ExecData) bytes are left, so asking for one more goes past
    // the end. The request is fatal rather than answered with a short read.
    EXPECT_EXIT(reader.readExecData(buffer, sizeof(ExecData) + 1), ::testing::ExitedWithCode(1),
                "Exec data exhausted");
    writer.closeExecDataFile();
}

TEST_F(ExecHandOverTest, HugeTrailingLengthIsRefusedBeforeAnyRead)
{
    ExecData record = sampleRecord("");
    // The record claims a root of 2 to the 30th bytes while just 2 follow it.
    record.trailingLength = 1 << 30;
    TestFuse writer;
    // The file is built step by step here so that its trailing bytes can disagree with the record.
    // The steps must run in this order, and the scan finds the file only after finishExecDataFile.
    createExecDataFile(&writer);
    writeExecData(&writer, &record, sizeof(record));
    writeExecData(&writer, "xx", 2);
    writer.finishExecDataFile();
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    ExecHandOver handOver;
    EXPECT_EXIT(takeOverExecData(&reader, &handOver), ::testing::ExitedWithCode(1),
                "numbers do not match");
    writer.closeExecDataFile();
}

// A hand-over file may come from an unprivileged caller of a set-ID program: any content ends
// in a taken-over state or in the validation's fatal report, never in a crash.
TEST_F(ExecHandOverTest, RandomFileContentsEndInAReportNotACrash)
{
    // The fixed seed gives the same 40 records in each run, so a failing case can be repeated by
    // its number.
    std::mt19937 random(11);
    for (int i = 0; i < 40; i++) {
        ExecData record;
        uint8_t* bytes = (uint8_t*)&record;
        for (size_t k = 0; k < sizeof(record); k++) {
            bytes[k] = (uint8_t)random();
        }
        // Purely random records fail at the check numbers. Even cases get valid ones to reach the
        // later checks, and every fourth also gets a root length from 0 to 63, which the 0 to 79
        // trailing bytes may or may not cover.
        if (i % 2 == 0) {
            record.setCheckNumbers();
        }
        if (i % 4 == 0) {
            record.trailingLength = (int32_t)(random() % 64);
        }
        std::string trailing(random() % 80, 'r');
        // Each case runs in its own child, because a fatal report ends the process; the secure
        // flag set there does not reach the parent either.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            secureStartFlag = 1;
            TestFuse writer;
            createExecDataFile(&writer);
            writeExecData(&writer, &record, sizeof(record));
            if (!trailing.empty()) {
                writeExecData(&writer, trailing.data(), trailing.size());
            }
            writer.finishExecDataFile();
            TestFuse reader;
            // Status 3 means that the file was not found and 4 that the accepted state is wrong;
            // the parent takes neither.
            if (!reader.findExecDataFile()) {
                _exit(3);
            }
            ExecHandOver handOver;
            takeOverExecData(&reader, &handOver);
            // An accepted record must have lost its tracer, as the start is secure, and its root
            // must be terminated inside its buffer.
            _exit(handOver.record.tracerPid == -1 &&
                          strlen(handOver.currentRoot) < sizeof(handOver.currentRoot)
                      ? 0
                      : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A crash shows up as an end by signal. Among normal exits, 0 is an accepted file and 1
        // the fatal report.
        ASSERT_TRUE(WIFEXITED(status)) << "case " << i << " ended by a signal";
        EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)
            << "case " << i << " status " << WEXITSTATUS(status);
    }
}

} // namespace
