// A named middleware server: accepts connections on loopback, registers its
// name with the locator (and again whenever the locator comes back), and runs
// the commands it receives one at a time on the thread that runs EventLoop.
#pragma once

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TObject.h>
#include <nqtypes/NQ_TString.h>

#include <atomic>
#include <cstdint>
#include <memory>

class NQM_TServer : public NQ_TObject {
    NQ_DECLARE_CLASS(NQM_TServer)
public:
    using TProcessor = void (*)(NQM_TServer& server, const NQ_TDict& request, NQ_TAny& answer,
                                void* user);

    // Listens on 127.0.0.1:`port` (0: a free port) and, when `name` is not
    // empty, registers it with the locator. `mode` and `flag` are kept for
    // callers that pass them; they change nothing. Throws NQ_EException when
    // the port cannot be bound.
    NQM_TServer(const NQ_TString& name, uint16_t port = 0, uint8_t mode = 0, bool flag = false);
    ~NQM_TServer() override;
    NQM_TServer(const NQM_TServer&) = delete;
    NQM_TServer& operator=(const NQM_TServer&) = delete;

    void SetProcessor(TProcessor processor, void* user);
    // Idle time in ms after which HandleEvent runs; -1: never.
    void SetTimeOut(int32_t ms);
    // Serves until Shutdown. A command's answer is sent before the loop ends,
    // also when the command itself called Shutdown.
    void EventLoop();
    // Ends EventLoop; callable from a command or from any other thread.
    void Shutdown();

    virtual void SetDebugLevel(int level);
    int GetDebugLevel() const { return mDebugLevel.load(); }
    // Debug output (standard error) when `level` is at most the debug level.
    virtual void DBG_Type(int level, const NQ_TString& text);
    void DBG_Type(const NQ_TString& text) { DBG_Type(0, text); }

    // Called after an idle time-out.
    virtual void HandleEvent();
    // Runs one command; the default calls the processor, or throws
    // "No such method" when there is none.
    virtual void Process(const NQ_TDict& request, NQ_TAny& answer);
    virtual void ConnectionAdded(uint32_t connection);
    virtual void ConnectionDropped(uint32_t connection);
    // Asked by Shutdown; false keeps the loop running.
    virtual bool AllowExit();

    const NQ_TString& Name() const { return mName; }
    uint16_t Port() const;
    // The connection whose command is running (0 outside a command).
    uint32_t CurrentConnection() const { return mCurrent; }
    // The peer's IPv4 address of a connection, a·2²⁴+b·2¹⁶+c·2⁸+d (0 when unknown).
    uint32_t PeerAddress(uint32_t connection) const;
    // True while the locator holds this server's registration.
    bool IsRegistered() const;

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
    NQ_TString mName;
    std::atomic<int> mDebugLevel{0};
    uint32_t mCurrent = 0;
};
