// The key calls against a recording key store (the emulated hosts here have none): the type
// checks of add_key, the keyring rules of add_key, the byte order of a keyring's payload, and
// what KEYCTL_READ writes.
#include "HandlerFixture.h"

#include "fuse/syscalls-Slinux/KeyHost.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Keys of the fake store: a destination keyring, a user key, a keyring already in the
// destination under the description "old".
constexpr int32_t kDestination = 100;
// Every serial but this one is described by the store as a keyring, so kUserKey stands for a
// destination of the wrong type.
constexpr int32_t kUserKey = 200;
constexpr int32_t kOldKeyring = 300;
// Add, request and join return the same serial, so tests tell these calls apart by the lines in
// recorded.
constexpr int32_t kNewKey = 400;

// One line for each add, request, join, update, instantiate, unlink or search, in order of
// arrival. DESCRIBE and READ leave no line, so the expected lists do not name them.
std::vector<std::string> recorded;

// Reads the address as a host pointer to NUL-terminated text. Address 0 becomes "(null)", which
// keeps an absent string visible in recorded.
std::string hostText(uint64_t address)
{
    return address != 0 ? std::string(reinterpret_cast<const char*>(address)) : "(null)";
}

// Stands in for the host's key calls. Success leaves *isError false and returns the result;
// failure sets it and returns the positive errno value. Pointers in a1 to a5 are host pointers and
// are read directly.
uint64_t fakeKeyStore(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5)
{
    *isError = false;
    if (number == keyCalls::kHostAddKey) {
        // The payload is cut by its length a4 because it need not end in a NUL. Serials are
        // narrowed to int32_t so that they print signed.
        recorded.push_back("add " + hostText(a1) + " " + hostText(a2) + " " +
                           std::string(reinterpret_cast<const char*>(a3), a4) + " " +
                           std::to_string(int32_t(a5)));
        return kNewKey;
    }
    if (number == keyCalls::kHostRequestKey) {
        recorded.push_back("request " + hostText(a1) + " " + hostText(a2) + " " + hostText(a3) +
                           " " + std::to_string(int32_t(a4)));
        return kNewKey;
    }
    // Whatever is neither add nor request is taken as a keyctl: a1 is the command and a2 its first
    // argument, which is a key for some commands and a text for join.
    const int32_t command = int32_t(a1);
    const int32_t key = int32_t(a2);
    switch (command) {
    case 1:
        recorded.push_back("join " + hostText(a2));
        return kNewKey;
    case 2:
    case 12:
        // Both commands carry the payload in a3 and its length in a4, so they share a case and
        // differ only in the recorded word.
        recorded.push_back((command == 2 ? "update " : "instantiate ") +
                           std::string(reinterpret_cast<const char*>(a3), a4));
        return 0;
    case 6: {  // DESCRIBE
        const char* text = key == kUserKey ? "user;0;0;3f010000;secret"
                                           : "keyring;0;0;3f030000;ring";
        // The count includes the NUL: the user text has 24 characters, so 25. It is returned whole
        // even when a4 cuts the copy short, and a null a3 asks for the size only.
        const size_t length = strlen(text) + 1;
        if (a3 != 0)
            memcpy(reinterpret_cast<void*>(a3), text, a4 < length ? a4 : length);
        return length;
    }
    case 9:
        recorded.push_back("unlink " + std::to_string(key) + " from " +
                           std::to_string(int32_t(a3)));
        return 0;
    case 10:
        recorded.push_back("search " + hostText(a3) + " " + hostText(a4));
        // Only the description decides, whatever the type: "old" finds a key, while "k" and "new"
        // end in ENOKEY.
        if (hostText(a4) == "old")
            return kOldKeyring;
        *isError = true;
        return ENOKEY;
    case 11: {  // READ
        if (key == kDestination) {
            const uint32_t serials[2] = {0x11223344, 0x55667788};
            // A buffer that is too short gets no bytes at all, yet the full size 8 is still
            // returned. The serials are copied in the host's byte order, so any reordering seen by
            // a test was done by the handler.
            if (a4 >= 8)
                memcpy(reinterpret_cast<void*>(a3), serials, 8);
            return 8;
        }
        if (a4 >= 7)
            memcpy(reinterpret_cast<void*>(a3), "payload", 7);
        return 7;
    }
    default:
        // Other commands succeed silently here, so an error for an unknown command can only come
        // from the handler.
        return 0;
    }
}

