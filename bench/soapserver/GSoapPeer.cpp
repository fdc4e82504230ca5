// The outside peer: a gSOAP server (Debian's gsoap, code made by soapcpp2) answering GetJobInfo
// over the same jobs. Its handler reads the jobs under the access mutex as the job service
// does; soap_serve parses the request and writes the HTTP answer into a stream that only counts.
#include "GSoapPeer.h"

#include "BenchService.h"
#include "SOAPTestClient.h"
#include "WireCounter.h"

#include <VessaSOAPServer/JobWireFormat.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelSys/TextFunctions.h>
#include <Vessa/Database.h>
#include <Vessa/Job.h>

#include <benchmark/benchmark.h>

#include "Vessa.nsmap"
#include "soapH.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>

// Answers GetJobInfo and ignores the request's string argument. The jobs are copied under the
// access mutex, and the answer is filled in after the lock is gone.
int ns__GetJobInfo(struct soap* soap, std::string, ns__Answer& answer) {
    std::deque<Vessa::JobRecord> records;
    {
        // The guard's block ends before any UTF-8 conversion, so only the ReadJob copies count
        // towards the mutex hold.
        Vessa::DatabaseAccessGuard access(&SOAPBench::Service().Database());
        Vessa::Database& database = SOAPBench::Service().Database();
        for (auto it = database.GetJobIteratorBegin(); it != database.GetJobIteratorEnd(); ++it) {
            // Null entries are skipped, so the answer's size counts only real jobs.
            if (it->second != nullptr) records.push_back(Vessa::ReadJob(*it->second));
        }
    }
    answer.MessageType = "JobInfoAnswer";
    answer.Jobs.__size = static_cast<int>(records.size());
    // The array lives in the soap context and is freed by soap_destroy and soap_end in Serve.
    answer.Jobs.__ptr = soap_new_ns__Job(soap, answer.Jobs.__size);
    for (int i = 0; i < answer.Jobs.__size; ++i) {
        Vessa::JobRecord& record = records[static_cast<std::size_t>(i)];
        ns__Job& job = answer.Jobs.__ptr[i];
        // The strings are moved rather than copied, because the records are thrown away once the
        // answer is built.
        job.JobID = std::move(record.jobID);
        job.JobJobStatus = Vessa::JobStatusName(record.jobStatus);
        job.JobRunStatus = Vessa::RunStatusName(record.runStatus);
        job.JobName = KelSys::ToUTF8(record.name);
        job.JobWorkflowName = KelSys::ToUTF8(record.workflowName);
        job.JobWorkflowStepName = KelSys::ToUTF8(record.workflowStepName);
        job.JobOwner = KelSys::ToUTF8(record.owner);
        job.JobProgress = record.progress;
        job.JobAttentionString = KelSys::ToUTF8(record.attentionString);
        job.JobCreationDate = std::move(record.creationDate);
        job.JobPriority = record.priority;
        job.JobSequenceNumber = record.sequenceNumber;
        job.MISJobID = KelSys::ToUTF8(record.misJobID);
        job.MISJobPartID = KelSys::ToUTF8(record.misJobPartID);
    }
    return SOAP_OK;
}

namespace {

std::uint64_t Serve(const std::string& requestText) {
    // Each request gets a fresh context, whose std::string values carry UTF-8 as is.
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
    soap_set_namespaces(soap, namespaces);
    std::istringstream in(requestText);
    SOAPBench::WireCounter wire;
    std::ostream out(&wire);
    // The request is read from a string stream and the answer goes into the counting stream; no
    // socket is involved.
    soap->is = &in;
    soap->os = &out;
    const int result = soap_serve(soap);
    // The context is freed before the result is checked, so a failing call does not leak it.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    if (result != SOAP_OK) throw std::runtime_error("the peer did not answer");
    // Returns the bytes written, HTTP head and body together.
    return wire.Count();
}

}  // namespace

void SOAPBench::RunPeerGetJobInfo(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    SOAPBench::Service().SetJobCount(jobs);
    const std::string request = SOAPTest::MakePost(SOAPTest::MakeEnvelope(
        "GetJobInfo", SOAPTest::StringMember("ClientID", SOAPBench::Service().ClientID())));
    // A warm-up call outside the timing.
    Serve(request);
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t startCpuNs = SOAPBench::ThreadCpuNs();
    for (auto _ : state) bytes += Serve(request);
    const double cpuUs = static_cast<double>(SOAPBench::ThreadCpuNs() - startCpuNs) / 1000.0;
    const double elapsedUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double calls = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["jobs"] = jobs;
    // Example: 2000 µs over 2 calls with 1000 jobs gives 1 µs per job.
    state.counters["us_per_job"] = elapsedUs / calls / jobs;
    state.counters["cpu_us_per_job"] = cpuUs / calls / jobs;
    state.counters["answer_bytes"] = static_cast<double>(bytes) / calls;
    // Bytes per microsecond equal megabytes per second.
    state.counters["MB_per_s"] = static_cast<double>(bytes) / elapsedUs;
}
