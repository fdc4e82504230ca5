// What the TaskManager sends about tasks, as packed values: a task row ("QTG"), a task's
// information and events, and a page of its messages ("GetMessages"). A job takes the value or
// refuses it with a middleware exception, and then still answers every field; a job log takes a
// message or refuses it. Nothing crashes or throws anything else.
#include <database/DV_TDatabase.h>
#include <database/DV_TJob.h>
#include <database/DV_TJobLog.h>

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TUnpacker.h>
#include <nqtypes/nqtypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

DV_TDatabase& Database() {
    // No installation: a locator port where nothing listens, so no sibling is ever reached.
    static DV_TDatabase* database = [] {
        ::setenv("NQ_LOCATOR_PORT", "1", 1);
        ::setenv("NQ_SERVER", "127.0.0.1", 1);
        __NQ_INITIALIZATION_FUNCTION_nqtypes__();
        return new DV_TDatabase(0, std::nullopt);
    }();
    return *database;
}

void ReadEveryField(DV_TJob& job) {
    (void)job.GetName();
    (void)job.GetOwner();
    (void)job.GetProgress();
    (void)job.GetPriority();
    (void)job.GetJobStatus();
    (void)job.GetRunStatus();
    (void)job.GetWorkflowName();
    (void)job.GetWorkflowStepName();
    (void)job.GetJobCreationDate();
    (void)job.GetAttentionString();
    (void)job.GetMISJobID();
    (void)job.GetParentJobID();
}

template <typename Operation>
void Refusable(Operation operation) {
    try {
        operation();
    } catch (const NQ_EException&) {
        // Refused: the value was not what a task row or message must be.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    DV_TDatabase& database = Database();
    NQ_TAny value;
    try {
        value = NQ_UnpackValue(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const NQ_EException&) {
        return 0;
    }
    DV_TJob job(database, NQ_TString("T1"), NQ_TString());
    if (value.Is<NQ_TArray>()) {
        const NQ_TArray& array = NQ_DYNAMIC_CAST(NQ_TArray, value);
        Refusable([&] { job.UpdateFromTaskRow(array); });
        // The same array as a page of messages: its first entry the total.
        DV_TJobLog log;
        for (uint32_t i = 1; i < array.Size(); ++i) {
            Refusable([&] {
                log.AddMessage(NQ_DYNAMIC_CAST(NQ_TDict, array[i]), u"Step", std::nullopt);
            });
        }
    } else if (value.Is<NQ_TDict>()) {
        const NQ_TDict& dict = NQ_DYNAMIC_CAST(NQ_TDict, value);
        Refusable([&] { job.UpdateFromTaskInfo(dict); });
        Refusable([&] { job.UpdateFromTaskEvent(dict); });
        DV_TJobLog log;
        Refusable([&] { log.AddMessage(dict, u"Step", NQ_TTime(0)); });
    }
    ReadEveryField(job);
    return 0;
}
