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

// The operand registers the fresh-NaN test reads: those that may be NaNs (their kept copies).
unsigned testedOperands(const DoubleOperation& op, Fpr keptA, Fpr keptB, Fpr out[2])
{
    unsigned n = 0;
    if (op.aMayBeNaN)
        out[n++] = keptA;
    if (op.bMayBeNaN && !(n == 1 && op.a == op.b))
        out[n++] = keptB;
    return n;
}

// An overwritten operand that may be a NaN waits in f0 for the test.
bool keepsCopy(const DoubleOperation& op)
{
    return op.mayNeedFix && ((op.d == op.a && op.aMayBeNaN) || (op.d == op.b && op.bMayBeNaN));
}

// Two NaN operands: the host's result is its first operand's, made quiet; the x87's is the one
// with the larger significand, of equal ones the positive, both made quiet first (an x87
// register holds no signalling NaN; a double register here may, loaded as it was). A signalling
// NaN the instruction read from memory gives way to the other. Rotated left by 13, a NaN's bits
// put the significand below the quiet bit first, then the sign, which the xor turns so that
// positive ranks higher: the larger key wins. The cases of one NaN operand branch to the end.
constexpr uint32_t kPairPickWords = 15, kMemoryCheckWords = 3;

uint32_t pairPickWords(const DoubleOperation& op) { return kPairPickWords + (op.memoryOperand ? kMemoryCheckWords : 0); }

void emitPairPick(const DoubleOperation& op, Fpr a, Fpr b)
{
    const Fpr d(op.d);
    const int32_t end = int32_t(pairPickWords(op)), pickB = end - 1;
    int32_t at = 0;
    const auto put = [&at](uint32_t word) {
        emit(word);
        ++at;
    };
    put(P::fcmpu(CrField(0), a, a));
    put(P::bc(P::kBoFalse, P::kSo, 4 * (end - at)));
    put(P::fcmpu(CrField(0), b, b));
    put(P::bc(P::kBoFalse, P::kSo, 4 * (end - at)));
    put(P::stfd(a, -8, r1));
    put(P::stfd(b, -16, r1));
    put(P::ld(r0, -8, r1));
    put(P::ld(r11, -16, r1));
    if (op.memoryOperand) {
        // Its quiet bit; clear: the other operand's NaN stands.
        const bool fromA = op.memoryOperand == 1;
        const Gpr m = fromA ? r0 : r11;
        put(P::rldicl(m, m, 13, 63, true));
        put(P::bc(P::kBoTrue, P::kEq, 4 * ((fromA ? pickB : end) - at)));
        put(P::ld(m, fromA ? -8 : -16, r1));
    }
    put(P::rldicl(r0, r0, 13, 0));
    put(P::rldicl(r11, r11, 13, 0));
    put(P::xori(r0, r0, 0x1000));
    put(P::xori(r11, r11, 0x1000));
    put(P::cmpld(CrField(0), r11, r0));
    put(P::bc(P::kBoFalse, P::kGt, 4 * (end - at)));
    put(P::fadd(d, b, b));
}

// The words of the fix after an operation with n operands tested.
uint32_t signFixWords(const DoubleOperation& op, unsigned n)
{
    return n == 0 ? 3 : n == 1 ? 5 : 6 + pairPickWords(op);
}

// The result NaN while its operands are not: a fresh NaN, made negative. 5 words, or 3 where
// no operand may be a NaN; where both may be, two NaN operands then pick as the x87 does.
void emitSignFix(const DoubleOperation& op, Fpr keptA, Fpr keptB)
{
    const Fpr d(op.d);
    Fpr operands[2] = {f0, f0};
    const unsigned n = testedOperands(op, keptA, keptB, operands);
    emit(P::fcmpu(CrField(0), d, d));
    emit(P::bc(P::kBoFalse, P::kSo, int32_t(4 * (signFixWords(op, n) - 1))));
    if (n) {
        emit(P::fcmpu(CrField(0), operands[0], operands[n - 1]));
        emit(P::bc(P::kBoTrue, P::kSo, n == 2 ? 12 : 8));
    }
    emit(P::fnabs(d, d));
    if (n == 2) {
        emit(P::b(int32_t(4 * (1 + pairPickWords(op)))));
        emitPairPick(op, operands[0], operands[1]);
    }
}

// The operation with the full test of its own: an operand its result overwrites waits in f0.
void emitTested(const DoubleOperation& op)
{
    Fpr keptA(op.a), keptB(op.b);
    if (keepsCopy(op)) {
        emit(P::fmr(f0, Fpr(op.d)));
        if (op.a == op.d)
            keptA = f0;
        if (op.b == op.d)
            keptB = f0;
    }
    emit(op.word);
    if (op.mayNeedFix)
        emitSignFix(op, keptA, keptB);
}

uint32_t testedWords(const DoubleOperation& op)
{
    if (!op.mayNeedFix)
        return 1;
    Fpr operands[2] = {f0, f0};
    const uint32_t fix = signFixWords(op, testedOperands(op, Fpr(op.a), Fpr(op.b), operands));
    return 1 + fix + (keepsCopy(op) ? 1 : 0);
}

thread_local SharedNaNTest row;

} // namespace

