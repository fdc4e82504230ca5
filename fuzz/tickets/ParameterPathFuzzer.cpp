// Parameter paths from outside text, read and written on fresh copies of the fixture ticket.
// Only NQ_EException may leave a read or a write. Reads must agree with a small reference
// reader written straight from the path rules below (same value, or same failure), and:
//   - "/" + p reads what p reads (p not empty, not starting with a blank or "/", no resource
//     path);
//   - after a successful write of v at p + "/k9", a read of p + "/k9" answers v.
#include "PathFixture.h"

#include <KelSys/DebugLog.h>
#include <nqtypes/nqtypes.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// What a read ended with.
struct Outcome {
    // Value points into the walked ticket. Message carries the error text. Cast carries no text,
    // because only the kind is compared.
    enum Kind { Value, Message, Cast } kind = Value;
    const NQ_TAny* value = nullptr;
    std::string message;
};

// The six characters of the C locale's isspace.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The reference reader: the grammar by hand, with its own walk.
class Reference {
public:
    // The walk starts at the root ticket's Parameters; mTicket follows ticket hops so that
    // TaskInfo and later hops act on the current ticket.
    Reference(DV_TTicket& ticket, std::string_view path)
        : mRoot(ticket), mTicket(&ticket), mValue(&ticket.Parameters()), mPath(path) {}

    // The order matters. An empty path fails first. Any path containing "QMRTResource[" is looked
    // up whole in the resource values and never parsed. Only then does parsing run, and a failure
    // thrown as an Outcome ends it.
    Outcome Read() {
        Outcome out;
        if (mPath.empty()) return Fail("Empty option name is illegal");
        if (mPath.find("QMRTResource[") != std::string_view::npos) {
            NQ_TAny* found = mRoot.GetResourceValues().Find(std::string(mPath));
            if (found == nullptr) return Fail("Invalid workflow parameter");
            out.value = found;
            return out;
        }
        try {
            const bool full = Parse();
            // Leftover text, or a final index past the end (mValue null), gives the generic
            // invalid-path message.
            if (!full || mValue == nullptr)
                return Fail("Invalid parameter path: " + std::string(mPath));
        } catch (const Outcome& failure) {
            return failure;
        }
        out.value = mValue;
        return out;
    }

private:
    static Outcome Fail(const std::string& message) {
        Outcome out;
        out.kind = Outcome::Message;
        out.message = message;
        return out;
    }
    // Throws the Outcome itself, so a failure deep in Step unwinds straight to Read.
    [[noreturn]] static void Throw(const std::string& message) { throw Fail(message); }
    [[noreturn]] static void ThrowCast() {
        Outcome out;
        out.kind = Outcome::Cast;
        throw out;
    }
    // A value of the wrong class throws the Cast outcome, matching what RealRead reports for
    // NQ_EIllegalCast.
    template <class T>
    static T& As(NQ_TAny& value) {
        T* object = value.TryCast<T>();
        if (object == nullptr) ThrowCast();
        return *object;
    }

    void Skip() {
        while (mPos < mPath.size() && IsBlank(mPath[mPos])) ++mPos;
    }
    // Every token skips blanks first, so blanks may stand before any token.
    bool Char(char c) {
        Skip();
        if (mPos < mPath.size() && mPath[mPos] == c) {
            ++mPos;
            return true;
        }
        return false;
    }
    // An exact, case-sensitive prefix match. "TaskInfoX" matches "TaskInfo" and leaves "X", and
    // Parse then fails, because Step never falls back to a key once a word has matched.
    bool Word(std::string_view word) {
        Skip();
        if (mPath.substr(mPos, word.size()) != word) return false;
        mPos += word.size();
        return true;
    }
    // Digits only, with no sign. A value above 0xFFFFFFFF fails, so "4294967296" is rejected, and
    // mPos does not move on any failure.
    bool Number(unsigned& number) {
        Skip();
        uint64_t value = 0;
        std::size_t digits = 0;
        while (mPos + digits < mPath.size() && mPath[mPos + digits] >= '0' &&
               mPath[mPos + digits] <= '9') {
            value = value * 10 + static_cast<uint64_t>(mPath[mPos + digits] - '0');
            if (value > 0xFFFFFFFFu) return false;
            ++digits;
        }
        if (digits == 0) return false;
        mPos += digits;
        number = static_cast<unsigned>(value);
        return true;
    }
    // Blanks are skipped before each part, so "SequenceTickets [ 2 ]" is accepted.
    bool WordIndex(std::string_view word, unsigned& number) {
        return Word(word) && Char('[') && Number(number) && Char(']');
    }

    // Blanks and one optional leading "/" are skipped. Then at least one step is needed, followed
    // by any number of "/step". A trailing "/" is rewound, so "a/" leaves text over and fails.
    bool Parse() {
        Skip();
        Char('/');
        if (!Step()) return false;
        for (;;) {
            const std::size_t save = mPos;
            if (Char('/') && Step()) continue;
            mPos = save;
            break;
        }
        return mPos == mPath.size();
    }

