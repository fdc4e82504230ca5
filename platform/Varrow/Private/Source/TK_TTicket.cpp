/*
 * Holds a task ticket: identifying texts, user and folder data, input, output and report URLs,
 * results, output contexts, parameter and task-info dictionaries, nested tickets and public
 * parameter groups. It converts to and from text through the ticket JSON helpers, and to and from
 * a packed string through the NQ packing framework. NQ_Pack, NQ_Unpack and operator== cover the
 * same members, and the pack and unpack orders must stay identical. A process-wide counter also
 * hands out increasing generation numbers.
 */
#include <Varrow/TK_TTicket.h>
#include <Varrow/TK_TTicketFile.h>

#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TUnpacker.h>

#include <atomic>
#include <iostream>
#include <iterator>

#include "TicketJson.h"
#include "VarrowPrivate.h"

NQ_DEFINE_CLASS(TK_TTicket, "TK_TTicket", NQ_TObject)

std::uint64_t TK_NextTicketGeneration() {
    static std::atomic<std::uint64_t> generations{0};
    // fetch_add is atomic, so concurrent callers each get a distinct number. Adding 1 to the old
    // value makes the first call return 1, so 0 is not returned until the counter wraps.
    return generations.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Parameters and task info start as empty dictionaries, the form the ticket file checker requires.
TK_TTicket::TK_TTicket() : mParameters(NQ_TDict()), mTaskInfo(NQ_TDict()) {}

// The deep flag is ignored; this is an ordinary copy.
TK_TTicket::TK_TTicket(const TK_TTicket& other, bool /*deep*/) : TK_TTicket(other) {}

TK_TTicket::~TK_TTicket() = default;

NQ_TArray TK_TTicket::GetOutputContextDefinitions() const {
    NQ_TArray names;
    // Names come out in the dictionary's iteration order; the values are not included.
    for (NQ_TDict::NQ_TConstIterator it(mOutputContexts); !it.IsDone(); ++it) {
        names.Append(NQ_TAny(it.Key()));
    }
    return names;
}

const NQ_TDict& TK_TTicket::GetOutputContextDefinitionInfo(const NQ_TString& name) const {
    // A missing name yields the illegal value. That case is reported separately from an entry that
    // exists but is not a dictionary.
    const NQ_TAny& info = mOutputContexts[name];
    if (info.IsIllegal()) {
        NQ_THROW(TK_ETicketException(NQ_TString::Format("Ticket '%s' has no output context '%s'",
                                                        mName.c_str(), name.c_str())));
    }
    if (auto* dict = info.TryCast<NQ_TDict>()) return *dict;
    NQ_THROW(TK_ETicketException(
        NQ_TString::Format("Output context '%s' of ticket '%s' is a %s, not a dictionary",
                           name.c_str(), mName.c_str(), info.ClassName())));
}

void TK_TTicket::WriteTo(std::ostream& out) const {
    out << Varrow::TicketToText(*this, 2);
}

void TK_TTicket::ReadFrom(std::istream& in) {
    std::string text;
    char buf[4096];
    // The gcount test appends the final short read, which sets failbit. The limit is checked after
    // every 4096-byte chunk, so an oversized stream fails without being read to its end.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > TK_kMaxTicketFileSize) {
            VARROW_NOT_A_TICKET("Ticket text is larger than the limit");
        }
    }
    *this = Varrow::TicketFromText(text, TK_TTicketFileOptions(), "ticket text");
}

std::string TK_TTicket::Pack() const {
    // A copy of the ticket part: a subclass travels as a TK_TTicket.
    return NQ_PackValue(NQ_TAny(TK_TTicket(*this)));
}

TK_TTicket TK_TTicket::Unpack(std::string_view packed) {
    NQ_TAny value;
    try {
        value = NQ_UnpackValue(packed);
    } catch (const TK_ETicketException&) {
        throw;
    } catch (const NQ_EException& e) {
        VARROW_NOT_A_TICKET("Malformed packed ticket: " + e.NQ_Message().Utf8());
    }
    // A well-formed packed value of another class is rejected, and the message names that class.
    if (auto* ticket = value.TryCast<TK_TTicket>()) return *ticket;
    VARROW_NOT_A_TICKET(std::string("The packed value is a ") + value.ClassName() +
                        ", not a ticket");
}

