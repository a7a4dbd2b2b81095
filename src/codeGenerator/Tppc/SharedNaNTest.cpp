// One NaN test after a row of double operations, and the row run again with a test each when
// it finds one. The test's branches have fixed displacements: no label, so that the next
// operation can take the test back out of the code.
#include "codeGenerator/Tppc/SharedNaNTest.h"

#include "codeGenerator/Tppc/NodeEmission.h"
#include "codeGenerator/Tppc/WordEffects.h"

using namespace nodeEmission;

namespace {

const Fpr f0(0); // never handed out by the allocator

uint32_t bit(uint32_t reg) { return 1u << (reg & 31); }

bool overwritesOperand(const DoubleOperation& op) { return op.d == op.a || op.d == op.b; }

// The result NaN while its operands are not: a fresh NaN, made negative. 5 words.
void emitSignFix(Fpr d, Fpr a, Fpr b)
{
    emit(P::fcmpu(CrField(0), d, d));
    emit(P::bc(P::kBoFalse, P::kSo, 16));
    emit(P::fcmpu(CrField(0), a, b));
    emit(P::bc(P::kBoTrue, P::kSo, 8));
    emit(P::fnabs(d, d));
}

// The operation with the full test of its own: an operand its result overwrites waits in f0.
void emitTested(const DoubleOperation& op)
{
    Fpr keptA(op.a), keptB(op.b);
    if (op.freshNaNPossible && overwritesOperand(op)) {
        emit(P::fmr(f0, Fpr(op.d)));
        if (op.a == op.d)
            keptA = f0;
        if (op.b == op.d)
            keptB = f0;
    }
    emit(op.word);
    if (op.freshNaNPossible)
        emitSignFix(Fpr(op.d), keptA, keptB);
}

uint32_t testedWords(const DoubleOperation& op)
{
    if (!op.freshNaNPossible)
        return 1;
    return overwritesOperand(op) ? 7 : 6;
}

thread_local SharedNaNTest row;

} // namespace

void SharedNaNTest::emit(const DoubleOperation& op)
{
    BackEnd& e = emitter();
    e.setFloatingPointUsed();
    uint32_t words[kMaxWordsBetween];
    int32_t between = -1;
    if (row.owner_ == &e && row.count_ != 0 && row.accepts(op))
        between = e.wordsAfterReplaceableTail(words, kMaxWordsBetween);
    if (between >= 0 && row.acceptsWordsBetween(words, uint32_t(between), op) &&
        e.takeReplaceableTailAndAfter()) {
        // The words go before the test, which reads none of their registers.
        for (int32_t i = 0; i < between; ++i)
            nodeEmission::emit(words[i]);
        row.add(op);
        nodeEmission::emit(op.word);
        e.beginReplaceableTail();
        row.emitTest();
        e.endReplaceableTail();
        return;
    }
    row.count_ = 0;
    if (!op.freshNaNPossible || overwritesOperand(op)) {
        // Its own test (or none) right after it: nothing joins it.
        emitTested(op);
        return;
    }
    row.owner_ = &e;
    row.start(op);
    nodeEmission::emit(op.word);
    e.beginReplaceableTail();
    row.emitTest();
    e.endReplaceableTail();
}

bool SharedNaNTest::accepts(const DoubleOperation& op) const
{
    if (count_ >= kMaxOperations || op.d == 0 || op.a == 0 || op.b == 0)
        return false;
    uint32_t readFirst = readFirst_;
    if (!(written_ & bit(op.a)))
        readFirst |= bit(op.a);
    if (!(written_ & bit(op.b)))
        readFirst |= bit(op.b);
    if (readFirst & bit(op.d))
        return false;
    SharedNaNTest longer = *this;
    longer.operations_[longer.count_++] = op;
    uint32_t ignored[kMaxOperations];
    return longer.sinks(ignored) <= 2;
}

