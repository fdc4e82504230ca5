// The tickets of a site folder: tickets/<TaskType>/<TicketName>.json. Answers
// what a TicketServer answers: a ticket by path, and the names and "Public"
// attributes of a task type's tickets. Reads the files at every call.
#pragma once

#include <Varrow/TK_TTicketFile.h>

#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TString.h>

#include <filesystem>

class TK_TTicketFolder {
public:
    explicit TK_TTicketFolder(std::filesystem::path root, TK_TTicketFileOptions options = {});

    const std::filesystem::path& Root() const { return mRoot; }

    // The ticket at "T/N" (a leading "/" is accepted). Throws TK_EIllegalPath
    // for a malformed path or an unknown task type, TK_ENoSuchTicket when the
    // type has no such ticket, TK_ENotATicket for a malformed file.
    TK_TTicketFile Load(const NQ_TString& path) const;
    // {"Name": NQ_TString, "Public": NQ_TBool} for each ticket of the task type,
    // in name order. Throws TK_EIllegalPath for a malformed or unknown type, and
    // TK_ENotATicket when one of its files is malformed (a broken file is never
    // passed over silently).
    // The two further arguments narrow nothing here ("*" is what callers send).
    NQ_TList TicketAttributes(const NQ_TString& taskType, const NQ_TString& = NQ_TString("*"),
                              const NQ_TString& = NQ_TString("*")) const;
    // The task types that have a folder, in name order.
    std::vector<NQ_TString> TaskTypes() const;

    // A name usable as one path component: not empty, no leading ".", no "/",
    // "\" or control characters.
    static bool IsValidName(const NQ_TString& name);

private:
    std::filesystem::path TypeFolder(const NQ_TString& taskType) const;

    std::filesystem::path mRoot;
    TK_TTicketFileOptions mOptions;
};
