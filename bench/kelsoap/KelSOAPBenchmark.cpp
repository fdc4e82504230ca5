// Request parsing and answer building at realistic sizes: an answer struct holding an array of
// 1,000 job structs of about 20 members each, as GetJobList sends it.
#include <KelNet/InternetAddress.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One namespace is shared by the request text, the handler registration and the built bodies, so
// the request's method reaches jobListHandler.
const std::string kNS = "http://vessa.invalid/soap/VessaServer";

// Builds one job with 20 members: 12 strings, 3 ints, 3 booleans, a double and a two-entry array
// of file strings. The id is 100000 + i, so i from 0 to 9999 always gives six-digit ids. The
// moduli spread queue, owner and customer over 12, 7 and 40 values.
KelSOAP::SOAPStruct jobStruct(int i) {
    KelSOAP::SOAPStruct job;
    const std::string id = std::to_string(100000 + i);
    job.setString("JobID", id);
    // The name holds '&', '<' and '>', characters that must be escaped when the struct is written
    // as XML text.
    job.setString("JobName", "Brochure spring " + id + " & cover <final>.pdf");
    job.setString("QueueID", "queue-" + std::to_string(i % 12));
    job.setString("QueueName", "Proof and print");
    job.setString("Owner", "operator" + std::to_string(i % 7));
    job.setString("Status", "Processing");
    job.setString("RunStatus", "Running");
    job.setString("SubmitTime", "2026-12-14T06:00:00Z");
    job.setString("StartTime", "2026-12-14T06:00:05Z");
    job.setString("MISJobID", "MIS-" + id);
    job.setString("MISCustomerID", "CUST-" + std::to_string(i % 40));
    job.setString("Message", "Page 3 of 16 rendered");
    job.setInt("Priority", i % 5);
    job.setInt("Error", 0);
    job.setInt("PageCount", 16);
    job.setBoolean("OnHold", i % 9 == 0);
    job.setBoolean("NeedsAttention", i % 13 == 0);
    job.setBoolean("HasChildren", false);
    // Progress runs from 0.00 to 0.99 in steps of 0.01; for example, i = 1234 gives 0.34.
    job.setDouble("JobProgress", (i % 100) / 100.0);
    KelSOAP::SOAPArray files;
    files.insertString("file:///spool/" + id + "/cover.pdf");
    files.insertString("file:///spool/" + id + "/inside.pdf");
    job.setArray("Files", files);
    return job;
}

// Builds the array of `jobs` structs, with i counting from 0, and wraps it with a message type in
// the answer struct.
KelSOAP::SOAPStruct jobListAnswer(int jobs) {
    KelSOAP::SOAPArray list;
    for (int i = 0; i < jobs; ++i) list.insertStruct(jobStruct(i));
    KelSOAP::SOAPStruct answer;
    answer.setString("MessageType", "JobListAnswer");
    answer.setArray("Jobs", list);
    return answer;
}

// A GetJobList call in the kNS namespace. It carries a client id and a filter dictionary holding
// an owner array, a job limit and a flag, so its size stays fixed.
std::string jobListRequest() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">"
           "<SOAP-ENV:Body><m:GetJobList xmlns:m=\"" +
           kNS +
           "\"><ClientID xsi:type=\"xsd:string\">0c6f0d2e-7b7a-4c1e-9d1b-2f51d3a1c0aa</ClientID>"
           "<JobFilter xsi:type=\"SOAP-ENC:Dictionary\"><JobOwners xsi:type=\"SOAP-ENC:Array\">"
           "<item xsi:type=\"xsd:string\">anna</item><item "
           "xsi:type=\"xsd:string\">ben</item></JobOwners>"
           "<MaxJobs xsi:type=\"xsd:int\">1000</MaxJobs><OnlyActive "
           "xsi:type=\"xsd:boolean\">1</OnlyActive>"
           "</JobFilter></m:GetJobList></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

