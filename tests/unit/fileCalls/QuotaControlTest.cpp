// quotactl and nfsservctl against a host the test plays (the emulator answers neither): records
// laid out as the x86 quota and NFS interfaces define them, device paths jailed, and the
// commands the translator does not convert ending the process.
#include "HostCallRecorder.h"
#include "PathCallFixture.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

// Puts a HostCallRecorder in place of the host, lets it fill or copy the record it is passed, and
// compares field offsets on both sides. Paths and records are first written into subject memory at
// kDevice and kRecord, then the handler runs through call. A recorder that fails with ENOSYS
// doubles as a marker: that error shows the request got as far as the host, while EINVAL, EFAULT
// or EPROTONOSUPPORT show it was refused earlier. The recorder must exist before the call and be
// told beforehand which arguments to capture.
constexpr uint32_t kDevice = FileCallFixture::kPath;
constexpr uint32_t kRecord = FileCallFixture::kBuffer;

// The command fills the upper 24 bits and the quota type the low 8: qcmd(0x800007, 0) is
// 0x80000700. Unsigned arithmetic matters, as the result uses the top bit.
uint32_t qcmd(uint32_t command, uint32_t type) { return (command << 8) | type; }

constexpr uint32_t Q_SYNC_ = 0x800001, Q_GETQUOTA_ = 0x800007, Q_SETQUOTA_ = 0x800008,
                   Q_XGETQSTAT_ = 0x5805, Q_QUOTAON_ = 0x800002;

class QuotaControl : public PathCallFixture {
protected:
    Answer quotactl(uint32_t cmd, uint32_t special, uint32_t id, uint32_t address)
    {
        return call(131, SyscallHandler::quotactl, {cmd, special, id, address});
    }
    // Writes byte by byte in the subject's order, whatever the host's: 513 is stored as 01 02 00
    // 00.
    void store32(SubjectAddress address, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            pages.at(address + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }
};

// The host fills its record with a byte pattern: each 64-bit host field then reads as a
// distinct value, and the test checks where the subject's record gets it.
void fillPattern(uint8_t* record, size_t size)
{
    // Starting at 1 keeps zero out of the pattern, so a field left empty cannot match. Values stay
    // distinct for records up to 255 bytes.
    for (size_t i = 0; i < size; ++i)
        record[i] = uint8_t(i + 1);
}

// Rebuilds what the host reads at an offset: hostField(64, 4) is 0x41424344. Offset plus width
// must stay within the 128 pattern bytes.
uint64_t hostField(size_t offset, size_t width)
{
    uint8_t pattern[128];
    fillPattern(pattern, sizeof pattern);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | pattern[offset + i];  // the host is big-endian
    return value;
}

TEST_P(QuotaControl, GetQuotaFillsSixtyEightBytes)
{
    HostCallRecorder recorder([](bool*, const RecordedHostCall& call) -> uint64_t {
        // Argument 3 is the host's record, 72 bytes because its 64-bit fields pad the end. The
        // subject's ends at 68, after eight 64-bit fields and one word.
        fillPattern(call.pointer<uint8_t>(3), 72);
        return 0;
    });
    recorder.captureText(1);
    world.file("dev-disk");
    putString(kDevice, "/dev-disk");
    // Marks beyond the record's end, so copying the host's four padding bytes would show at offset
    // 68.
    fill(kRecord, 80, 0xEE);
    Answer answer = quotactl(qcmd(Q_GETQUOTA_, 0), kDevice, 1000, kRecord);
    ASSERT_FALSE(answer.isError) << answer.value;
    EXPECT_EQ(load64(kRecord), hostField(0, 8));          // dqb_bhardlimit
    EXPECT_EQ(load64(kRecord + 56), hostField(56, 8));    // dqb_itime
    EXPECT_EQ(load32(kRecord + 64), hostField(64, 4));    // dqb_valid
    EXPECT_EQ(load32(kRecord + 68), 0xEEEEEEEEu);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].args[0], qcmd(Q_GETQUOTA_, 0));
    EXPECT_EQ(recorder.calls[0].text(1), world.host("dev-disk"));
    EXPECT_EQ(recorder.calls[0].args[2], 1000u);
}