void SharedNaNTest::emit(const DoubleOperation& op)
{
    BackEnd& e = emitter();
    e.setFloatingPointUsed();
    uint32_t words[kMaxWordsBetween];
    int32_t between = -1;
    DoubleOperation copied = op;
    const bool joining = row.owner_ == &e && row.count_ != 0;
    const bool copying = joining && row.acceptsCopied(op, &copied);
    if (copying || (joining && row.accepts(op)))
        between = e.wordsAfterReplaceableTail(words, kMaxWordsBetween);
    if (between >= 0 && row.acceptsWordsBetween(words, uint32_t(between), op) &&
        e.takeReplaceableTailAndAfter()) {
        // The words go before the test, which reads none of their registers.
        for (int32_t i = 0; i < between; ++i)
            nodeEmission::emit(words[i]);
        if (copying) {
            nodeEmission::emit(P::fmr(f0, Fpr(op.d)));
            row.copyHeld_ = true;
        }
        row.add(copied);
        nodeEmission::emit(op.word);
        e.beginReplaceableTail();
        row.emitTest();
        e.endReplaceableTail();
        return;
    }
    row.count_ = 0;
    row.copyHeld_ = false;
    // Started with a copy only where its own test would keep one anyway.
    const bool startsCopied = keepsCopy(op) && row.acceptsCopied(op, &copied);
    if (!op.mayNeedFix || (overwritesOperand(op) && !startsCopied)) {
        // Its own test (or none) right after it: nothing joins it.
        emitTested(op);
        return;
    }
    row.owner_ = &e;
    row.start(copied);
    if (startsCopied) {
        nodeEmission::emit(P::fmr(f0, Fpr(op.d)));
        row.copyHeld_ = true;
    }
    nodeEmission::emit(op.word);
    e.beginReplaceableTail();
    row.emitTest();
    e.endReplaceableTail();
}

// The operand stays in f0 from just before op to the row's run again, where the form reading
// f0 takes op's place: so no operation of the row before op may use f0 there (an operation
// keeping a copy of its own), nor read op's result register before op writes it (it would read
// op's result when run again).
bool SharedNaNTest::acceptsCopied(const DoubleOperation& op, DoubleOperation* copied) const
{
    if (op.wordFromCopy == 0 || !overwritesOperand(op) || op.d == 0 || copyHeld_ ||
        (count_ != 0 && ((written_ | readFirst_) & bit(op.d))))
        return false;
    for (unsigned j = 0; j < count_; ++j)
        if (keepsCopy(operations_[j]))
            return false;
    DoubleOperation form = op;
    form.word = op.wordFromCopy;
    if (op.a == op.d)
        form.a = 0;
    if (op.b == op.d)
        form.b = 0;
    form.wordFromCopy = 0;
    if (count_ != 0) {
        if (count_ >= kMaxOperations)
            return false;
        SharedNaNTest longer = *this;
        longer.operations_[longer.count_++] = form;
        uint32_t ignored[kMaxOperations];
        if (longer.sinks(ignored) > kMaxSinks)
            return false;
    }
    *copied = form;
    return true;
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
    return longer.sinks(ignored) <= kMaxSinks;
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
    copyHeld_ = false;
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
    bool current[kMaxOperations], tainted[kMaxOperations];
    for (unsigned j = 0; j < count_; ++j) {
        current[j] = true;
        for (unsigned k = j + 1; k < count_; ++k)
            if (operations_[k].d == operations_[j].d)
                current[j] = false;
        // A result may hold a NaN the row made when its operation can make one or reads such a
        // result (the last one written to the register before it).
        const DoubleOperation& op = operations_[j];
        tainted[j] = op.mayNeedFix;
        for (unsigned k = j; k-- > 0 && !tainted[j];) {
            const uint32_t reg = operations_[k].d;
            if (reg != op.a && reg != op.b)
                continue;
            bool latest = true;
            for (unsigned m = k + 1; m < j; ++m)
                if (operations_[m].d == reg)
                    latest = false;
            if (latest && tainted[k])
                tainted[j] = true;
        }
    }
    unsigned n = 0;
    for (unsigned j = 0; j < count_; ++j) {
        if (!current[j] || !tainted[j])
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
        emitSignFix(op, Fpr(op.a), Fpr(op.b));
        return;
    }
    uint32_t tested[kMaxOperations];
    unsigned n = sinks(tested);
    if (n == 0) { // every NaN the row made was overwritten: the test reads its last result
        tested[0] = operations_[count_ - 1].d;
        n = 1;
    }
    uint32_t again = 0;
    for (unsigned j = 0; j < count_; ++j)
        again += testedWords(operations_[j]);
    nodeEmission::emit(P::fcmpu(CrField(0), Fpr(tested[0]), Fpr(tested[n > 1 ? 1 : 0])));
    if (n > 2) {
        // cr1 is scratch in generated code: its unordered bit joins cr0's.
        nodeEmission::emit(P::fcmpu(CrField(1), Fpr(tested[2]), Fpr(tested[n > 3 ? 3 : 2])));
        nodeEmission::emit(P::cror(P::kSo, P::kSo, 4 + P::kSo));
    }
    nodeEmission::emit(P::bc(P::kBoFalse, P::kSo, int32_t(4 * (1 + again))));
    for (unsigned j = 0; j < count_; ++j)
        emitTested(operations_[j]);
}