// Words emitted between the row and op may join the row's words (they stay between its
// operations, the test follows op; the row runs again without them):
// - floating loads (lfs, lfd) off the register block, the stack or the TOC whose registers are
//   none that the row reads or writes (nor op's result): the loaded values stay where they are;
// - conversions of staged integer bits (fcfid) to such a register from one the row does not
//   write: they cannot make a NaN, and read nothing the test may change;
// - floating stores (stfs, stfd) there of a register that neither the row nor op writes: a value
//   the test may still change is never stored;
// - general-register arithmetic that writes no condition field, carry or overflow and neither
//   the register block nor the stack pointer: it reads and writes no floating register.
bool SharedNaNTest::acceptsWordsBetween(const uint32_t* words, uint32_t count, const DoubleOperation& op) const
{
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (wordEffects::isPlainIntegerWord(words[i]))
            continue;
        const uint32_t primary = words[i] >> 26, target = (words[i] >> 21) & 31, base = (words[i] >> 16) & 31;
        if (primary == 63 && ((words[i] >> 1) & 0x3FF) == 846 && (words[i] & 1) == 0) {
            const uint32_t source = (words[i] >> 11) & 31;
            if (target == 0 || ((written_ | bit(op.d)) & bit(source)) ||
                ((readFirst_ | written_ | bit(op.d)) & bit(target)))
                return false;
            loaded |= bit(target);
            continue;
        }
        const bool store = primary == 52 || primary == 54;
        if ((primary != 48 && primary != 50 && !store) || target == 0)
            return false;
        if (base != ppcreg::kRegisterBlock && base != ppcreg::kStackPointer && base != ppcreg::kToc)
            return false; // a load of subject memory may fault, and must see the row's values tested
        if (store) {
            if ((written_ | bit(op.d)) & bit(target))
                return false;
            continue;
        }
        if ((readFirst_ | written_ | loaded | bit(op.d)) & bit(target))
            return false;
        loaded |= bit(target);
    }
    return true;
}

void SharedNaNTest::start(const DoubleOperation& op)
{
    count_ = 0;
    readFirst_ = 0;
    written_ = 0;
    add(op);
}

void SharedNaNTest::add(const DoubleOperation& op)
{
    if (!(written_ & bit(op.a)))
        readFirst_ |= bit(op.a);
    if (!(written_ & bit(op.b)))
        readFirst_ |= bit(op.b);
    written_ |= bit(op.d);
    operations_[count_++] = op;
}

// A result still in its register at the end of the row that no later result still in its
// register was computed from. A result overwritten within the row was read by nothing else.
unsigned SharedNaNTest::sinks(uint32_t out[kMaxOperations]) const
{
    bool current[kMaxOperations];
    for (unsigned j = 0; j < count_; ++j) {
        current[j] = true;
        for (unsigned k = j + 1; k < count_; ++k)
            if (operations_[k].d == operations_[j].d)
                current[j] = false;
    }
    unsigned n = 0;
    for (unsigned j = 0; j < count_; ++j) {
        if (!current[j])
            continue;
        bool read = false;
        for (unsigned k = j + 1; k < count_; ++k)
            if (current[k] && (operations_[k].a == operations_[j].d || operations_[k].b == operations_[j].d))
                read = true;
        if (!read)
            out[n++] = operations_[j].d;
    }
    return n;
}

void SharedNaNTest::emitTest() const
{
    if (count_ == 1) {
        const DoubleOperation& op = operations_[0];
        emitSignFix(Fpr(op.d), Fpr(op.a), Fpr(op.b));
        return;
    }
    uint32_t tested[kMaxOperations];
    const unsigned n = sinks(tested);
    uint32_t again = 0;
    for (unsigned j = 0; j < count_; ++j)
        again += testedWords(operations_[j]);
    nodeEmission::emit(P::fcmpu(CrField(0), Fpr(tested[0]), Fpr(tested[n > 1 ? 1 : 0])));
    nodeEmission::emit(P::bc(P::kBoFalse, P::kSo, int32_t(4 * (1 + again))));
    for (unsigned j = 0; j < count_; ++j)
        emitTested(operations_[j]);
}
