// The crash report's word reader, called where the report runs (a signal handler, every other
// signal blocked): words that cannot be read, a file page past the file's end among them, are
// refused without a fault; readable ones are read.
#include "interactiveTools/crashCatch/CrashCatch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Probe {
    uint64_t address;
    bool expectOk;
    uint32_t expectWord;
};

Probe probes[4];

void readInHandler(int)
{
    int good = 0;
    for (const Probe& probe : probes) {
        bool ok = true;
        const uint32_t word = CrashCatch::readWordSafely(&ok, probe.address);
        good += ok == probe.expectOk && (!ok || word == probe.expectWord);
    }
    _exit(good == 4 ? 0 : 2);
}

// In a child: 0 when every probe read as expected.
[[noreturn]] void probeFromAHandler()
{
    alarm(20);  // a fault that never returns shows as SIGALRM
    char name[] = "/tmp/heliart-safe-word-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    const long page = sysconf(_SC_PAGESIZE);
    if (fd < 0 || write(fd, "word", 4) != 4)
        exit(3);
    // Two pages of a 4-byte file: the second lies wholly past its end.
    char* file = static_cast<char*>(
        mmap(nullptr, size_t(page) * 2, PROT_READ, MAP_SHARED, fd, 0));
    char* none = static_cast<char*>(mmap(nullptr, size_t(page), PROT_NONE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    static uint32_t plain = 0x12345678;
    uint32_t first;
    memcpy(&first, file, 4);
    probes[0] = {uint64_t(uintptr_t(file)), true, first};
    probes[1] = {uint64_t(uintptr_t(file + page)), false, 0};
    probes[2] = {uint64_t(uintptr_t(none)), false, 0};
    probes[3] = {uint64_t(uintptr_t(&plain)), true, 0x12345678};
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = readInHandler;
    sigfillset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    // The report's own situation: a fault of the translator's, here a SIGBUS.
    first = *static_cast<volatile uint32_t*>(static_cast<void*>(file + page));
    exit(4);
}

TEST(SafeWordReader, RefusesUnreadableWordsInsideASignalHandler)
{
    EXPECT_EXIT(probeFromAHandler(), ::testing::ExitedWithCode(0), "");
}

} // namespace
