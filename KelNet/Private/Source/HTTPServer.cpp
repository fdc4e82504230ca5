#include <KelNet/HTTPServer.h>

#include <KelNet/Exception.h>
#include <KelNet/TCPSocket.h>
#include <KelNet/TCPStream.h>
#include <KelNet/Thread.h>
#include <KelNet/ThreadPool.h>
#include <KelSys/Clock.h>

#include "HTTPText.h"
#include "MemoryStream.h"
#include "TCPSocketDetail.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace KelNet {

namespace {

// The head of a request is looked for only this far into the received text; a longer head
// is never reported complete, so it is read until the peer stops sending.
constexpr std::size_t kMaxHeadSearch = 64 * 1024;

// Accept failures after which the loop pauses and goes on: descriptors or memory exhausted,
// and the network errors that Linux passes on from the pending connection.
bool IsTransientAcceptError(long error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EAGAIN:
        case EINTR:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// End of the head (after the empty line), or npos while it has not arrived.
std::size_t FindEndOfHead(const std::string& text) {
    const std::size_t limit = std::min(text.size(), kMaxHeadSearch);
    for (std::size_t i = 0; i + 4 <= limit; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        if ((std::memcmp(text.data() + i, "\r\n\r\n", 4) == 0) ||
            (std::memcmp(text.data() + i, "\n\r\n\r", 4) == 0)) {
            return i + 4;
        }
    }
    return std::string::npos;
}

}  // namespace

bool HTTP10Analyzer::IsComplete(const std::string& received) {
    // Parsing a partial head could fail on a line break split across chunks.
    if (FindEndOfHead(received) == std::string::npos) return false;
    Detail::MemoryInputStream is(received.data(), received.size());
    std::unique_ptr<HTTPRequest> request(ReadRequestLine(is, true));
    if (!request) return false;
    const long length = request->GetHeader().GetContentLength();
    if (length < 0) return false;
    return received.size() - is.Consumed() >= static_cast<unsigned long>(length);
}

HTTPRequest* ReadRequest(TCPSocket& socket, std::uint32_t timeLimitMs,
                         HTTPRequest::Analyzer* analyzer) {
    ReadRequestLimits limits;
    limits.chunkTimeLimitMs = timeLimitMs;
    return ReadRequest(socket, limits, analyzer);
}

HTTPRequest* ReadRequest(TCPSocket& socket, const ReadRequestLimits& limits,
                         HTTPRequest::Analyzer* analyzer) {
    std::string received;
    std::vector<char> chunk(limits.chunkSize > 0 ? limits.chunkSize : 1);
    const std::uint32_t start = KelSys::Clock::Milliseconds();
    while (received.size() < limits.maxLength) {
        const std::uint32_t rest = KelSys::Clock::Remaining(start, limits.readDeadlineMs);
        if (rest == 0) break;
        std::size_t got = 0;
        try {
            got = socket.Receive(chunk.data(), chunk.size(),
                                 std::min(rest, limits.chunkTimeLimitMs), false);
        } catch (const Exception&) {
            // A peer that sent nothing gets no answer; one that only shut down its sending side
            // after a request still gets it.
            if (received.empty()) {
                try {
                    socket.Close(false);
                } catch (const Exception&) {
                }
            }
            break;
        }
        if (got == 0) break;
        received.append(chunk.data(), got);
        if (analyzer != nullptr) {
            if (analyzer->IsComplete(received)) return ParseRequest(received);
        } else if (HTTPRequest* request = ParseRequest(received)) {
            return request;
        }
    }
    return ParseRequest(received);
}

// The accept thread, the listening socket, the analyzer and the workers of one server.
class HTTPServerImp : private Thread {
public:
    HTTPServerImp(HTTPServer* owner, const InternetAddress& address, std::size_t workers,
                  const HTTPServerLimits& limits)
        : mOwner(owner),
          mAddress(address),
          mLimits(limits),
          mAnalyzer(std::make_unique<HTTP10Analyzer>()),
          mPool(std::make_unique<ThreadPool>(workers)),
          mListener(TCPSocket::CreateSocket()) {
        mListener->Bind(mAddress, true);
        mListener->Listen(static_cast<int>(workers));
    }

    ~HTTPServerImp() override {
        Stop();
        mListener.reset();
        mAnalyzer.reset();
    }

    void StartAccepting() { Start(); }

    // Idempotent: accept no more, wait for the accept thread and the busy workers; queued
    // connections are closed unanswered.
    void Stop() {
        std::lock_guard<std::mutex> lock(mStopLock);
        if (mStopped) return;
        mStopped = true;
        RequestTermination();
        mListener->Abort();
        Terminate(false);
        Join();
        mPool.reset();
    }

    bool IsListening() const { return mListener && mListener->IsListening(); }

    InternetAddress ListeningAddress() const {
        InternetAddress address = InternetAddress::AnyAddress(0);
        try {
            mListener->GetLocalAddress(address);
        } catch (const Exception&) {
        }
        return address;
    }

    void SetAnalyzer(HTTPRequest::Analyzer* analyzer) {
        if (analyzer != mAnalyzer.get()) mAnalyzer.reset(analyzer);
    }

private:
    bool Stopping() const { return TerminationRequested() || mListener->IsAborted(); }

