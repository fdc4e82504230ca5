// A workflow ticket: what a task is to do (its parameters, inputs, chained
// and sequence tickets) and what clients may change (its public parameters).
// A queue is a public ticket; a submission launches a copy of one.
//
// Copies are deep. A ticket packs under the class name "TK_TTicket"; a
// subclass that keeps the packing of this class travels as a TK_TTicket.
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// A number drawn from one counter of the process: each call answers more than every call
// before it, in any thread.
std::uint64_t TK_NextTicketGeneration();

class TK_TTicket : public NQ_TObject, public virtual NQ_IPackable, public virtual NQ_IPrintable {
    NQ_DECLARE_PACKABLE(TK_TTicket)
public:
    TK_TTicket();
    TK_TTicket(const TK_TTicket& other) = default;
    // Every copy is deep; `deep` is kept for the callers that say so.
    TK_TTicket(const TK_TTicket& other, bool deep);
    // Replaces the whole content by that of `other`.
    TK_TTicket& operator=(const TK_TTicket& other) = default;
    // Moving hands the parameters over uncopied; a ticket may carry many rows.
    TK_TTicket(TK_TTicket&& other) = default;
    TK_TTicket& operator=(TK_TTicket&& other) = default;
    ~TK_TTicket() override;

    // Identifiers.
    const NQ_TString& Name() const { return mName; }
    void SetName(const NQ_TString& v) { mName = v; }
    // The workflow step; "qmrt" names a resource task.
    const NQ_TString& TaskName() const { return mTaskName; }
    void SetTaskName(const NQ_TString& v) { mTaskName = v; }
    const NQ_TString& SourceType() const { return mSourceType; }
    void SetSourceType(const NQ_TString& v) { mSourceType = v; }
    const NQ_TString& OrderId() const { return mOrderId; }
    void SetOrderId(const NQ_TString& v) { mOrderId = v; }
    const NQ_TString& JID() const { return mJID; }
    void SetJID(const NQ_TString& v) { mJID = v; }
    const NQ_TString& JobName() const { return mJobName; }
    void SetJobName(const NQ_TString& v) { mJobName = v; }
    const NQ_TString& ProductPartID() const { return mProductPartID; }
    void SetProductPartID(const NQ_TString& v) { mProductPartID = v; }
    const NQ_TString& CanvasId() const { return mCanvasId; }
    void SetCanvasId(const NQ_TString& v) { mCanvasId = v; }
    // Resource ID; when set, the output contexts are the task's attention options.
    const NQ_TString& QMRTID() const { return mQMRTID; }
    void SetQMRTID(const NQ_TString& v) { mQMRTID = v; }

    const NQ_TUserInfo& UserName() const { return mUserName; }
    void SetUserName(const NQ_TUserInfo& v) { mUserName = v; }
    const NQ_TURL& JobFolderURL() const { return mJobFolderURL; }
    void SetJobFolderURL(const NQ_TURL& v) { mJobFolderURL = v; }
    const NQ_TURL& OutputDir() const { return mOutputDir; }
    void SetOutputDir(const NQ_TURL& v) { mOutputDir = v; }
    bool CanHandleMultipleInput() const { return mCanHandleMultipleInput; }
    void SetCanHandleMultipleInput(bool v) { mCanHandleMultipleInput = v; }

    // The task's files: NQ_TURL elements.
    const NQ_TArray& Inputs() const { return mInputs; }
    NQ_TArray& Inputs() { return mInputs; }
    const NQ_TArray& Outputs() const { return mOutputs; }
    NQ_TArray& Outputs() { return mOutputs; }
    const NQ_TArray& GetReports() const { return mReports; }
    NQ_TArray& Reports() { return mReports; }
    const NQ_TDict& Results() const { return mResults; }
    NQ_TDict& Results() { return mResults; }

