// Typed switch handlers.
#include "FoundationTestSupport.h"
#include "configuration/ConfigHandler.h"

#include <gtest/gtest.h>

using namespace ConfigHandler;

namespace {

// Feeds texts to the switch handlers and checks what they store in plain local variables. set
// returns 1 when it takes a text and -1 when it refuses one, and a refusal has to leave the
// variable alone, so the cases start from a recognizable value. The described helper joins a
// handler's type letter and value into one string such as "I:0xff", frees the description, and
// gives "(none)" when there is none.
std::string described(const ConfigSwitchFunctor& handler, void* variable)
{
    ConfigSwitchDescription* description = handler.describe("NAME", variable);
    if (description == nullptr)
        return "(none)";
    std::string text = std::string(description->type) + ":" + description->value;
    EXPECT_STREQ(description->name, "NAME");
    ConfigSwitchDescription::destroy(description);
    return text;
}

} // namespace

TEST(ConfigHandlerTest, BoolLooksAtTheFirstCharacterOnly)
{
    // A refused text leaves the flag as it was.
    const struct {
        const char* text;
        int result;
        uint8_t value;
    } cases[] = {{"yes", 1, 1}, {"Yellow", 1, 1}, {"y", 1, 1}, {"No", 1, 0}, {"n", 1, 0},
                 {"1", -1, 0x7f},  {"true", -1, 0x7f},  {"", -1, 0x7f}};
    for (const auto& c : cases) {
        // Neither 0 nor 1, so a flag that was not written can be told from one that was set or
        // cleared.
        uint8_t flag = 0x7f;
        EXPECT_EQ(boolConfigSwitch.set(c.text, &flag), c.result) << c.text;
        EXPECT_EQ(flag, c.value) << c.text;
    }
    // A stored value of 2 must also be described as on, not just 1.
    uint8_t on = 2;
    EXPECT_EQ(described(boolConfigSwitch, &on), "B:y");
    uint8_t off = 0;
    EXPECT_EQ(described(boolConfigSwitch, &off), "B:n");
}

