// Handler tests of the IPC calls: the handler fixture with all six argument registers, and a
// replacement of the host's ipc call that records what reached it and answers as told.
#ifndef HELIART_TESTS_UNIT_SYSCALLS_IPCFIXTURE_H
#define HELIART_TESTS_UNIT_SYSCALLS_IPCFIXTURE_H

#include "HandlerFixture.h"

#include "fuse/syscalls-Slinux/HostIpcRecords.h"
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SysvIpcHost.h"

#include <string.h>
#include <vector>

struct RecordedIpc {
    uint64_t call, first, second, third, ptr, fifth;
};

class IpcFixture : public HandlerFixture {
protected:
    void TearDown() override { sysvIpc::setHostIpcFunction(nullptr); }

    SyscallReturn ipc(uint32_t call, uint32_t first, uint32_t second, uint32_t third,
                      uint32_t ptr, uint32_t fifth = 0)
    {
        return call6(&PSyscalls::Linux_ipc, {call, first, second, third, ptr, fifth});
    }

    // The fake host: records the call; fills the record at ptr with `fillByte` (or the union's
    // record for semctl) over `fillBytes`, and answers `answer` (an errno with `fails`).
    static uint64_t fakeHost(bool* isError, uint64_t call, uint64_t first, uint64_t second,
                             uint64_t third, uint64_t ptr, uint64_t fifth)
    {
        calls().push_back({call, first, second, third, ptr, fifth});
        if (fillBytes() != 0 && ptr != 0) {
            void* target = reinterpret_cast<void*>(ptr);
            if (call == 3)  // semctl: the union's pointer
                memcpy(&target, target, sizeof target);
            memset(target, fillByte(), fillBytes());
        }
        *isError = fails();
        return answer();
    }
    void useFakeHost(uint64_t value, bool failing, size_t fill = 0, uint8_t byte = 0)
    {
        calls().clear();
        answer() = value;
        fails() = failing;
        fillBytes() = fill;
        fillByte() = byte;
        sysvIpc::setHostIpcFunction(fakeHost);
    }

    static std::vector<RecordedIpc>& calls()
    {
        static std::vector<RecordedIpc> recorded;
        return recorded;
    }
    static uint64_t& answer()
    {
        static uint64_t value;
        return value;
    }
    static bool& fails()
    {
        static bool value;
        return value;
    }
    static size_t& fillBytes()
    {
        static size_t value;
        return value;
    }
    static uint8_t& fillByte()
    {
        static uint8_t value;
        return value;
    }
};

#endif