    // Output contexts: name -> info dictionary ("Name", "Description").
    const NQ_TDict& OutputContextDefinitions() const { return mOutputContexts; }
    NQ_TDict& OutputContextDefinitions() { return mOutputContexts; }
    // The context names (NQ_TString) in dictionary order.
    NQ_TArray GetOutputContextDefinitions() const;
    // The info dictionary of one context; throws TK_ETicketException when the
    // ticket has no context of that name or its info is no dictionary.
    const NQ_TDict& GetOutputContextDefinitionInfo(const NQ_TString& name) const;

    // The parameters (normally an NQ_TDict), reached by parameter paths.
    const NQ_TAny& Parameters() const { return mParameters; }
    NQ_TAny& Parameters() { return mParameters; }
    // Task information (normally an NQ_TDict).
    const NQ_TAny& TaskInfo() const { return mTaskInfo; }
    NQ_TAny& TaskInfo() { return mTaskInfo; }
    // Chained tickets: key -> TK_TTicket; "first" is the first in key order.
    const NQ_TDict& TicketChain() const { return mTicketChain; }
    NQ_TDict& TicketChain() { return mTicketChain; }
    // TK_TTicket elements.
    const NQ_TArray& SequenceTickets() const { return mSequenceTickets; }
    NQ_TArray& SequenceTickets() { return mSequenceTickets; }
    // TK_TPublicParameterGroup elements.
    const NQ_TArray& PublicParameters() const { return mPublicParameters; }
    NQ_TArray& PublicParameters() { return mPublicParameters; }

    // Readable form: the ticket as the JSON object of a ticket file's "Ticket"
    // entry. ReadFrom replaces the content or throws TK_ENotATicket and leaves
    // the ticket as it was.
    virtual void WriteTo(std::ostream& out) const;
    virtual void ReadFrom(std::istream& in);

    // The ticket as a self-contained packed value (class "TK_TTicket"), and
    // back: any malformed input, or a packed value that is no ticket, throws
    // TK_ENotATicket.
    std::string Pack() const;
    static TK_TTicket Unpack(std::string_view packed);

    void NQ_Pack(NQ_IPacking& packer) const override;
    void NQ_Unpack(NQ_IUnpacking& unpacker) override;
    bool NQ_IsIdent(const NQ_IPackable& other) const override;
    void PrintOn(std::ostream& out) const override;
    // Subclasses travel as TK_TTicket, with the ticket part only.
    NQ_TClass* NQ_PackClassObject() const override { return StaticClassObject(); }

    // Drawn anew whenever the ticket is made, copied, moved or replaced as a whole (also by
    // an assignment through this class), from TK_NextTicketGeneration.
    std::uint64_t ReplacementGeneration() const { return mReplaced.value; }

    // Content equality (the ticket part only).
    bool operator==(const TK_TTicket& other) const;
    bool operator!=(const TK_TTicket& other) const { return !(*this == other); }

private:
    NQ_TString mName;
    NQ_TString mTaskName;
    NQ_TString mSourceType;
    NQ_TString mOrderId;
    NQ_TString mJID;
    NQ_TString mJobName;
    NQ_TString mProductPartID;
    NQ_TString mCanvasId;
    NQ_TString mQMRTID;
    NQ_TUserInfo mUserName;
    NQ_TURL mJobFolderURL;
    NQ_TURL mOutputDir;
    bool mCanHandleMultipleInput = false;
    NQ_TArray mInputs;
    NQ_TArray mOutputs;
    NQ_TArray mReports;
    NQ_TDict mResults;
    NQ_TDict mOutputContexts;
    NQ_TAny mParameters;
    NQ_TAny mTaskInfo;
    NQ_TDict mTicketChain;
    NQ_TArray mSequenceTickets;
    NQ_TArray mPublicParameters;

    // Never copied: copying or assigning it draws a new number. Declared last, so that an
    // assignment draws it once the content is replaced.
    struct Generation {
        std::uint64_t value = TK_NextTicketGeneration();
        Generation() = default;
        Generation(const Generation&) noexcept : value(TK_NextTicketGeneration()) {}
        Generation& operator=(const Generation&) noexcept {
            value = TK_NextTicketGeneration();
            return *this;
        }
        ~Generation() = default;
    };
    Generation mReplaced;
};
