// Every public parameter of every demo ticket: an unchanged round trip leaves the ticket as it
// was, and a new valid display text lands, typed, at every path.
#include <tickets/DV_TParameters.h>
#include <tickets/DV_TUnitParameter.h>

#include <KelSys/DebugLog.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TTicketFile.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using P = Vessa::VessaParametersParameter;

namespace {

// Gathers every .json file under site/demo/tickets, below DOVEL_SOURCE_DIR or below the working
// directory when that variable is unset. A missing folder makes the directory iterator throw.
// Sorting gives a fixed order, because recursive_directory_iterator promises none.
std::vector<std::filesystem::path> DemoTickets() {
    const char* source = std::getenv("DOVEL_SOURCE_DIR");
    std::filesystem::path root = std::filesystem::path(source ? source : ".") / "site/demo/tickets";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

DV_TTicket Load(const std::filesystem::path& file) {
    // No workflow manager here: resource values stay absent.
    DV_TTicket ticket;
    // The assignment goes through the TK_TTicket base reference, so only that part of the
    // DV_TTicket is replaced by the contents read from the file.
    static_cast<TK_TTicket&>(ticket) = TK_TTicketFile::Read(file).ticket;
    return ticket;
}

// The paths of the public parameter a wrapper was made from (same first path).
std::vector<NQ_TString> PathsOf(DV_TTicket& ticket, const std::string& id,
                                const std::u16string& name) {
    // Scans each group's public parameters in order and returns the paths of the first one whose
    // ID and name both match. An empty vector means there was no match.
    for (uint32_t g = 0; g < ticket.PublicParameters().Size(); ++g) {
        const auto& group = NQ_DYNAMIC_CAST(TK_TPublicParameterGroup, ticket.PublicParameters()[g]);
        for (uint32_t i = 0; i < group.PublicParameters().Size(); ++i) {
            const auto& pp = NQ_DYNAMIC_CAST(TK_TPublicParameter, group.PublicParameters()[i]);
            if (GetPublicParameterID(pp) != id || GetPublicParameterName(pp) != name) continue;
            std::vector<NQ_TString> paths;
            for (uint32_t k = 0; k < pp.Paths().Size(); ++k) {
                paths.push_back(NQ_DYNAMIC_CAST(NQ_TString, pp.Paths()[k]));
            }
            return paths;
        }
    }
    return {};
}

// A display text other than `shown` that the parameter must accept; empty when none.
std::u16string NewText(P& p, const std::u16string& shown) {
    // Chosen by parameter type so the result always differs from `shown`. Value edits alternate
    // between two fixed texts: "7" gives "8" and any other text gives "7". Text-like types append
    // "x". Any other type returns empty, and the caller then skips the new-value half.
    switch (p.GetType()) {
        case P::PickList: {
            // Lists that only the installation can give (presets, service answers) offer none.
            std::vector<std::u16string> values;
            // When no list is available the result is empty. It is also empty when every offered
            // value equals `shown`.
            if (!p.GetPossibleStringValues(values)) return {};
            for (const auto& v : values) {
                if (v != shown) return v;
            }
            return {};
        }
        case P::Toggle:
            // Any text other than "True", including an empty one, becomes "True".
            return shown == u"True" ? u"False" : u"True";
        case P::ValueEdit:
            switch (p.GetValueType()) {
                case P::TimeOfDayValue:
                    return shown == u"2020-02-29T12:00:00Z" ? u"2020-03-01T12:00:00Z"
                                                            : u"2020-02-29T12:00:00Z";
                case P::TimeDeltaValue:
                    return shown == u"PT1H" ? u"PT2H" : u"PT1H";
                default:
                    // Number, float and unit value types all get "7" or "8". The caller later
                    // counts the unit types as converted.
                    return shown == u"7" ? u"8" : u"7";
            }
        case P::SimpleEdit:
        case P::SeparationList:
        case P::LayerList:
        case P::Password:
            // Appending always changes the text; an empty `shown` gives "x".
            return shown + u"x";
        default:
            return {};
    }
}

}  // namespace

TEST(DemoTickets, RoundTripsAndNewValues) {
    InitializeParameterUnits();
    const auto files = DemoTickets();
    // At least seven files must be found, so a misplaced or empty demo folder cannot pass with
    // nothing checked.
    ASSERT_GE(files.size(), 7u);
    size_t checked = 0;
    size_t changed = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const DV_TTicket ticket = Load(file);
        DV_TParameters set(ticket);
        for (auto& group : set.GetGroupList()) {
            for (auto& parameter : group->GetParameterList()) {
                SCOPED_TRACE(parameter->GetParameterID());
                // The whole ticket is captured before this parameter is touched, so the
                // comparisons below cover every path, not just this parameter's.
                const TK_TTicket before = set.GetTicket();
                const std::u16string shown = parameter->GetStringValue();
                // Writing the shown text back may fail only when that text is empty.
                EXPECT_TRUE(parameter->SetStringValue(shown) || shown.empty());
                // A round trip that reformats or retypes any stored value fails here.
                EXPECT_TRUE(set.GetTicket() == before);
                ++checked;

                const std::u16string next = NewText(*parameter, shown);
                if (next.empty()) continue;
                const auto paths =
                    PathsOf(set.GetTicket(), parameter->GetParameterID(), parameter->GetName());
                // The wrapper must map back to a public parameter of the ticket.
                ASSERT_FALSE(paths.empty());
                // The class of the value stored at the first path before the change. After the
                // write it must still be the same class, so a number must not come back stored as
                // text.
                const std::string firstClass =
                    set.GetTicket().GetParameterValue(paths[0]).ClassName();
                ASSERT_TRUE(parameter->SetStringValue(next)) << NQ_TString(next).c_str();
                const auto valueType = parameter->GetValueType();
                // Value edits other than number, float, time of day and time delta count as
                // converted, and the two checks below are skipped for them.
                const bool converted = parameter->GetType() == P::ValueEdit &&
                                       valueType != P::NumberValue && valueType != P::FloatValue &&
                                       valueType != P::TimeOfDayValue &&
                                       valueType != P::TimeDeltaValue;
                // Passwords show their mask; units may show the stored unit's rounding.
                if (parameter->GetType() != P::Password && !converted) {
                    EXPECT_EQ(parameter->GetStringValue(), next);
                }
                if (!converted) {
                    // The new text must change the ticket compared with the snapshot.
                    EXPECT_FALSE(set.GetTicket() == before);
                }
                // For all but pick lists, every path of the parameter must hold a value equal to
                // the first path's value, with its class kept.
                if (parameter->GetType() != P::PickList) {
                    for (const auto& path : paths) {
                        EXPECT_EQ(set.GetTicket().GetParameterValue(path),
                                  set.GetTicket().GetParameterValue(paths[0]));
                    }
                    EXPECT_EQ(set.GetTicket().GetParameterValue(paths[0]).ClassName(), firstClass);
                }
                // Counts every parameter that received a new text, converted ones included.
                ++changed;
            }
        }
    }
    // The lower bounds fail the test when most parameters are skipped by NewText or have no new
    // text.
    EXPECT_GT(checked, 35u);
    EXPECT_GT(changed, 30u);
}