TEST(ConfigHandlerTest, IntegersReadDecimalHexAndOctal)
{
    // Text that is not one number, or a number beyond the switch, is refused and leaves the
    // value as it was.
    const struct {
        // The prefix picks the base: "0x10", "16" and "020" all give 16. Both "-1" and
        // "0xffffffff" fill the 32 bits, but 4294967297 is 2^32 + 1 and must be refused, since
        // cutting it to 32 bits would quietly store 1.
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {{"0x10", 1, 16},        {"16", 1, 16},          {"020", 1, 16},
                 {" 16 ", 1, 16},        {"-1", 1, 0xffffffffu}, {"0xffffffff", 1, 0xffffffffu},
                 {"none", -1, 12345},    {"", -1, 12345},        {"12abc", -1, 12345},
                 {"4294967297", -1, 12345}, {"0x", -1, 12345}};
    for (const auto& c : cases) {
        uint32_t value = 12345;
        EXPECT_EQ(intConfigSwitch.set(c.text, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    uint32_t value = 255;
    EXPECT_EQ(described(intConfigSwitch, &value), "I:0xff");

    uint64_t wide = 0;
    EXPECT_EQ(int64ConfigSwitch.set("262144000", &wide), 1);
    EXPECT_EQ(wide, 262144000u);
    EXPECT_EQ(int64ConfigSwitch.set("0x123456789", &wide), 1);
    EXPECT_EQ(wide, 0x123456789ull);
    EXPECT_EQ(described(int64ConfigSwitch, &wide), "I:0x123456789");
    // The twenty nines exceed the largest 64-bit value, and "1 2" holds two numbers. wide still
    // has the value of the last successful set.
    for (const char* bad : {"lots", "99999999999999999999", "1 2"}) {
        EXPECT_EQ(int64ConfigSwitch.set(bad, &wide), -1) << bad;
        EXPECT_EQ(wide, 0x123456789ull) << bad;
    }

    uint32_t address = 0;
    // Unlike the plain integer switch, this one accepts a wider number and keeps its low 32 bits:
    // 0x1008048000 becomes 0x08048000.
    EXPECT_EQ(subjectAddressConfigSwitch.set("0x1008048000", &address), 1);
    EXPECT_EQ(address, 0x08048000u);
    EXPECT_EQ(described(subjectAddressConfigSwitch, &address), "J:0x8048000");
    EXPECT_EQ(subjectAddressConfigSwitch.set("main", &address), -1);
    EXPECT_EQ(address, 0x08048000u);
}

TEST(ConfigHandlerTest, RangedAndChoiceIntegersRefuseWhatTheSwitchCannotTake)
{
    // Both ends belong to the range: 1 and 0x1000000 are taken, 0 and 0x1000001 are not.
    const RangedIntConfigSwitchFunctor ranged(1, 1 << 24);
    // The range is checked on the full number before it is narrowed. "-1" is allowed and stored as
    // 0xffffffff, while the text "0xffffffff" means 4294967295 and is refused, although it has the
    // same 32 bits.
    const RangedIntConfigSwitchFunctor signedRange(-1, 2);
    static const int32_t kMethods[] = {0, 1, 3};
    // The second argument is the number of entries. The list has a gap at 2, so a mere check
    // against its lowest and highest value would fail; 0x100000003 must not pass as 3 through its
    // low 32 bits.
    const IntChoiceConfigSwitchFunctor choice(kMethods, 3);
    const struct {
        const ConfigSwitchFunctor* handler;
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {
        {&ranged, "1", 1, 1},           {&ranged, "0x1000000", 1, 0x1000000},
        {&ranged, "0", -1, 777},        {&ranged, "-1", -1, 777},
        {&ranged, "0x1000001", -1, 777}, {&ranged, "4294967295", -1, 777},
        {&ranged, "many", -1, 777},     {&signedRange, "-1", 1, 0xffffffffu},
        {&signedRange, "2", 1, 2},      {&signedRange, "-2", -1, 777},
        {&signedRange, "0xffffffff", -1, 777},
        {&choice, "3", 1, 3},           {&choice, "0", 1, 0},
        {&choice, "2", -1, 777},        {&choice, "-1", -1, 777},
        {&choice, "0x100000003", -1, 777}, {&choice, "three", -1, 777},
    };
    for (const auto& c : cases) {
        uint32_t value = 777;
        EXPECT_EQ(c.handler->set(c.text, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    uint32_t value = 3;
    EXPECT_EQ(described(choice, &value), "I:0x3");
}

TEST(ConfigHandlerTest, EnumerationsMatchExactly)
{
    // A null name ends the table. "64BIT" is the beginning of "64BIT_PLUS" and stands first, so a
    // match by prefix would store 0 instead of 2.
    static const ConfigEnumEntry precision[] = {
        {"64BIT", 0}, {"80BIT", 1}, {"64BIT_PLUS", 2}, {nullptr, 0}};
    EnumConfigSwitchFunctor handler(precision);
    uint32_t value = 0;
    EXPECT_EQ(handler.set("64BIT_PLUS", &value), 1);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(described(handler, &value), "E:64BIT_PLUS");
    // A name in the wrong case is no entry's: the switch keeps its value.
    for (const char* bad : {"64bit", "80bit", "", "80BIT "}) {
        EXPECT_EQ(handler.set(bad, &value), -1) << bad;
        EXPECT_EQ(value, 2u) << bad;
    }
    value = 7;
    EXPECT_EQ(described(handler, &value), "E:INVALID DATA");

    static const ConfigEnumEntry empty[] = {{nullptr, 0}};
    EnumConfigSwitchFunctor none(empty);
    // Equal to the number in the closing entry, which must not be taken for a match.
    value = 0;
    EXPECT_EQ(described(none, &value), "E:INVALID DATA");
}

TEST(ConfigHandlerTest, StringsOwnTheirCopiesButNotTheDefault)
{
    static const char kDefault[] = "/var/opt/heliart/log";
    StringConfigSwitchFunctor handler(kDefault);
    // The variable starts out pointing at the default, as the handler expects. The default is
    // recognized by its address, so it has to be the same array that the constructor received.
    char* variable = const_cast<char*>(kDefault);
    char text[] = "/tmp/one";
    EXPECT_EQ(handler.set(text, &variable), 1);
    EXPECT_NE(variable, text) << "a copy is stored";
    EXPECT_STREQ(variable, "/tmp/one");
    EXPECT_EQ(described(handler, &variable), "S:/tmp/one");

    EXPECT_EQ(handler.set("/tmp/two", &variable), 1);
    EXPECT_STREQ(variable, "/tmp/two");

    EXPECT_EQ(handler.set(kDefault, &variable), 1);
    EXPECT_EQ(variable, kDefault) << "the default itself, not a copy";
    EXPECT_EQ(handler.set("/tmp/three", &variable), 1) << "must not free the default";
    handler.reset(&variable);
    EXPECT_EQ(variable, kDefault);

    char* unset = nullptr;
    EXPECT_EQ(described(stringConfigSwitch, &unset), "S:");
    // A null text is accepted and stored as null, and a null variable is described with an empty
    // value.
    EXPECT_EQ(stringConfigSwitch.set(nullptr, &unset), 1);
    EXPECT_EQ(unset, nullptr);
}

TEST(ConfigHandlerTest, BitfieldsSetAndClearBits)
{
    Bitfield64ConfigSwitchFunctor handler(318);
    // Bits 0 to 317 need five 64-bit words: 318 / 64 is 4, plus one for the remainder.
    uint64_t words[318 / 64 + 1] = {};
    EXPECT_EQ(handler.set("3/ 7\t9", words), 1);
    EXPECT_EQ(words[0], (1ull << 3) | (1ull << 7) | (1ull << 9));
    // A further set adds to the bits already there. Bit 317 lands in word 317 / 64 = 4 at position
    // 61, and bit 64 is the lowest bit of word 1.
    EXPECT_EQ(handler.set("317 64", words), 1);
    EXPECT_EQ(words[4], 1ull << (317 - 256));
    EXPECT_EQ(words[1], 1ull);

    uint64_t all[318 / 64 + 1] = {};
    // The parts work from left to right: "all" fills the words, then "-5" clears bit 5. The last
    // word is filled completely, including its two top bits, which lie beyond bit 317.
    EXPECT_EQ(handler.set("all -5", all), 1);
    EXPECT_EQ(all[0], ~(1ull << 5));
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(all[i], ~0ull);
    EXPECT_EQ(described(handler, all), "M:UNSUPPORTED");
}

TEST(ConfigHandlerTest, BitfieldValuesOutsideTheMaskAreRefusedWhole)
{
    // A bad number anywhere in the text refuses all of it: no bit before it is changed.
    for (const char* text : {"318", "-318", "-99999", "3 x", "ALL 400", "1 2 x"}) {
        Bitfield64ConfigSwitchFunctor handler(318);
        // The words start with some bits set, so both a stray set and a stray clear would show. If
        // "1 2 x" were applied up to its bad part, word 0 would turn from 0x10 into 0x16.
        uint64_t words[318 / 64 + 1] = {0x10, 0, 0, 0, 0x20};
        EXPECT_EQ(handler.set(text, words), -1) << text;
        EXPECT_EQ(words[0], 0x10u) << text;
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(words[i], 0u) << text;
        EXPECT_EQ(words[4], 0x20u) << text;
    }
}

namespace {

// The raw handler is given this object in place of a variable and passes the text on through
// setText, leaving the storage to the receiver.
struct RecordingRawString : ConfigRawString {
    std::string text;
    void setText(const char* newText) override { text = newText; }
};

} // namespace

TEST(ConfigHandlerTest, RawStringAndNullHandlers)
{
    RecordingRawString raw;
    EXPECT_EQ(stringConfigRaw.set("hello", &raw), 1);
    EXPECT_EQ(raw.text, "hello");
    EXPECT_EQ(described(stringConfigRaw, &raw), "M:UNSUPPORTED");

    uint32_t untouched = 7;
    // This handler refuses even a valid number and has no description, hence the "(none)" below.
    EXPECT_EQ(nullConfigSwitch.set("1", &untouched), -1);
    EXPECT_EQ(untouched, 7u);
    EXPECT_EQ(described(nullConfigSwitch, &untouched), "(none)");
}