TEST_P(QuotaControl, QuotaStatusMovesItsPackedFields)
{
    HostCallRecorder recorder([](bool*, const RecordedHostCall& call) -> uint64_t {
        fillPattern(call.pointer<uint8_t>(3), 80);
        return 0;
    });
    world.file("dev-disk");
    putString(kDevice, "/dev-disk");
    Answer answer = quotactl(qcmd(Q_XGETQSTAT_, 1), kDevice, 0, kRecord);
    ASSERT_FALSE(answer.isError) << answer.value;
    // i386 aligns 64-bit fields to four bytes, so each file entry takes 20 bytes instead of 24.
    // The second therefore starts at 8 + 20 = 28 against 8 + 24 = 32, and later fields lie eight
    // bytes apart: 48 against 56, 66 against 74.
    EXPECT_EQ(load64(kRecord + 28), hostField(32, 8));  // qs_gquota.qfs_ino
    EXPECT_EQ(load32(kRecord + 48), hostField(56, 4));  // qs_incoredqs
    EXPECT_EQ(load16(kRecord + 66), hostField(74, 2));  // qs_iwarnlimit
}

TEST_P(QuotaControl, SetQuotaHandsTheHostItsOwnLayout)
{
    uint8_t seen[72] = {};
    HostCallRecorder recorder([&](bool*, const RecordedHostCall& call) -> uint64_t {
        // Copied during the host call, so the check does not rely on the record outliving it.
        memcpy(seen, call.pointer<uint8_t>(3), 72);
        return 0;
    });
    world.file("dev-disk");
    putString(kDevice, "/dev-disk");
    // Seventeen words make up the 68-byte record, each with its own number. Words 0 and 1 join,
    // low half first, into 0x0102030101020300; word 16 is the valid mask, 0x01020310.
    for (uint32_t i = 0; i < 17; ++i)
        store32(kRecord + 4 * i, 0x01020300u + i);
    ASSERT_FALSE(quotactl(qcmd(Q_SETQUOTA_, 0), kDevice, 5, kRecord).isError);
    uint64_t hardLimit;
    uint32_t valid;
    memcpy(&hardLimit, seen, 8);
    memcpy(&valid, seen + 64, 4);
    EXPECT_EQ(hardLimit, 0x0102030101020300ull);
    EXPECT_EQ(valid, 0x01020310u);
}

TEST_P(QuotaControl, SyncIsAThreeArgumentCallAndPathsAreJailed)
{
    HostCallRecorder recorder(HostCallRecorder::failing(ENOSYS));
    recorder.captureText(1);
    recorder.captureText(3);
    world.file("dev-disk");
    putString(kDevice, "/dev-disk");
    // Sync uses no address, so 0x1234 must be dropped and the host's fourth argument be zero.
    EXPECT_EQ(quotactl(qcmd(Q_SYNC_, 0), kDevice, 0, 0x1234).value, ENOSYS);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].number, uint64_t(SYS_quotactl));
    EXPECT_EQ(recorder.calls[0].args[3], 0u);
    // Every file system: a null device stays null.
    EXPECT_EQ(quotactl(qcmd(Q_SYNC_, 0), 0, 0, 0).value, ENOSYS);
    EXPECT_EQ(recorder.calls.back().args[1], 0u);
    // A null device is accepted for sync only among the commands tried here; reading a quota needs
    // one and gives EFAULT.
    EXPECT_EQ(quotactl(qcmd(Q_GETQUOTA_, 0), 0, 0, kRecord).value, EFAULT);

    // Device and quota file cannot leave the world, by .. or by a link.
    world.mkdirs("etc");
    world.file("etc/passwd");
    world.file("etc/shadow");
    world.link("up", "../../..");
    // Going up from the world's root stays at the root, so this names etc/passwd inside the world.
    // The second path tries the same through a link.
    putString(kDevice, "/../../etc/passwd");
    putString(kSecondPath, "/up/etc/shadow");
    EXPECT_EQ(quotactl(qcmd(Q_QUOTAON_, 0), kDevice, 2, kSecondPath).value, ENOSYS);
    // This refers into the recorder's list, so no further host call may be made while it is used.
    const RecordedHostCall& on = recorder.calls.back();
    EXPECT_EQ(on.text(1), world.host("etc/passwd"));
    // Only the prefix is compared: wherever the link resolves to, the path must begin with the
    // world's root.
    EXPECT_EQ(on.text(3).compare(0, world.world().size(), world.world()), 0) << on.text(3);
}