void jobListHandler(const KelNet::InternetAddress&, const KelSOAP::SOAPBody& request,
                    KelSOAP::SOAPBody& response) {
    // Reading ClientID makes the handler actually touch the parsed request.
    benchmark::DoNotOptimize(request.getString("ClientID"));
    // Built on the first call only; later calls copy the ready struct into the response, so
    // BM_RequestToAnswerText does not time jobListAnswer.
    static const KelSOAP::SOAPStruct answer = jobListAnswer(1000);
    response.setStruct("Answer", answer);
}

// A namespace-scope object whose constructor runs before main. It registers the handler under the
// namespace joined to the method name by '#'.
KelSOAP::RegisterClass registration(kNS + "#GetJobList", &jobListHandler);

// A small request parsed and dispatched, its 1,000-job answer built and written as text.
void BM_RequestToAnswerText(benchmark::State& state) {
    const std::string request = jobListRequest();
    // A fixed peer address; the handler ignores it.
    const KelNet::InternetAddress peer(0x7F000001u, 50000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration parses the request, dispatches it through the registry into a fresh
        // response and writes the response body as text. Only the answer text is added to bytes.
        KelSOAP::SOAPRequest parsed(request);
        KelSOAP::SOAPResponse response;
        KelSOAP::SOAPRegistry::exe(peer, parsed, response);
        const std::string text = response.getSOAPBody()->toString();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RequestToAnswerText)->Unit(benchmark::kMillisecond);

// Building the answer struct alone (the copies GetJobList makes under the database lock).
void BM_BuildAnswerStruct(benchmark::State& state) {
    for (auto _ : state) {
        // Timed here: building every job struct, plus copying the answer into a body.
        KelSOAP::SOAPStruct answer = jobListAnswer(static_cast<int>(state.range(0)));
        KelSOAP::SOAPBody body;
        body.setMethod("GetJobListResponse", kNS);
        body.setStruct("Answer", answer);
        benchmark::DoNotOptimize(&body);
    }
}
BENCHMARK(BM_BuildAnswerStruct)->Arg(1000)->Unit(benchmark::kMillisecond);

// Writing a built answer as text.
void BM_WriteAnswerText(benchmark::State& state) {
    KelSOAP::SOAPBody body;
    body.setMethod("GetJobListResponse", kNS);
    // The body is built once before the loop, so only toString is timed. At 10,000 jobs the ids
    // run from 100000 to 109999.
    body.setStruct("Answer", jobListAnswer(static_cast<int>(state.range(0))));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = body.toString();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteAnswerText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Parsing a large message (the 1,000-job answer read back as a call).
void BM_ParseLargeMessage(benchmark::State& state) {
    KelSOAP::SOAPBody body;
    body.setMethod("GetJobListResponse", kNS);
    body.setStruct("Answer", jobListAnswer(1000));
    // The answer is written once, and its text is then parsed as if it were an incoming call,
    // putting a large nested struct through the parser.
    const std::string text = body.toString();
    for (auto _ : state) {
        KelSOAP::SOAPRequest parsed(text);
        benchmark::DoNotOptimize(&parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargeMessage)->Unit(benchmark::kMillisecond);

// Parsing a typical small request.
void BM_ParseSmallRequest(benchmark::State& state) {
    const std::string request = jobListRequest();
    for (auto _ : state) {
        KelSOAP::SOAPRequest parsed(request);
        benchmark::DoNotOptimize(&parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(request.size()));
}
BENCHMARK(BM_ParseSmallRequest)->Unit(benchmark::kMicrosecond);

// finalize into the 5 MiB zero-filled output buffer.
void BM_FinalizeSmallAnswer(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh response each iteration, so setting up its output buffer is part of every
        // measurement.
        KelSOAP::SOAPResponse response;
        response.getSOAPBody()->setMethod("CheckClientContextResponse", kNS);
        response.getSOAPBody()->setInt("Error", 0);
        response.finalize();
        benchmark::DoNotOptimize(response.getBodySize());
    }
}
BENCHMARK(BM_FinalizeSmallAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
