// Routing messages: the fixed head of each message type and the rules of its attributes.
#include "fuse/syscalls-Slinux/NetlinkRecords.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <string.h>

namespace netlink {
namespace {

enum Rule : uint8_t {
    // The answer for a type missing from a table: a sent attribute is then refused, a received one
    // left out.
    kNone,
    kCopy,     // bytes, network-order addresses, names
    kU32,      // one host integer, the rest copied
    kAllU32,   // every 32-bit word of the payload
    kAllU64,   // every 64-bit word of the payload
    kLinkMap,  // rtnl_link_ifmap: three u64, a u16, two bytes
    kNested,   // attributes of one u32 each (the route metrics)
};

struct AttributeRule {
    uint16_t type;
    Rule rule;
};

// Message types first to last, both included, share one head layout and one attribute table.
// headSize counts the bytes after the 16-byte header. Only the sent path reads converter and
// message, as the arguments of its refusal.
struct MessageKind {
    uint16_t first;
    uint16_t last;
    uint32_t headSize;
    const Field* head;
    size_t headFields;
    const AttributeRule* rules;
    size_t ruleCount;
    const char* converter;
    const char* message;
};

// Head offsets count from the end of the message header. Single-byte members such as the family
// are not listed, since they have no byte order.
const Field kLinkHead[] = {{2, 2}, {4, 4}, {8, 4}, {12, 4}};
const Field kAddressHead[] = {{4, 4}};
const Field kRouteHead[] = {{8, 4}};
const Field kNeighbourHead[] = {{4, 4}, {8, 2}};

// Types 7 and 23 both carry link statistics, the first as 32-bit counters and the second as 64-bit
// ones, so their words are reversed in different sizes.
const AttributeRule kLinkRules[] = {
    {1, kCopy}, {2, kCopy}, {3, kCopy}, {4, kU32},      {5, kU32},  {6, kCopy},
    {7, kAllU32}, {13, kU32}, {14, kLinkMap}, {15, kU32}, {16, kCopy}, {17, kCopy},
    {23, kAllU64},
};
const AttributeRule kAddressRules[] = {
    {1, kCopy}, {2, kCopy}, {3, kCopy}, {4, kCopy}, {5, kCopy}, {6, kAllU32},
    {8, kU32},  {11, kCopy},
};
const AttributeRule kRouteRules[] = {
    {1, kCopy}, {2, kCopy}, {3, kU32},    {4, kU32},     {5, kCopy},
    {6, kU32},  {7, kCopy}, {8, kNested}, {12, kAllU32}, {15, kU32},
};
const AttributeRule kNeighbourRules[] = {{1, kCopy}, {2, kCopy}, {3, kAllU32}};

#define RULES(table) table, sizeof(table) / sizeof(table[0])
// What the host may send: new links, new addresses, new and deleted routes, new neighbours. Each
// head size is a multiple of 4, so attributes start aligned.
const MessageKind kReceived[] = {
    {16, 16, 16, RULES(kLinkHead), RULES(kLinkRules), "putNetlinkRTLinkUsingTargetAddresses",
     "%s: Unsupported link rtaType (%d)."},
    {20, 20, 8, RULES(kAddressHead), RULES(kAddressRules),
     "putNetlinkRTAddressUsingTargetAddresses", "%s: Unsupported address rtaType (%d)."},
    {24, 25, 12, RULES(kRouteHead), RULES(kRouteRules), "putNetlinkRTRouteUsingTargetAddresses",
     "%s: Unsupported route rtaType (%d)."},
    {28, 28, 12, RULES(kNeighbourHead), RULES(kNeighbourRules),
     "putNetlinkRTNeighDiscUsingTargetAddresses", "%s: Unsupported route rtaType (%d)."},
};
// What the subject may send with attributes: adding or deleting an address and adding a route.
// They share the received tables, as the layouts are the same in both directions.
const MessageKind kSent[] = {
    {20, 21, 8, RULES(kAddressHead), RULES(kAddressRules),
     "getNetlinkBufferUsingTargetAddresses", "%s: Unsupported route rtaType (%d)."},
    {24, 24, 12, RULES(kRouteHead), RULES(kRouteRules), "getNetlinkBufferUsingTargetAddresses",
     "%s: Unsupported route rtaType (%d)."},
};
#undef RULES

constexpr uint16_t kTypeMask = 0x3FFF;  // without NLA_F_NESTED and NLA_F_NET_BYTEORDER

const MessageKind* kindOf(const MessageKind* kinds, size_t count, uint16_t type)
{
    for (size_t i = 0; i < count; ++i)
        if (type >= kinds[i].first && type <= kinds[i].last)
            return &kinds[i];
    return nullptr;
}

// The flag bits are masked off before the lookup: 0x8008 is found as type 8.
Rule ruleOf(const MessageKind& kind, uint16_t attributeType)
{
    for (size_t i = 0; i < kind.ruleCount; ++i)
        if (kind.rules[i].type == (attributeType & kTypeMask))
            return kind.rules[i].rule;
    return kNone;
}

// Stops at the last whole word: with length 10 and size 4 it reverses the words at 0 and 4 and
// leaves bytes 8 and 9 as copied.
void convertWords(uint8_t* to, const uint8_t* from, uint32_t length, uint32_t size)
{
    for (uint32_t offset = 0; offset + size <= length; offset += size)
        swapField(to, from, {offset, size});
}

// The nested attributes of the route metrics, each one u32; `hostOrder` says which side
// `from` is on (its lengths are read in that order).
void convertNested(uint8_t* to, const uint8_t* from, uint32_t length, bool hostOrder)
{
    uint32_t offset = 0;
    while (offset <= length && length - offset >= 4) {
        // The length must come from `from` in that side's own order, as the copy in `to` is about
        // to be reversed.
        uint16_t size = hostOrder ? hostU16(from + offset) : subjectU16(from + offset);
        if (size < 4 || size > length - offset)
            break;
        swapField(to + offset, from + offset, {0, 2});
        swapField(to + offset, from + offset, {2, 2});
        // 8 is the 4-byte attribute header plus one u32; a shorter attribute has no value to
        // reverse.
        if (size >= 8)
            swapField(to + offset, from + offset, {4, 4});
        offset += align(size);
    }
}

// The payload of one attribute, already copied as stored into `to`.
void convertPayload(Rule rule, uint8_t* to, const uint8_t* from, uint32_t length, bool hostOrder)
{
    switch (rule) {
    case kU32:
        if (length >= 4)
            swapField(to, from, {0, 4});
        break;
    case kAllU32:
        convertWords(to, from, length, 4);
        break;
    case kAllU64:
        convertWords(to, from, length, 8);
        break;
    case kLinkMap:
        // 24 bytes of u64 fields and the u16 after them; the two single bytes at the end need no
        // reversal.
        if (length >= 26) {
            convertWords(to, from, 24, 8);
            swapField(to, from, {24, 2});
        }
        break;
    case kNested:
        convertNested(to, from, length, hostOrder);
        break;
    // kCopy ends here: the caller's copy is already right.
    default:
        break;
    }
}

// The caller must have checked that the message holds 16 + headSize bytes. The copy matters when
// receiving, where only the header has been written so far; when sending it repeats bytes already
// there.
void convertHead(const MessageKind& kind, uint8_t* to, const uint8_t* from)
{
    memcpy(to + 16, from + 16, kind.headSize);
    for (size_t i = 0; i < kind.headFields; ++i)
        swapField(to + 16, from + 16, kind.head[i]);
}

} // namespace

// Converts over the copy without moving anything, so the message keeps its length and each
// attribute its offset.
void sentRouteMessage(uint8_t* to, const uint8_t* from, uint32_t length, uint16_t type)
{
    // The requests carry a family byte (and what follows it as stored).
    if (type == 18 || type == 22 || type == 26)
        return;
    const MessageKind* kind = kindOf(kSent, sizeof kSent / sizeof kSent[0], type);
    if (kind == nullptr) {
        refuseUnserved(0, "%s: Unhandled RTNetlinkSocketDescriptor type (%d), size = %d.\n",
            "getNetlinkBufferUsingTargetAddresses", int(type), int(length));
        return;
    }
    uint32_t offset = 16 + kind->headSize;
    if (offset > length)
        return;
    convertHead(*kind, to, from);
    while (offset <= length && length - offset >= 4) {
        uint16_t size = subjectU16(from + offset);
        if (size < 4 || size > length - offset)
            break;
        uint16_t attributeType = subjectU16(from + offset + 2);
        Rule rule = ruleOf(*kind, attributeType);
        if (rule == kNone)
            refuseUnserved(0, kind->message,
                                             kind->converter, int(attributeType));
        swapField(to + offset, from + offset, {0, 2});
        swapField(to + offset, from + offset, {2, 2});
        convertPayload(rule, to + offset + 4, from + offset + 4, size - 4u, false);
        // The last attribute may lack padding, so the step can pass the end; the loop tests offset
        // <= length first because the unsigned subtraction would otherwise wrap.
        offset += align(size);
    }
}

// Packs the kept attributes together: `offset` walks the host's message and `kept` the subject's.
// A route message of 52 bytes, with 28 of headers and three 8-byte attributes, returns 44 if one
// of them has no rule.
uint32_t receivedRouteMessage(uint8_t* to, const uint8_t* from, uint32_t length, uint16_t type)
{
    const MessageKind* kind = kindOf(kReceived, sizeof kReceived / sizeof kReceived[0], type);
    if (kind == nullptr) {
        refuseUnserved(0, "%s: Unhandled RTNetlink type (%d).\n",
                                         "putNetlinkRTDataUsingTargetAddresses", int(type));
        memcpy(to + 16, from + 16, length - 16);  // the payload as the host gave it
        return length;
    }
    uint32_t offset = 16 + kind->headSize;
    // Too short for its fixed head, the message has no attributes to walk, and its payload is
    // passed on as stored.
    if (offset > length) {
        memcpy(to + 16, from + 16, length - 16);
        return length;
    }
    convertHead(*kind, to, from);
    uint32_t kept = offset;
    while (offset <= length && length - offset >= 4) {
        uint16_t size = hostU16(from + offset);
        if (size < 4 || size > length - offset)
            break;
        // Includes the padding when the message holds it. A last attribute of size 7 with 7 bytes
        // left steps 7, not 8, so the copy below stays within the message.
        uint32_t step = align(size) <= length - offset ? align(size) : size;
        Rule rule = ruleOf(*kind, hostU16(from + offset + 2));
        // An attribute of a newer kernel than the rules is left out, never passed on in the
        // host's order.
        if (rule != kNone) {
            // The whole attribute goes over first, because the swaps and the kCopy rule count on
            // the bytes being in `to` already.
            memcpy(to + kept, from + offset, step);
            swapField(to + kept, from + offset, {0, 2});
            swapField(to + kept, from + offset, {2, 2});
            convertPayload(rule, to + kept + 4, from + offset + 4, size - 4u, true);
            kept += step;
        }
        offset += step;
    }
    return kept;
}

} // namespace netlink
