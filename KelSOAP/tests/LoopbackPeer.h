/*
 * One background thread accepts connections on a loopback port chosen by the system. For each
 * connection it reads the request up to its declared body, records it, and writes the reply the
 * test's function builds. The test connects through port() and inspects requests(). requests_ is
 * shared between the threads under mutex_, and stop_ ends the loop.
 */
#pragma once

// A minimal HTTP/1.0 peer on 127.0.0.1 for client tests: answers each connection with what
// the given function makes of the request text, then closes it. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KelSOAPTest {

class LoopbackPeer {
public:
    using Answer = std::function<std::string(const std::string& request)>;

    explicit LoopbackPeer(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname reads the chosen one back into
        // port_.
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0) {
            // Without a listening socket no test can run, so the process stops at once.
            std::abort();
        }
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once listener_ and port_ are set, since run uses both.
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackPeer() {
        // run sees stop_ within one 50 ms poll, or once the connection it is serving ends. The
        // listener is closed only after join, so the thread never polls a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

private:
    static constexpr int kPollMs = 50;
    static constexpr int kReadLimitMs = 5000;

    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            const std::string request = readRequest(fd);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // The request is recorded before the reply is sent, so a test that holds the
                // answer also finds the request in requests().
                requests_.push_back(request);
            }
            const std::string reply = answer_(request);
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n =
                    ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    static std::string readRequest(int fd) {
        std::string text;
        char buffer[4096];
        int waited = 0;
        // waited counts only polls that found nothing, so a slow but steady sender is never cut
        // off. Reading stops when the body is complete, when the peer closes, or after 5 s of
        // silence.
        while (waited < kReadLimitMs) {
            const std::size_t head = text.find("\r\n\r\n");
            if (head != std::string::npos) {
                std::size_t length = 0;
                const std::size_t field = lowerCase(text.substr(0, head)).find("content-length:");
                // 15 is the length of "content-length:". If the headers end at 100 and the length
                // is 20, the request is complete at 124 bytes; without the field, the body length
                // is 0.
                if (field != std::string::npos)
                    length = std::strtoul(text.c_str() + field + 15, nullptr, 10);
                if (text.size() >= head + 4 + length) break;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0) {
                waited += kPollMs;
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    static std::string lowerCase(std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    }

    Answer answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// An HTTP/1.0 answer with a body.
inline std::string httpAnswer(const std::string& status, const std::string& body,
                              const std::string& type = "text/xml") {
    return "HTTP/1.0 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace KelSOAPTest