    // Tries, in order: TicketChain[n], SequenceTickets[n], TaskInfo, and finally a plain key. Each
    // failed try rewinds to save.
    bool Step() {
        const std::size_t save = mPos;
        unsigned number = 0;
        if (WordIndex("TicketChain", number)) {
            // Makes n + 1 hops, each to the first entry of the current ticket's chain, so [0] is
            // one hop. The counter is 64-bit, so n = 0xFFFFFFFF still ends instead of wrapping.
            for (uint64_t hop = 0; hop <= number; ++hop) {
                NQ_TDict& chain = mTicket->TicketChain();
                if (chain.Empty()) Throw("Invalid ChainTicket parameter path");
                mTicket = &As<TK_TTicket>(*chain.Find(chain.begin()->first));
                mValue = &mTicket->Parameters();
            }
            return true;
        }
        mPos = save;
        if (WordIndex("SequenceTickets", number)) {
            NQ_TArray& sequence = mTicket->SequenceTickets();
            if (number >= sequence.Size()) Throw("Invalid SequenceTickets parameter path");
            mTicket = &As<TK_TTicket>(sequence[number]);
            mValue = &mTicket->Parameters();
            return true;
        }
        mPos = save;
        if (Word("TaskInfo")) {
            mValue = &mTicket->TaskInfo();
            return true;
        }
        mPos = save;
        // The key runs up to "[", "]" or "/", so it keeps blanks inside it and at its end: "a /b"
        // looks up "a ".
        Skip();
        const std::size_t start = mPos;
        while (mPos < mPath.size() && mPath[mPos] != '[' && mPath[mPos] != ']' &&
               mPath[mPos] != '/')
            ++mPos;
        // An empty key is a plain parse failure, not an error message.
        if (mPos == start) {
            mPos = save;
            return false;
        }
        const std::string key(mPath.substr(start, mPos - start));
        // mValue is null after an out-of-range index in an earlier step, so a further step reports
        // the bad node.
        if (mValue == nullptr) Throw("Illegal parameter node");
        NQ_TAny* found = As<NQ_TDict>(*mValue).Find(key);
        if (found == nullptr) Throw("Illegal parameter key '" + NQ_TString(key).Utf8() + "'");
        mValue = found;
        const std::size_t afterKey = mPos;
        if (Char('[')) {
            const std::size_t inside = mPos;
            if (Number(number) && Char(']')) {
                if (mValue == nullptr) Throw("Illegal parameter node");
                NQ_TArray& array = As<NQ_TArray>(*mValue);
                // An index past the end is not an error yet: it becomes the invalid-path or
                // illegal-node failure later.
                mValue = number < array.Size() ? &array[number] : nullptr;
                return true;
            }
            mPos = inside;
            // When the bracket does not hold a number, "[TK_TTicket]" enters a ticket stored as
            // the value.
            if (Word("TK_TTicket") && Char(']')) {
                mTicket = &As<TK_TTicket>(*mValue);
                mValue = &mTicket->Parameters();
                return true;
            }
        }
        // Any other bracket content rewinds to just after the key, so the "[" is left over and
        // Parse fails.
        mPos = afterKey;
        return true;
    }

    DV_TTicket& mRoot;
    TK_TTicket* mTicket;
    NQ_TAny* mValue;
    std::string_view mPath;
    std::size_t mPos = 0;
};

// NQ_EIllegalCast is caught first, so it is reported as Cast and not as a message.
Outcome RealRead(DV_TTicket& ticket, const NQ_TString& path) {
    Outcome out;
    try {
        out.value = &ticket.GetParameterValue(path);
    } catch (const NQ_EIllegalCast&) {
        out.kind = Outcome::Cast;
    } catch (const NQ_EException& e) {
        out.kind = Outcome::Message;
        out.message = e.NQ_Message().Utf8();
    }
    return out;
}

// Values are compared by content and casts match regardless of text. When ignoreInvalidPathText is
// set, two invalid-path messages match on their prefix alone, because the path text inside differs
// once "/" is added.
bool SameOutcome(const Outcome& a, const Outcome& b, bool ignoreInvalidPathText) {
    if (a.kind != b.kind) return false;
    if (a.kind == Outcome::Value) return *a.value == *b.value;
    if (a.kind == Outcome::Cast) return true;
    const std::string invalid = "Invalid parameter path: ";
    if (ignoreInvalidPathText && a.message.rfind(invalid, 0) == 0)
        return b.message.rfind(invalid, 0) == 0;
    return a.message == b.message;
}

// Built once with logging off. Every check copies it, so a write in one check can't change
// another.
const DV_TTicket& Fixture() {
    static const DV_TTicket fixture = [] {
        KelSys::DebugLog::SetLevel(KelSys::DebugLog::kLevelOff);
        return TicketTest::MakePathFixture();
    }();
    return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const NQ_TString path(reinterpret_cast<const char*>(data), size);
    const std::string& text = path.Utf8();

    DV_TTicket real(Fixture());
    DV_TTicket reference(Fixture());
    const Outcome got = RealRead(real, path);
    const Outcome expected = Reference(reference, text).Read();
    if (!SameOutcome(got, expected, false)) __builtin_trap();

    // Prepending "/" only holds for paths that don't already start with a blank or "/" and aren't
    // resource paths; a leading blank would leave the slash before it.
    if (!text.empty() && !IsBlank(text[0]) && text[0] != '/' && !IsResourcePath(path)) {
        DV_TTicket slashed(Fixture());
        if (!SameOutcome(RealRead(slashed, NQ_TString("/") + path), got, true)) __builtin_trap();
    }

    // The outcome of this write is not checked; only a crash or an escaping exception fails here.
    DV_TTicket written(Fixture());
    try {
        written.SetParameterValue(path, NQ_TAny("fuzz"));
    } catch (const NQ_EException&) {
    }

    DV_TTicket child(Fixture());
    // The path is written below "/k9" on its own copy, and on success a read of that path must
    // give back 99.
    const NQ_TString childPath = path + NQ_TString("/k9");
    const NQ_TAny value(int32_t{99});
    bool set = false;
    try {
        child.SetParameterValue(childPath, value);
        set = true;
    } catch (const NQ_EException&) {
    }
    if (set) {
        const Outcome back = RealRead(child, childPath);
        if (back.kind != Outcome::Value || *back.value != value) __builtin_trap();
    }
    return 0;
}
