/*
 * Evaluates a parameter path against a ticket, parsing it with Boost.Spirit classic and moving a
 * cursor as each step is recognized. The cursor is a current ticket plus a current value, starting
 * at the ticket's parameters. Step actions run during the parse, so when Parse returns the cursor
 * sits at the path's target and CurrentValue gives it. Bad keys, missing chain or sequence
 * entries, and steps taken from a null value throw. An index out of range only sets the value to
 * null. Parse reports whether the whole path matched.
 */
#include "ParameterPath.h"

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>

// The parser is built per evaluation from plain expressions (no grammar or rule objects and
// so no state shared between threads).
#include <boost/spirit/include/classic_core.hpp>

#include <string>

namespace {

namespace sp = boost::spirit::classic;

// Digits only, no sign; a number beyond 32 bits does not match.
const sp::uint_parser<unsigned, 10, 1, -1> kNumber = sp::uint_parser<unsigned, 10, 1, -1>();

[[noreturn]] void Fail(const NQ_TString& message) {
    NQ_THROW(NQ_EException(message));
}

}  // namespace

// The cursor starts at the ticket's own parameters, so a path's first key is looked up there.
ParameterPath::ParameterPath(TK_TTicket& ticket) : mTicket(&ticket), mValue(&ticket.Parameters()) {}

void ParameterPath::HopChain(unsigned count) {
    // count + 1 hops, each to the first entry of the chain reached so far.
    for (unsigned long hop = 0; hop <= count; ++hop) {
        NQ_TDict& chain = mTicket->TicketChain();
        if (chain.Empty()) Fail("Invalid ChainTicket parameter path");
        // Each hop follows the entry at the chain's begin(), whatever key it has. Example:
        // TicketChain[1] makes two such hops.
        NQ_TAny* first = chain.Find(chain.begin()->first);
        mTicket = &NQ_DYNAMIC_CAST(TK_TTicket, *first);
        mValue = &mTicket->Parameters();
    }
}

void ParameterPath::EnterSequenceTicket(unsigned index) {
    NQ_TArray& sequence = mTicket->SequenceTickets();
    // Unlike TakeIndex, an out-of-range sequence index throws.
    if (index >= sequence.Size()) Fail("Invalid SequenceTickets parameter path");
    mTicket = &NQ_DYNAMIC_CAST(TK_TTicket, sequence[index]);
    mValue = &mTicket->Parameters();
}

void ParameterPath::EnterTaskInfo() {
    // Only the value moves; the current ticket stays, so a later TicketChain or SequenceTickets
    // step still starts from it.
    mValue = &mTicket->TaskInfo();
}

void ParameterPath::TakeKey(std::string_view key) {
    if (mValue == nullptr) Fail("Illegal parameter node");
    NQ_TDict& dict = NQ_DYNAMIC_CAST(NQ_TDict, *mValue);
    NQ_TAny* found = dict.Find(std::string(key));
    if (found == nullptr) {
        Fail(NQ_TString("Illegal parameter key '") + NQ_TString(std::string(key)) +
             NQ_TString("'"));
    }
    mValue = found;
}

void ParameterPath::TakeIndex(unsigned index) {
    if (mValue == nullptr) Fail("Illegal parameter node");
    NQ_TArray& array = NQ_DYNAMIC_CAST(NQ_TArray, *mValue);
    // Out of range gives null instead of throwing. A following step then throws "Illegal parameter
    // node", and at the end GetParameterValue rejects the path.
    mValue = index < array.Size() ? &array[index] : nullptr;
}

void ParameterPath::EnterTicket() {
    if (mValue == nullptr) Fail("Illegal parameter node");
    mTicket = &NQ_DYNAMIC_CAST(TK_TTicket, *mValue);
    mValue = &mTicket->Parameters();
}

bool ParameterPath::Parse(std::string_view path) {
    using Iterator = const char*;
    // Shared between the kNumber action, which stores the digits, and the enclosing step action,
    // which reads them after the "]".
    unsigned number = 0;
    const auto storeNumber = [&number](unsigned n) { number = n; };

    // This skipper drops blanks between tokens. Before a key, leading blanks are skipped, but
    // trailing ones stay part of it, so "a /b" looks up keys "a " and "b".
    const auto blank = sp::ch_p(' ') | '\t' | '\n' | '\v' | '\f' | '\r';
    const auto chainStep = (sp::str_p("TicketChain") >> '[' >> kNumber[storeNumber] >>
                            ']')[([this, &number](Iterator, Iterator) { HopChain(number); })];
    const auto sequenceStep =
        (sp::str_p("SequenceTickets") >> '[' >> kNumber[storeNumber] >>
         ']')[([this, &number](Iterator, Iterator) { EnterSequenceTicket(number); })];
    const auto taskInfoStep =
        sp::str_p("TaskInfo")[([this](Iterator, Iterator) { EnterTaskInfo(); })];
    // A key takes every character up to "[", "]", "/" or the end, blanks included.
    const auto key =
        sp::lexeme_d[+(sp::anychar_p - (sp::ch_p('[') | ']' | '/'))]
                    [([this](Iterator first, Iterator last) {
                        TakeKey(std::string_view(first, static_cast<std::size_t>(last - first)));
                    })];
    // Each bracket action runs only once its "]" is read.
    const auto index =
        (kNumber[storeNumber] >> ']')[([this, &number](Iterator, Iterator) { TakeIndex(number); })];
    const auto ticket =
        (sp::str_p("TK_TTicket") >> ']')[([this](Iterator, Iterator) { EnterTicket(); })];
    const auto keyStep = key >> !('[' >> (index | ticket));
    // Alternatives are tried in order, so "TicketChain[0]" is a chain step and never a key of that
    // name.
    const auto step = chainStep | sequenceStep | taskInfoStep | keyStep;
    // The leading slash is optional, so "/a/b" and "a/b" walk the same steps.
    const auto whole = !sp::ch_p('/') >> step >> *('/' >> step);

    const Iterator first = path.data();
    const Iterator last = path.data() + path.size();
    // Actions already run are not undone when the match is not full. Example: for "a/[" the key
    // "a" is taken before the parse fails.
    return sp::parse(first, last, whole, blank).full;
}