void TK_TTicket::NQ_Pack(NQ_IPacking& packer) const {
    Varrow::PackVersion(packer);
    // These nine strings are packed in this fixed order. NQ_Unpack lists the same members in the
    // same order, so a change to one list must be made to the other.
    for (const NQ_TString* s : {&mName, &mTaskName, &mSourceType, &mOrderId, &mJID, &mJobName,
                                &mProductPartID, &mCanvasId, &mQMRTID}) {
        packer.PackString(*s);
    }
    mUserName.NQ_Pack(packer);
    mJobFolderURL.NQ_Pack(packer);
    mOutputDir.NQ_Pack(packer);
    packer.PackBool(mCanHandleMultipleInput);
    mInputs.NQ_Pack(packer);
    mOutputs.NQ_Pack(packer);
    mReports.NQ_Pack(packer);
    mResults.NQ_Pack(packer);
    mOutputContexts.NQ_Pack(packer);
    // Parameters and task info are packed as generic values, so they are read back with
    // UnpackValue whatever class they hold.
    packer.PackValue(mParameters);
    packer.PackValue(mTaskInfo);
    mTicketChain.NQ_Pack(packer);
    mSequenceTickets.NQ_Pack(packer);
    mPublicParameters.NQ_Pack(packer);
}

void TK_TTicket::NQ_Unpack(NQ_IUnpacking& unpacker) {
    Varrow::GuardedUnpack("TK_TTicket", [&] {
        Varrow::UnpackVersion(unpacker, "TK_TTicket");
        // Members are collected in a plain TK_TTicket so nothing is replaced until every read
        // succeeds.
        TK_TTicket t;
        for (NQ_TString* s : {&t.mName, &t.mTaskName, &t.mSourceType, &t.mOrderId, &t.mJID,
                              &t.mJobName, &t.mProductPartID, &t.mCanvasId, &t.mQMRTID}) {
            *s = unpacker.UnpackString();
        }
        t.mUserName.NQ_Unpack(unpacker);
        t.mJobFolderURL.NQ_Unpack(unpacker);
        t.mOutputDir.NQ_Unpack(unpacker);
        t.mCanHandleMultipleInput = unpacker.UnpackBool();
        t.mInputs.NQ_Unpack(unpacker);
        t.mOutputs.NQ_Unpack(unpacker);
        t.mReports.NQ_Unpack(unpacker);
        t.mResults.NQ_Unpack(unpacker);
        t.mOutputContexts.NQ_Unpack(unpacker);
        unpacker.UnpackValue(t.mParameters);
        unpacker.UnpackValue(t.mTaskInfo);
        t.mTicketChain.NQ_Unpack(unpacker);
        t.mSequenceTickets.NQ_Unpack(unpacker);
        t.mPublicParameters.NQ_Unpack(unpacker);
        // Only the ticket part is replaced: a subclass keeps its own members.
        TK_TTicket::operator=(std::move(t));
    });
}

bool TK_TTicket::operator==(const TK_TTicket& o) const {
    // The user name is compared by its name and domain only.
    return mName == o.mName && mTaskName == o.mTaskName && mSourceType == o.mSourceType &&
           mOrderId == o.mOrderId && mJID == o.mJID && mJobName == o.mJobName &&
           mProductPartID == o.mProductPartID && mCanvasId == o.mCanvasId && mQMRTID == o.mQMRTID &&
           mUserName.Name() == o.mUserName.Name() && mUserName.Domain() == o.mUserName.Domain() &&
           mJobFolderURL == o.mJobFolderURL && mOutputDir == o.mOutputDir &&
           mCanHandleMultipleInput == o.mCanHandleMultipleInput && mInputs == o.mInputs &&
           mOutputs == o.mOutputs && mReports == o.mReports && mResults == o.mResults &&
           mOutputContexts == o.mOutputContexts && mParameters == o.mParameters &&
           mTaskInfo == o.mTaskInfo && mTicketChain == o.mTicketChain &&
           mSequenceTickets == o.mSequenceTickets && mPublicParameters == o.mPublicParameters;
}

bool TK_TTicket::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const TK_TTicket*>(&other);
    // Because dynamic_cast accepts subclasses, two objects whose ticket parts match count as
    // identical even if their subclass members differ.
    return o != nullptr && *this == *o;
}

void TK_TTicket::PrintOn(std::ostream& out) const {
    Varrow::PrintObject(out, *this);
}
