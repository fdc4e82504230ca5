/*
 * Runs request parsing, registry dispatch and response writing from eight threads at once, while
 * another thread keeps registering other keys in the same registry. Each worker builds a request
 * tagged with its thread and round, dispatches it to doubleHandler, writes the response, parses
 * that text back and counts the round only if it carries its own values. The registry and the
 * atomic counter are the only state the threads share, and any lost or mixed-up round shows as a
 * count below 160.
 */
#include <KelNet/InternetAddress.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSOAP/SOAPRegistry.h>
#include <KelSOAP/SOAPRequest.h>
#include <KelSOAP/SOAPResponse.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace KelSOAP;

namespace {

const std::string kNS = "http://vessa.invalid/soap/VessaServer";
constexpr int kThreads = 8;
// 8 threads times 20 rounds gives the 160 rounds the final check expects.
constexpr int kRounds = 20;
// 500 registrations cycle over 50 keys (i % 50), so most of them re-register a key that already
// exists.
constexpr int kRegistrations = 500;

void doubleHandler(const KelNet::InternetAddress&, const SOAPBody& request, SOAPBody& response) {
    SOAPStruct answer;
    answer.setString("MessageType", "DoubleAnswer");
    answer.setString("Tag", request.getString("Tag"));
    answer.setInt("Twice", 2 * request.getInt("N"));
    response.setStruct("Answer", answer);
}

void noOpHandler(const KelNet::InternetAddress&, const SOAPBody&, SOAPBody&) {}

// N = thread * 1000 + round is unique per round. Thread 3, round 7 sends N 3007 and Tag "t3-7" and
// must get back Twice 6014.
std::string request(int thread, int round) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"><SOAP-ENV:Body><m:Double "
           "xmlns:m=\"" +
           kNS + "\"><Tag xsi:type=\"xsd:string\">t" + std::to_string(thread) + "-" +
           std::to_string(round) + "</Tag><N xsi:type=\"xsd:int\">" +
           std::to_string(thread * 1000 + round) +
           "</N></m:Double></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

TEST(SOAPConcurrency, ParseDispatchAndWriteFromEightThreads) {
    RegisterClass handler(kNS + "#Double", &doubleHandler);
    std::atomic<int> good{0};
    std::atomic<bool> stop{false};
    // Registrations of other keys race with the dispatches.
    std::thread registrar([&] {
        // stop ends the registrations early when the workers finish first.
        for (int i = 0; !stop && i < kRegistrations; ++i) {
            SOAPRegistry::reg(kNS + "#Other" + std::to_string(i % 50), &noOpHandler);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &good] {
            const KelNet::InternetAddress peer(0x7F000001u, static_cast<std::uint16_t>(30000 + t));
            for (int round = 0; round < kRounds; ++round) {
                try {
                    SOAPRequest parsed(request(t, round));
                    SOAPResponse response;
                    // A missed dispatch skips the count, and the final total reveals it.
                    if (!SOAPRegistry::exe(peer, parsed, response)) continue;
                    const std::string text = response.getSOAPBody()->toString();
                    // Each finalize fills a 5 MiB buffer: enough to race the lock a few times.
                    if (round % 10 == 0) response.finalize();
                    // The written answer is parsed back, so the check covers the writer as well as
                    // the handler.
                    SOAPRequest back(text);
                    const SOAPStruct& answer = back.getSOAPBody().getStruct("Answer");
                    if (answer.getInt("Twice") == 2 * (t * 1000 + round) &&
                        answer.getString("Tag") ==
                            "t" + std::to_string(t) + "-" + std::to_string(round) &&
                        (round % 10 != 0 || response.getBodySize() > 0)) {
                        ++good;
                    }
                } catch (const Exceptions::SOAPException&) {
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // The registrar is stopped only after every worker has joined, so registrations overlap all
    // the dispatches.
    stop = true;
    registrar.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);
}