TEST_P(QuotaControl, UnknownCommandsAreInvalid)
{
    world.file("dev-disk");
    putString(kDevice, "/dev-disk");
    Answer answer = quotactl(qcmd(Q_SETQUOTA_ + 1, 0), kDevice, 0, kRecord);
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.value, EINVAL);
}

TEST_P(QuotaControl, NfsServerControlChecksItsRequest)
{
    HostCallRecorder recorder(HostCallRecorder::failing(ENOSYS));
    // The host's request is 1056 bytes against the subject's 1052, because what follows the
    // version starts at 8 instead of 4.
    recorder.captureBytes(1, 1056);
    fill(kRecord, 1052, 0);
    // The version word: 512 is refused even with a command that is served. It stays at 513 from
    // the next store on, so later refusals have other causes.
    store32(kRecord, 512);
    EXPECT_EQ(call(169, SyscallHandler::nfsservctl, {8, kRecord, kSecondPath}).value, EINVAL);
    store32(kRecord, 513);
    EXPECT_EQ(call(169, SyscallHandler::nfsservctl, {9, kRecord, kSecondPath}).value, EINVAL);
    // Commands other than GETFS are not served: EINVAL, as for an unknown command.
    EXPECT_EQ(call(169, SyscallHandler::nfsservctl, {3, kRecord, kSecondPath}).value, EINVAL);
    // One byte is enough, as the fill left the high byte of this little-endian field zero.
    pages.at(kRecord + 4)[0] = 10;  // AF_INET6
    EXPECT_EQ(call(169, SyscallHandler::nfsservctl, {8, kRecord, kSecondPath}).value,
              EPROTONOSUPPORT);
    // None of the refusals so far may have reached the host.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(call(169, SyscallHandler::nfsservctl, {8, pages.unmappedAddress(), kSecondPath}).value,
              EFAULT);

    pages.at(kRecord + 4)[0] = 2;
    // The port is already in network order and must pass unswapped, unlike the family beside it.
    pages.at(kRecord + 6)[0] = 0x08;  // port 2049, network order
    pages.at(kRecord + 7)[0] = 0x01;
    putString(kRecord + 20, "/export");
    store32(kRecord + 1048, 64);
    EXPECT_EQ(call(169, SyscallHandler::nfsservctl, {8, kRecord, kSecondPath}).value, ENOSYS);
    ASSERT_EQ(recorder.calls.size(), 1u);
    // The captured bytes are read at host offsets, each four above the subject's: path 20 to 24,
    // length 1048 to 1052.
    const uint8_t* request = reinterpret_cast<const uint8_t*>(recorder.calls[0].text(1).data());
    uint16_t family;
    uint32_t maxLength;
    memcpy(&family, request + 8, 2);
    memcpy(&maxLength, request + 1052, 4);
    EXPECT_EQ(family, 2u);
    EXPECT_EQ(request[10], 0x08);
    EXPECT_EQ(request[11], 0x01);
    EXPECT_STREQ(reinterpret_cast<const char*>(request + 24), "/export");
    EXPECT_EQ(maxLength, 64u);
}

// Both values go through GetParam to the fixture's setUp, so each test runs once with 0 and once
// with 3.
INSTANTIATE_TEST_SUITE_P(Modes, QuotaControl, ::testing::Values(0u, 3u));

} // namespace
