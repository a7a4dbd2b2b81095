// The old binary sysctl against a host that the test plays (the emulator here, like kernels since
// 5.5, has none): names looked up in the translator's table, values converted between the
// subject's 32-bit little-endian and the host's 64-bit form, the release trimmed.
#include "HostCallRecorder.h"
#include "PathCallFixture.h"

#include "fuse/syscalls-Slinux/SysctlNames.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

// The host's struct __sysctl_args, as the kernel declares it.
struct HostArgs {
    // Pointers and lengths have the host's width here, while the subject's block is ten 32-bit
    // words. The answers below read the converted block through this layout, so a changed field
    // order would make them look at the wrong member.
    int* name;
    int nlen;
    void* oldval;
    size_t* oldlenp;
    void* newval;
    size_t newlen;
    unsigned long unused[4];
};

// The five areas lie 0x100 bytes apart so that the 40-byte block, the name, the lengths and the
// values of one call cannot overwrite each other.
constexpr uint32_t kBlock = FileCallFixture::kBuffer;
constexpr uint32_t kNames = FileCallFixture::kBuffer + 0x100;
constexpr uint32_t kOldLength = FileCallFixture::kBuffer + 0x200;
constexpr uint32_t kOld = FileCallFixture::kBuffer + 0x300;
constexpr uint32_t kNew = FileCallFixture::kBuffer + 0x400;

// sysctl() lays the name and the argument block into subject memory and passes just the block's
// address, so a test exercises the translator's own reading of both.
class Sysctl : public PathCallFixture {
protected:
    void store32(SubjectAddress address, uint32_t value)
    {
        // Goes byte by byte, low byte first, so the subject sees little-endian whatever the host's
        // order: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            pages.at(address + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }
    Answer sysctl(std::vector<int32_t> name, uint32_t oldValue, uint32_t oldLength,
                  uint32_t newValue = 0, uint32_t newLength = 0)
    {
        for (size_t i = 0; i < name.size(); ++i)
            store32(kNames + 4 * uint32_t(i), uint32_t(name[i]));
        // The i386 order: name, count, old value, address of the old length, new value, new
        // length, then four unused words.
        const uint32_t block[] = {kNames, uint32_t(name.size()), oldValue, oldLength, newValue,
                                  newLength, 0, 0, 0, 0};
        for (uint32_t i = 0; i < 10; ++i)
            store32(kBlock + 4 * i, block[i]);
        return call(149, SyscallHandler::Linux__sysctl, {kBlock});
    }
};

// A host that answers a text: the bytes, a NUL when there is room, the length without it.
HostCallRecorder::Answer hostText(const std::string& text)
{
    // Captures the text by value because the returned answer outlives the caller's string, often a
    // temporary.
    return [text](bool*, const RecordedHostCall& call) -> uint64_t {
        HostArgs* args = call.pointer<HostArgs>(0);
        size_t length = text.size();
        // The length cell is input first: it holds the room, and a longer text is cut to it.
        if (args->oldlenp != nullptr && *args->oldlenp < length)
            length = *args->oldlenp;
        if (args->oldval != nullptr) {
            memcpy(args->oldval, text.data(), length);
            // With room for 64, "2.6.16-1-ppc64" fills bytes 0 to 13 and the NUL goes to 14. With
            // room for exactly 14 there is no NUL.
            if (length < *args->oldlenp)
                static_cast<char*>(args->oldval)[length] = '\0';
        }
        // Reports the full size even when the copy was cut or no buffer was given, which is how a
        // caller asks for the length.
        if (args->oldlenp != nullptr)
            *args->oldlenp = text.size();
        return 0;
    };
}

TEST_P(Sysctl, TheReleaseIsTrimmedAndItsLengthTold)
{
    HostCallRecorder recorder(hostText("2.6.16-1-ppc64"));
    // The marker shows how far the translator writes: 14 characters and a NUL end at byte 14, so
    // byte 15 must still be 0xEE.
    fill(kOld, 64, 0xEE);
    store32(kOldLength, 64);
    Answer answer = sysctl({1, 2}, kOld, kOldLength);
    ASSERT_FALSE(answer.isError) << answer.value;
    EXPECT_EQ(load32(kOldLength), 8u);
    // Nine bytes, so that the NUL placed at the new end is checked along with the eight
    // characters.
    EXPECT_EQ(loadBytes(kOld, 9), std::string("2.6.16-1\0", 9));
    EXPECT_EQ(loadBytes(kOld + 15, 1), "\xEE");  // beyond what the host returned
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].number, uint64_t(SYS__sysctl));

    // Without a buffer the host's own length, untrimmed.
    store32(kOldLength, 64);
    EXPECT_FALSE(sysctl({1, 2}, 0, kOldLength).isError);
    EXPECT_EQ(load32(kOldLength), 14u);
}

// The cut begins at the second hyphen of the first line and ends at the newline, so later lines
// move up: 19 bytes become 13 in the fourth case. In the last case the second hyphen is on the
// next line and nothing is cut.
TEST(SysctlRelease, OnlyTheFirstLinesTailIsCut)
{
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"2.6.16-1-ppc64", "2.6.16-1"},
        {"6.1.0-18-amd64", "6.1.0-18"},
        {"2.6.16", "2.6.16"},
        {"2.6.16-1-ppc64\nmore", "2.6.16-1\nmore"},
        {"1.2-3\n4-x", "1.2-3\n4-x"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Works in place and returns the new length; the string keeps its old size, hence the
        // substr below.
        const size_t length = stripOsReleaseSuffix(&text[0], text.size());
        EXPECT_EQ(text.substr(0, length), c.trimmed) << c.text;
    }
}