class KeyCalls : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        recorded.clear();
        // Both the cleared list and the hook are renewed for each test, so no test sees another's
        // lines.
        keyCalls::setKeyHostFunction(fakeKeyStore);
    }
    void TearDown() override { keyCalls::setKeyHostFunction(nullptr); }

    // Copies the terminating NUL too, so the text takes size() + 1 bytes at the address.
    void putText(SubjectAddress a, const std::string& text)
    {
        memcpy(pages_.at(a), text.c_str(), text.size() + 1);
    }
    // Lays out the three inputs in one buffer: the type has 0x80 bytes, the description 0x40, and
    // the payload follows. The longest type used, 32 characters and its NUL, takes 33 bytes and
    // stays clear of the description.
    SyscallReturn addKey(const std::string& type, const std::string& description,
                         int32_t destination)
    {
        putText(kBuffer, type);
        putText(kBuffer + 0x80, description);
        putText(kBuffer + 0xC0, "pay");
        // Length 3 leaves the NUL of "pay" out of the payload.
        t_.setCall(286, {kBuffer, kBuffer + 0x80, kBuffer + 0xC0, 3, uint32_t(destination), 0});
        // The handler is called directly, so an error flag left by an earlier call is cleared
        // first.
        isError_ = false;
        return SyscallHandler::Linux_add_key(&t_.thread, &isError_);
    }
};

TEST_F(KeyCalls, TypeNamesMustBeShortAndNotEmpty)
{
    EXPECT_EQ(addKey("", "k", kDestination), EINVAL);
    // The bound lies between 31 and 32 characters: 31 and the NUL fill 32 bytes and pass, one more
    // is refused.
    EXPECT_EQ(addKey(std::string(32, 'u'), "k", kDestination), EINVAL);
    // Both refusals come before anything is recorded by the store.
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(addKey(std::string(31, 'u'), "k", kDestination), kNewKey);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back(), "add " + std::string(31, 'u') + " k pay 100");
    t_.setCall(286, {pages_.unmappedAddress(), 0, 0, 0, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_add_key(&t_.thread, &isError_), EFAULT);
}

TEST_F(KeyCalls, AKeyringOfTheSameDescriptionIsUnlinkedFirst)
{
    EXPECT_EQ(addKey("keyring", "old", kDestination), kNewKey);
    // The order counts: the search finds 300, that key is unlinked from 100, and only then is the
    // new one added.
    EXPECT_EQ(recorded, (std::vector<std::string>{"search keyring old", "unlink 300 from 100",
                                                  "add keyring old pay 100"}));
}

TEST_F(KeyCalls, ADestinationThatIsNoKeyringIsRefused)
{
    // The search ends in ENOKEY, which only means there is nothing to unlink; the caller sees
    // ENOTDIR for the destination instead.
    EXPECT_EQ(addKey("user", "new", kUserKey), ENOTDIR);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(recorded, (std::vector<std::string>{"search user new"}));  // nothing added
}

