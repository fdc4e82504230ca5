// The evaluator of one parameter path: the path grammar and the walk it drives through a
// ticket. One per evaluation, on the caller's stack; it holds references into the ticket and
// nothing else.
#pragma once

#include <Varrow/TK_TTicket.h>

#include <nqtypes/NQ_TAny.h>

#include <string_view>

class ParameterPath {
public:
    // Blanks skipped before every part of a path: isspace of the "C" locale.
    static constexpr const char* kBlanks = " \t\n\v\f\r";

    explicit ParameterPath(TK_TTicket& ticket);

    // Parses the whole path, walking each step the moment it is read; a step that fails
    // throws its NQ_EException at once. True when the path was read to its end.
    bool Parse(std::string_view path);

    // The value reached; nullptr when there is none (an index beyond an array's end).
    NQ_TAny* CurrentValue() const { return mValue; }

private:
    void HopChain(unsigned count);
    void EnterSequenceTicket(unsigned index);
    void EnterTaskInfo();
    void TakeKey(std::string_view key);
    void TakeIndex(unsigned index);
    void EnterTicket();

    TK_TTicket* mTicket;
    NQ_TAny* mValue;
};