    void ReportError(const std::string& text) {
        try {
            mOwner->OnErrorSelf(text);
        } catch (...) {
            // A failing report must not take the server down.
        }
    }

    void* Run() override {
        while (!Stopping()) {
            TCPSocket* accepted = nullptr;
            try {
                accepted = mListener->Accept();
            } catch (const ErrorException& e) {
                if (Stopping()) break;
                ReportError("Unknown error while trying to listen for incoming connections");
                if (!IsTransientAcceptError(e.error())) break;
                PauseAfterAcceptFailure();
                continue;
            } catch (...) {
                if (!Stopping()) {
                    ReportError("Unknown error while trying to listen for incoming connections");
                }
                break;
            }
            if (TerminationRequested()) {
                if (accepted != nullptr) {
                    accepted->Abort();
                    delete accepted;
                }
                break;
            }
            if (accepted != nullptr) {
                Dispatch(accepted);
                continue;
            }
            try {
                if (mOwner->OnIdleSelf() != 0) break;
            } catch (...) {
                ReportError("Exception in HTTP server's idle loop");
            }
        }
        return nullptr;
    }

    void PauseAfterAcceptFailure() {
        const std::uint32_t start = KelSys::Clock::Milliseconds();
        // Short steps, so that a stop is not held up.
        while (!Stopping() && !KelSys::Clock::HasExpired(start, mLimits.acceptRetryPauseMs)) {
            Thread::Sleep(10);
        }
    }

    void Dispatch(TCPSocket* accepted) {
        // The task owns the socket: a connection dropped from the queue at stop is closed.
        std::shared_ptr<TCPSocket> socket(accepted);
        if (!mPool->Execute([this, socket] { Serve(*socket); })) socket->Abort();
    }

    void Serve(TCPSocket& socket) {
        socket.SetSendWaitLimit(mLimits.sendWaitLimitMs);
        Detail::KeepOpenOnPeerClose(socket);
        ReadRequestLimits readLimits;
        readLimits.chunkTimeLimitMs = mLimits.chunkTimeLimitMs;
        readLimits.readDeadlineMs = mLimits.readDeadlineMs;
        readLimits.maxLength = mLimits.maxRequestLength;
        std::unique_ptr<HTTPRequest> request;
        try {
            request.reset(ReadRequest(socket, readLimits, mAnalyzer.get()));
        } catch (const Exception& e) {
            std::string text;
            ReportError(e.message(text));
        } catch (...) {
            ReportError("Unknown exception while parsing client request");
        }
        HTTPResponse response;
        if (request) {
            try {
                response.SetCode(HTTPResponse::kInternalServerError, "");
                InternetAddress peer;
                socket.GetRemoteAddress(peer);
                mOwner->HandleRequest(peer, request.get(), response);
            } catch (const Exception& e) {
                std::string text;
                ReportError(e.message(text));
            } catch (...) {
                ReportError("Unknown exception while handling client request");
            }
        } else {
            response.SetCode(HTTPResponse::kBadRequest, "");
        }
        try {
            // A connection that the peer closed before sending anything is not answered.
            if (socket.IsConnected()) {
                TCPGenericStream<char> stream(socket, false);
                WriteResponse(stream, response);
                stream.flush();
            }
        } catch (const Exception& e) {
            ReportError(e.what());
        } catch (...) {
            ReportError("Exception during TCP communication (responding)");
        }
        try {
            socket.Close(false);
        } catch (const Exception& e) {
            ReportError(e.what());
        } catch (...) {
            ReportError("Exception during TCP communication (socket closing)");
        }
    }

    HTTPServer* mOwner;
    InternetAddress mAddress;
    HTTPServerLimits mLimits;
    std::unique_ptr<HTTPRequest::Analyzer> mAnalyzer;
    std::unique_ptr<ThreadPool> mPool;
    std::unique_ptr<TCPSocket> mListener;
    std::mutex mStopLock;
    bool mStopped = false;
};

HTTPServer::HTTPServer(const InternetAddress& address, Protocol protocol, std::size_t workers,
                       bool startNow)
    : HTTPServer(address, protocol, workers, startNow, HTTPServerLimits()) {}

HTTPServer::HTTPServer(const InternetAddress& address, Protocol protocol, std::size_t workers,
                       bool startNow, const HTTPServerLimits& limits) {
    if (protocol != kHTTP10) return;
    try {
        mImp = new HTTPServerImp(this, address, workers, limits);
        if (startNow) mImp->StartAccepting();
    } catch (const Exception&) {
        delete mImp;
        mImp = nullptr;
    }
}

HTTPServer::~HTTPServer() {
    Stop();
    delete mImp;
}

void HTTPServer::StartAccepting() {
    if (mImp != nullptr) mImp->StartAccepting();
}

bool HTTPServer::IsRunning() const {
    return mImp != nullptr && mImp->IsListening();
}

InternetAddress HTTPServer::GetListeningAddress() const {
    return mImp != nullptr ? mImp->ListeningAddress() : InternetAddress::AnyAddress(0);
}

void HTTPServer::SetRequestAnalyzer(HTTPRequest::Analyzer* analyzer) {
    if (mImp != nullptr) {
        mImp->SetAnalyzer(analyzer);
    } else {
        delete analyzer;
    }
}

void HTTPServer::Stop() {
    if (mImp != nullptr) mImp->Stop();
}

}  // namespace KelNet
