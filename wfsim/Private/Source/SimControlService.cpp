/*
 * Dispatches the simulator's control commands to the Simulator it holds: starting and stopping
 * services, publishing, driving the clock, dumping state, and managing tickets, tasks and
 * containers. Arguments are read by position as P1, P2 and so on. Each branch that returns sets
 * answer, mostly to true or to the value the simulator returns. A std::invalid_argument from the
 * simulator, such as an out-of-range clock rate or step, is turned into the service's own error
 * through Throw.
 */
#include <wfsim/SimControlService.h>

#include <wfsim/Simulator.h>

#include <KelSys/DebugLog.h>
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUserInfo.h>

#include <optional>
#include <stdexcept>

namespace WorkflowSim {

namespace {
constexpr const char* kCategory = "wfsim";
constexpr const char* kUnit = "wfsim/Private/Source/SimControlService";
}  // namespace

const char* SimControlService::Name() const {
    return Simulator::kControlServiceName;
}

void SimControlService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    try {
        if (method == "StopService" || method == "StartService") {
            const std::string name = TextArgument(request, 1).Utf8();
            KelSys::DebugLog::Log(kCategory, 2, kUnit, __LINE__, "%s %s", method.c_str(),
                                  name.c_str());
            // The answer is the simulator's boolean result for the named service.
            const bool changed = method == "StopService" ? mSimulator.StopService(name)
                                                         : mSimulator.StartService(name);
            answer = NQ_TAny(NQ_TBool(changed));
        } else if (method == "Publish") {
            answer = NQ_TAny(NQ_TUInt64(mSimulator.Publish(DictArgument(request, 1))));
        } else if (method == "SetClockRate") {
            const NQ_TAny& value = Argument(request, 1);
            double rate;
            // A double rate is used as is, and an integer rate must lie in 0..INT32_MAX. SetRate
            // then enforces 0..kMaxRate and throws invalid_argument otherwise.
            if (const auto* d = value.TryCast<NQ_TDouble>())
                rate = d->Value();
            else
                rate = static_cast<double>(IntegerArgument(request, 1, 0, INT32_MAX));
            mSimulator.Clock().SetRate(rate);
            answer = NQ_TAny(NQ_TBool(true));
        } else if (method == "StepClock") {
            mSimulator.Clock().Step(IntegerArgument(request, 1, 0, SimClock::kMaxStepMillis));
            // StepClock answers with the simulated time after the step.
            answer = NQ_TAny(TimeOf(mSimulator.Clock().NowMicros()));
        } else if (method == "GetTime") {
            answer = NQ_TAny(TimeOf(mSimulator.Clock().NowMicros()));
        } else if (method == "Dump") {
            answer = NQ_TAny(mSimulator.Dump());
        } else if (method == "CreateTask") {
            // P1 names the stored ticket to load. The optional P2 adds one URL input, and P3 sets
            // the user name in the local domain. P4 and P5 give the parent task ID and the task
            // type.
            TK_TTicket ticket = mSimulator.Tickets().Load(TextArgument(request, 1).Utf8());
            if (HasArgument(request, 2)) {
                const auto* input = Argument(request, 2).TryCast<NQ_TURL>();
                if (input == nullptr) Throw("argument P2 must be a URL");
                ticket.Inputs().Append(NQ_TAny(*input));
            }
            if (HasArgument(request, 3))
                ticket.SetUserName(NQ_TUserInfo(TextArgument(request, 3),
                                                NQ_TString(mSimulator.Options().localDomain)));
            TaskManagerService::TaskOrigin origin;
            if (HasArgument(request, 4)) origin.parentId = TextArgument(request, 4).Utf8();
            if (HasArgument(request, 5)) origin.taskType = TextArgument(request, 5).Utf8();
            // Launch returns the new task's ID as text, which becomes the answer.
            answer =
                NQ_TAny(NQ_TString(mSimulator.Tasks().Launch(ticket, false, NQ_TDict(), origin)));
        } else if (method == "CreateTicket" || method == "UpdateTicket") {
            const std::string path = TextArgument(request, 1).Utf8();
            const auto* isPublic = Argument(request, 2).TryCast<NQ_TBool>();
            // P2, the public flag, is required for both creating and updating.
            if (isPublic == nullptr) Throw("argument P2 must be a boolean");
            // P3 is optional. Without it, CreateTicket falls back to a default ticket, while
            // UpdateTicket receives an empty optional.
            std::optional<TK_TTicket> ticket;
            if (HasArgument(request, 3)) {
                const auto* given = Argument(request, 3).TryCast<TK_TTicket>();
                if (given == nullptr) Throw("argument P3 must be a ticket");
                ticket = *given;
            }
            if (method == "CreateTicket")
                mSimulator.Tickets().Create(path, ticket.value_or(TK_TTicket()), isPublic->Value());
            else
                mSimulator.Tickets().Update(path, ticket, isPublic->Value());
            answer = NQ_TAny(NQ_TBool(true));
        } else if (method == "DeleteTicket") {
            mSimulator.Tickets().Delete(TextArgument(request, 1).Utf8());
            answer = NQ_TAny(NQ_TBool(true));
        } else if (method == "AddContainer" || method == "RelocateContainer") {
            const std::string name = TextArgument(request, 1).Utf8();
            const std::string folder = TextArgument(request, 2).Utf8();
            // AddContainer and RelocateContainer share their arguments: P1 is the container name
            // and P2 the folder.
            if (method == "AddContainer")
                mSimulator.Containers().Add(name, folder);
            else
                mSimulator.Containers().Relocate(name, folder);
            answer = NQ_TAny(NQ_TBool(true));
        } else if (method == "RemoveContainer") {
            mSimulator.Containers().Remove(TextArgument(request, 1).Utf8());
            answer = NQ_TAny(NQ_TBool(true));
        } else {
            ThrowNoSuchMethod(method);
        }
    } catch (const std::invalid_argument& e) {
        Throw(e.what());
    }
}

}  // namespace WorkflowSim