TEST_P(Sysctl, LongsAreNarrowedAndWidened)
{
    HostCallRecorder recorder([](bool*, const RecordedHostCall& call) -> uint64_t {
        HostArgs* args = call.pointer<HostArgs>(0);
        if (args->oldval != nullptr) {
            EXPECT_EQ(*args->oldlenp, 8u);  // room for the host's long
            // The two halves differ, so the result shows which one was kept: the low half,
            // 0x9ABCDEF0.
            const uint64_t value = 0x123456789ABCDEF0ull;
            memcpy(args->oldval, &value, 8);
            *args->oldlenp = 8;
        }
        return 0;
    });
    // Eight marked bytes for a four-byte value: copying the host's long unconverted would
    // overwrite the second four.
    fill(kOld, 8, 0xEE);
    store32(kOldLength, 4);
    ASSERT_FALSE(sysctl({1, 34}, kOld, kOldLength).isError);
    EXPECT_EQ(load32(kOld), 0x9ABCDEF0u);
    EXPECT_EQ(load32(kOld + 4), 0xEEEEEEEEu);
    EXPECT_EQ(load32(kOldLength), 4u);

    // This is -2 in 32 bits. It must be sign-extended; zero extension would hand the host
    // 4294967294.
    store32(kNew, 0xFFFFFFFEu);
    int64_t written = 0;
    size_t writtenLength = 0;
    HostCallRecorder writing([&](bool*, const RecordedHostCall& call) -> uint64_t {
        HostArgs* args = call.pointer<HostArgs>(0);
        memcpy(&written, args->newval, 8);
        writtenLength = args->newlen;
        return 0;
    });
    ASSERT_FALSE(sysctl({1, 34}, 0, 0, kNew, 4).isError);
    EXPECT_EQ(written, -2);
    EXPECT_EQ(writtenLength, 8u);
}

TEST_P(Sysctl, ExtraComponentsReachTheHostAndBadBlocksDoNot)
{
    std::vector<int> names;
    HostCallRecorder::Answer text = hostText("Linux");
    HostCallRecorder recorder([&](bool* isError, const RecordedHostCall& call) -> uint64_t {
        const HostArgs* args = call.pointer<HostArgs>(0);
        // Copied during the call, while the host's name array is certain to exist.
        names.assign(args->name, args->name + args->nlen);
        return text(isError, call);
    });
    store32(kOldLength, 16);
    ASSERT_FALSE(sysctl({1, 1, 9}, kOld, kOldLength).isError);
    EXPECT_EQ(loadBytes(kOld, 6), std::string("Linux\0", 6));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(names, (std::vector<int>{1, 1, 9}));

    // The offsets subtracted from this address set how many bytes are still readable: the name at
    // -4 has one of its two components, the new value at -2 two of its four bytes.
    const SubjectAddress unmapped = pages.unmappedAddress();
    struct Case {
        const char* what;
        uint32_t names;
        int32_t count;
        uint32_t oldValue, oldLength, newValue, newLength;
        int error;
    } cases[] = {
        {"no components", kNames, 0, kOld, kOldLength, 0, 0, ENOTDIR},
        {"negative count", kNames, -1, kOld, kOldLength, 0, 0, ENOTDIR},
        {"names run out", unmapped - 4, 2, kOld, kOldLength, 0, 0, EFAULT},
        {"old value runs out", kNames, 2, unmapped - 8, kOldLength, 0, 0, EFAULT},
        {"old length unmapped", kNames, 2, kOld, unmapped, 0, 0, EFAULT},
        {"new value runs out", kNames, 2, 0, 0, unmapped - 2, 4, EFAULT},
    };
    store32(kNames, 1);
    store32(kNames + 4, 1);
    // A valid first component, so that the fault comes from the second.
    store32(unmapped - 4, 1);
    for (const Case& c : cases) {
        // Set again for each case, since a call may store a length here.
        store32(kOldLength, 16);
        const uint32_t block[] = {c.names, uint32_t(c.count), c.oldValue, c.oldLength,
                                  c.newValue, c.newLength, 0, 0, 0, 0};
        for (uint32_t i = 0; i < 10; ++i)
            store32(kBlock + 4 * i, block[i]);
        Answer answer = call(149, SyscallHandler::Linux__sysctl, {kBlock});
        EXPECT_TRUE(answer.isError) << c.what;
        EXPECT_EQ(answer.value, c.error) << c.what;
    }
    // The block itself runs out: five of its ten words are mapped.
    EXPECT_EQ(call(149, SyscallHandler::Linux__sysctl, {unmapped - 20}).value, EFAULT);
    // Still the one call from the start of the test, so each bad block was refused before the host
    // was asked.
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// A name the table does not know is no directory of the kernel's: ENOTDIR, host not asked.
TEST_P(Sysctl, NamesOutsideTheTableAreNoDirectory)
{
    // ENOSYS differs from the ENOTDIR expected below, so a name passed on by mistake would show in
    // the error as well as in the call count.
    HostCallRecorder recorder(HostCallRecorder::failing(ENOSYS));
    const std::vector<int32_t> names[] = {{1}, {2, 1}, {3, 5, 7, 9}, {4, 1}, {6, 1}, {8, 1}};
    for (const std::vector<int32_t>& name : names) {
        Answer answer = sysctl(name, 0, 0);
        EXPECT_TRUE(answer.isError) << name[0];
        EXPECT_EQ(answer.value, ENOTDIR) << name[0];
    }
    EXPECT_TRUE(recorder.calls.empty());
    // Within the table the host's answer is passed on.
    EXPECT_EQ(sysctl({5, 7}, 0, 0).value, ENOSYS);
    EXPECT_EQ(sysctl({7, 3}, 0, 0).value, ENOSYS);
}

INSTANTIATE_TEST_SUITE_P(Modes, Sysctl, ::testing::Values(0u, 3u));

} // namespace