TEST_F(KeyCalls, ReadStoresKeyringSerialsLittleEndianAndOtherPayloadsUnchanged)
{
    fill(kSecond, 16, 0xAA);
    t_.setCall(288, {11, uint32_t(kDestination), kSecond, 16, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 8);
    // Little-endian, 0x11223344 lies in subject memory as the bytes 44 33 22 11.
    EXPECT_EQ(u32(kSecond), 0x11223344u);
    EXPECT_EQ(u32(kSecond + 4), 0x55667788u);
    EXPECT_EQ(u32(kSecond + 8), 0xAAAAAAAAu);  // only what the host returned

    fill(kSecond, 16, 0xAA);
    t_.setCall(288, {11, uint32_t(kUserKey), kSecond, 16, 0, 0});
    // Seven bytes are no whole number of serials; a payload that is not a keyring's must arrive
    // byte for byte.
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 7);
    EXPECT_EQ(memcmp(pages_.at(kSecond), "payload", 7), 0);
    EXPECT_EQ(*pages_.at(kSecond + 7), 0xAA);

    // Length 0 asks for the size: no subject memory is touched (the address is unmapped).
    t_.setCall(288, {11, uint32_t(kUserKey), pages_.unmappedAddress(), 0, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 7);
    EXPECT_FALSE(isError_);
    // Four bytes are mapped and four are not, so a check of the start address alone would miss
    // this.
    t_.setCall(288, {11, uint32_t(kUserKey), pages_.unmappedAddress() - 4, 8, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), EFAULT);
}

TEST_F(KeyCalls, UnknownCommandsAreNotSupported)
{
    for (uint32_t command : {17u, 29u, uint32_t(-1)}) {
        isError_ = false;
        t_.setCall(288, {command, 0, 0, 0, 0, 0});
        EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), EOPNOTSUPP) << command;
        EXPECT_TRUE(isError_);
    }
}

// Every subject buffer reaches the key store as a host copy: the subject's pages here lie in
// window 5, where a subject address taken as a host pointer finds nothing.
TEST_F(KeyCalls, BuffersReachTheStoreAsCopiesWhereverTheSubjectsPagesLie)
{
    putText(kBuffer, "user");
    putText(kBuffer + 0x40, "desc");
    putText(kBuffer + 0x80, "callout");
    // No callout text: address 0 must reach the store as a null pointer, not as an empty string or
    // EFAULT.
    t_.setCall(287, {kBuffer, kBuffer + 0x40, 0, uint32_t(kDestination), 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_request_key(&t_.thread, &isError_), kNewKey);
    t_.setCall(287, {kBuffer, kBuffer + 0x40, kBuffer + 0x80, uint32_t(kDestination), 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_request_key(&t_.thread, &isError_), kNewKey);
    t_.setCall(288, {1, kBuffer + 0x40, 0, 0, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), kNewKey);
    t_.setCall(288, {1, 0, 0, 0, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), kNewKey);
    putText(kSecond, "new payload");
    t_.setCall(288, {2, uint32_t(kUserKey), kSecond, 11, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 0);
    // Length 3 passes on only "new" of the text already in kSecond.
    t_.setCall(288, {12, uint32_t(kNewKey), kSecond, 3, uint32_t(kDestination), 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 0);
    EXPECT_EQ(recorded, (std::vector<std::string>{"request user desc (null) 100",
                                                  "request user desc callout 100",
                                                  "join desc", "join (null)",
                                                  "update new payload", "instantiate new"}));

    // DESCRIBE writes the text back, as far as the buffer holds it and no further.
    fill(kSecond, 64, 0xAA);
    t_.setCall(288, {6, uint32_t(kUserKey), kSecond, 64, 0, 0});
    // 24 characters and the NUL; the byte at offset 25 is the first that must keep its fill.
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 25);
    EXPECT_EQ(text(kSecond, 64), "user;0;0;3f010000;secret");
    EXPECT_EQ(*pages_.at(kSecond + 25), 0xAA);
    fill(kSecond, 64, 0xAA);
    t_.setCall(288, {6, uint32_t(kUserKey), kSecond, 4, 0, 0});
    // The full size comes back although only four bytes were written, which tells the subject how
    // large a buffer it needs.
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), 25);
    EXPECT_EQ(memcmp(pages_.at(kSecond), "user", 4), 0);
    EXPECT_EQ(*pages_.at(kSecond + 4), 0xAA);
    // A buffer running out of subject memory: EFAULT before the store is asked.
    recorded.clear();
    t_.setCall(288, {2, uint32_t(kUserKey), pages_.unmappedAddress() - 4, 8, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), EFAULT);
    t_.setCall(288, {6, uint32_t(kUserKey), pages_.unmappedAddress() - 4, 8, 0, 0});
    EXPECT_EQ(SyscallHandler::Linux_keyctl(&t_.thread, &isError_), EFAULT);
    EXPECT_TRUE(recorded.empty());
}

}  // namespace
