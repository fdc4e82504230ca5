/*
 * Builds and shares one process-wide table that maps stored smart names to display names and back.
 * It also translates whole values in which names are set off by the "[" and "]" marks. Instance
 * returns the current table or builds one under the build lock, and Reset drops it so the next
 * call rebuilds. A reset counter keeps a table that was begun before a Reset from being installed
 * after it. The constructor defines three name groups on a TName object and records each listed
 * name in two maps, one per direction. Value translation hands the string to TName together with a
 * translator whose per-name callback asks Instance for the table current at that moment.
 */
#include <tickets/DV_TTagwell.h>

#include <core/CFS_TProxy.h>
#include <core/DV_TProxy.h>

#include <KelSys/DebugLog.h>
#include <NQLocalization/Loc.h>
#include <Tagwell/TName.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TString.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace {

constexpr const char* kCategory = "DovelServer";
constexpr const char* kUnit = "server/tickets/Private/Source/dv_ttagwell";
constexpr const char* kGroups[] = {"TaskTemplateNames", "TaskUserTemplateNames", "TemplateNames"};
const NQ_TString kAny("*");

// Held across a whole build, so that one table is built at a time; also guards the tree name.
std::mutex gBuildMutex;
std::optional<NQ_TString> gServerTreeName;

// Held only to read or change the table pointer; Reset takes nothing else.
std::mutex gTableMutex;
boost::shared_ptr<DV_TTagwell> gTable;
// Counts Reset calls. Instance reads it before a build and compares it after, to tell whether the
// build went stale.
uint64_t gResets = 0;

// The configuration tree's name, asked once per process (build lock held).
const NQ_TString& ServerTreeName() {
    if (!gServerTreeName) {
        CFS_TProxy cfs("");
        gServerTreeName = cfs.ServerTreeName();
    }
    return *gServerTreeName;
}

// The display marks of the server: "[" and "]".
class BracketTranslator : public TNameTranslator {
public:
    NQ_TString StartMark() override { return NQ_TString("["); }
    NQ_TString EndMark() override { return NQ_TString("]"); }
};

// Each name is answered by the table current at the time of the call.
class Translator : public BracketTranslator {
public:
    void TranslateName(const NQ_TString& name, NQ_TString& out) override {
        out = NQ_TString(DV_TTagwell::Instance()->Translate(name.U16()));
    }
};

class BackTranslator : public BracketTranslator {
public:
    void TranslateName(const NQ_TString& name, NQ_TString& out) override {
        out = NQ_TString(DV_TTagwell::Instance()->BackTranslate(name.U16()));
    }
};

Translator& TheTranslator() {
    static Translator translator;
    return translator;
}

BackTranslator& TheBackTranslator() {
    static BackTranslator translator;
    return translator;
}

}  // namespace

boost::shared_ptr<DV_TTagwell> DV_TTagwell::Instance() {
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        // Fast path: the table mutex alone is enough when a table already exists.
        if (gTable) return gTable;
    }
    // Waiting on the build lock means a second caller that arrives during a build blocks here,
    // then finds the finished table on the re-check below.
    std::lock_guard<std::mutex> build(gBuildMutex);
    uint64_t resets = 0;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        if (gTable) return gTable;  // built while this call waited
        resets = gResets;
    }
    boost::shared_ptr<DV_TTagwell> table(new DV_TTagwell());
    std::lock_guard<std::mutex> lock(gTableMutex);
    // Example: the counter reads 3 when the build starts, and a Reset during the build raises it
    // to 4. This caller still gets its new table, but it is not stored, so the next Instance
    // builds afresh.
    if (resets == gResets) gTable = table;
    return table;
}

void DV_TTagwell::Reset() {
    boost::shared_ptr<DV_TTagwell> dropped;  // freed after the lock, should it be the last copy
    std::lock_guard<std::mutex> lock(gTableMutex);
    dropped.swap(gTable);
    ++gResets;
}

DV_TTagwell::DV_TTagwell() : mNames(std::make_unique<TName>()) {
    mNames->SetCallTimeOut(GetRPCTimeOut());
    const NQ_TString& tree = ServerTreeName();
    for (const char* group : kGroups) {
        // The names known so far are collected after each group is defined. A name listed again
        // overwrites its earlier entries in both maps.
        mNames->Define(tree, NQ_TString(group), kAny, kAny, false);
        CollectNames();
    }
}

DV_TTagwell::~DV_TTagwell() = default;

void DV_TTagwell::CollectNames() {
    Loc& loc = Loc::Instance();
    const NQ_TList names = mNames->GetTNames();
    for (NQ_TList::NQ_TConstIterator it(names); !it.IsDone(); ++it) {
        const NQ_TString& name = NQ_DYNAMIC_CAST(NQ_TString, it.Value());
        loc.AddDatabase(mNames->GetLocalizationFile(name));
        const NQ_TString key = mNames->GetLocalization(name);
        // A name without a localization key is shown exactly as stored. If two names share a
        // display text, mStoredNames keeps the one collected last.
        const NQ_TString display = key.Empty() ? name : loc.Translate(key);
        mDisplayNames[name.U16()] = display.U16();
        mStoredNames[display.U16()] = name.U16();
    }
}

std::u16string DV_TTagwell::TranslateValue(const std::u16string& value) const {
    if (value.empty()) return value;
    NQ_TString out;
    mNames->Translate(NQ_TString(value), TheTranslator(), out);
    return out.U16();
}

std::u16string DV_TTagwell::BackTranslateValue(const std::u16string& value) const {
    if (value.empty()) return value;
    NQ_TString out;
    mNames->BackTranslate(NQ_TString(value), TheBackTranslator(), out);
    return out.U16();
}

std::u16string DV_TTagwell::Translate(const std::u16string& name) const {
    auto it = mDisplayNames.find(name);
    if (it != mDisplayNames.end()) return it->second;
    KelSys::DebugLog::Log(kCategory, 1, kUnit, __LINE__, "Unrecognized smart name: %s",
                          NQ_TString(name).c_str());
    // An unknown stored name yields an empty string and a log entry, while BackTranslate below
    // returns an empty string silently.
    return std::u16string();
}

std::u16string DV_TTagwell::BackTranslate(const std::u16string& display) const {
    auto it = mStoredNames.find(display);
    return it == mStoredNames.end() ? std::u16string() : it->second;
}
