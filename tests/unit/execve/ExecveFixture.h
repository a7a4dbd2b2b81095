// A subject world with x86, PowerPC and x86-64 program files, subject memory to lay out
// execve's strings and pointer arrays in, and a host exec that records what it was given
// instead of running anything.
#ifndef HELIART_TESTS_UNIT_EXECVE_EXECVEFIXTURE_H
#define HELIART_TESTS_UNIT_EXECVE_EXECVEFIXTURE_H

#include "ProcessTestSupport.h"
#include "TempWorld.h"

#include "configuration/VellocConfig.h"
#include "fuse/common/ExecData.h"
#include "fuse/syscalls-Slinux/ExecveHost.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SignalManager.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include <string>
#include <sys/stat.h>
#include <vector>

// What the host exec saw, taken while the process was parked.
struct RecordedExec {
    int calls = 0;
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    int handOverDescriptor = -1;
    bool handOverInheritable = false;
    ExecData record{};
    std::string trailing;
    bool sigintIgnored = false;
    int answer = ENOENT; // the errno the recording exec fails with
    bool pathFound = false; // what the path named when the exec was asked for
    struct stat pathStat {};
};
extern RecordedExec recorded;

// An ELF header: class 32 or 64, the machine, little- or big-endian, one PT_LOAD.
std::string elfImage(int elfClass, uint16_t machine, bool little);

class ExecveFixture : public ::testing::Test {
protected:
    static constexpr SubjectAddress kStrings = SubjectPages::kBase;
    static constexpr SubjectAddress kArrays = SubjectPages::kBase + 0x1800;
    static constexpr SubjectAddress kUnmapped = SubjectPages::kBase + 2 * SubjectPages::kPage;

    void SetUp() override;
    void TearDown() override;

    // A string in subject memory; its address.
    SubjectAddress putString(const std::string& text);
    // A NULL-terminated pointer array of new strings; its address.
    SubjectAddress putArray(const std::vector<std::string>& strings);
    // The handler with EBX, ECX, EDX.
    SyscallReturn execve(SubjectAddress filename, SubjectAddress argv, SubjectAddress envp);
    SyscallReturn execve(const std::string& filename, const std::vector<std::string>& argv,
                         const std::vector<std::string>& envp);

    TempWorld world_;
    std::string W = world_.world();
    SubjectPages pages_;
    RegisteredThread t_;
    bool isError_ = false;
    SubjectAddress nextString_ = kStrings;
    SubjectAddress nextArray_ = kArrays;
    int (*savedExecute_)(const char*, char* const*, char* const*) = nullptr;
    int (*savedStat_)(const char*, struct stat*) = nullptr;
    char* savedTranslatorPath_ = nullptr;
};

#endif
