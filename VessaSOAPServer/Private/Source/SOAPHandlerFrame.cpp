/*
 * Runs the frame shared by the SOAP operation handlers. It finds the operation's table entry by
 * name, logs the start and end, counts the access, and builds a SOAPOperationCall with the
 * installed database, server and accessor and an answer already carrying the message type. The
 * optional steps run in this order: beforeCheck, then client authorization unless the operation
 * skips it or brings its own check, then onRefused or work. Work runs under the database access
 * mutex when the table asks for it. SOAP exceptions are logged in the step's format and end either
 * with no answer or with an unreadable-request error.
 */
#include "SOAPHandlerFrame.h"

#include <VessaSOAPServer/SOAPServer.h>
#include <VessaSOAPServer/SOAPService.h>

#include <KelNet/InternetAddress.h>
#include <KelSOAP/SOAPExceptions.h>
#include <KelSys/DebugLog.h>
#include <Vessa/Database.h>

#include <cstdarg>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Vessa {

void SOAPOperationCall::Log(int level, int line, const char* format, ...) const {
    // Returns before the variable arguments are read when the level is off, so no formatting work
    // is done.
    if (!KelSys::DebugLog::IsEnabled(level)) return;
    va_list arguments;
    va_start(arguments, format);
    KelSys::DebugLog::LogV(kSOAPLogCategory, level, operation.unit, line, format, arguments);
    va_end(arguments);
}

Job* SOAPOperationCall::FindJob(const std::string& jobID) const {
    // Without an installed database, every lookup gives null.
    return database != nullptr ? database->GetJob(jobID) : nullptr;
}

Queue* SOAPOperationCall::FindQueue(const std::string& queueID) const {
    return database != nullptr ? database->GetQueue(queueID) : nullptr;
}

std::string SOAPOperationCall::PeerText() const {
    std::string text;
    try {
        KelNet::InternetAddress copy(peer);
        // Any failure yields "unknown address", so building log text never throws.
        copy.GetIPAddress(text, false);
    } catch (...) {
        text = "unknown address";
    }
    return text;
}

void RunSOAPOperation(const char* operationName, const KelNet::InternetAddress& peer,
                      const KelSOAP::SOAPBody& request, KelSOAP::SOAPBody& response,
                      const SOAPOperationSteps& steps) {
    const SOAPOperation* operation = FindSOAPOperation(operationName);
    // A name missing from the table is a programming error. It is thrown out of this frame
    // uncaught.
    if (operation == nullptr) throw std::logic_error("operation missing from the table");
    const int logLevel = operation->logLevel;
    if (logLevel != kNoOperationLog) {
        KelSys::DebugLog::Log(kSOAPLogCategory, logLevel, operation->unit, __LINE__, "%s",
                              operation->name);
    }
    // Counted before authorization, so refused calls count too.
    gSOAPAccessCounter.fetch_add(1);

    // authorizationCode starts at 0, so the work runs unless a check sets it.
    SOAPOperationCall call{*operation,
                           peer,
                           request,
                           response,
                           GetInstalledDatabase(),
                           GetInstalledSOAPServer(),
                           GetInstalledAccessor(),
                           KelSOAP::SOAPStruct(),
                           0};
    call.answer.setString("MessageType", operation->messageType);
    // Held to the answer: a stop gives up the operation's calls to the installation.
    const std::unique_ptr<Database::OperationScope> operationScope =
        call.database != nullptr ? call.database->BeginOperation() : nullptr;
    bool placeAnswer = true;
    try {
        if (steps.beforeCheck) steps.beforeCheck(call);
        // With ownCheck set, the code stays 0 unless beforeCheck wrote one into the call.
        if (operation->checksClientID && !steps.ownCheck) {
            call.authorizationCode = AuthorizeRequest(request);
        }
        if (call.authorizationCode != 0) {
            call.SetError(call.authorizationCode);
            // onRefused runs only here, after the error code is already in the answer.
            if (steps.onRefused) steps.onRefused(call);
        } else if (steps.work) {
            // For kWhole, the guard covers the entire work step. Otherwise the work takes the
            // mutex itself, as GetQueueParameters does.
            if (operation->accessMutex == SOAPAccessMutexUse::kWhole) {
                DatabaseAccessGuard access(call.database);
                steps.work(call);
            } else {
                steps.work(call);
            }
        }
    } catch (const KelSOAP::Exceptions::SOAPException& e) {
        const std::string text = e;
        KelSys::DebugLog::Log(kSOAPLogCategory, steps.catchLog.level, operation->unit, __LINE__,
                              steps.catchLog.format, text.c_str());
        // Values set before the throw stay in the answer when it is still placed with the error.
        if (operation->noAnswerAfterException) {
            placeAnswer = false;
        } else {
            call.SetError(kSOAPRequestUnreadable);
        }
    }
    // The answer's values move into the response; its text is written after the handler.
    if (placeAnswer) response.setStruct("Answer", std::move(call.answer));
    if (logLevel != kNoOperationLog) {
        KelSys::DebugLog::Log(kSOAPLogCategory, logLevel, operation->unit, __LINE__, "%s Done",
                              operation->name);
    }
}

}  // namespace Vessa
