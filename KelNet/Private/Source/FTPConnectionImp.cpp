/*
 * Speaks the FTP control protocol over one TCP socket. Each command is checked for line breaks and
 * sent after draining any text the server sent unasked. The reply is then read until it is
 * complete, and Expect turns an unaccepted reply code into an FTPException carrying that reply.
 * Connect and Login open a session and set mState to 1, and Disconnect sends QUIT and aborts the
 * socket. Transfers wrap a store, retrieve or list operation in FTPDataOp, which is opened before
 * the data moves and closed after. Events reach an optional notifier, throttled by a replaceable
 * millisecond clock.
 */
#include <KelNet/FTPConnectionImp.h>

#include <KelNet/Exception.h>
#include <KelNet/FTPDataOp.h>
#include <KelNet/FTPDataOpImp.h>
#include <KelNet/FTPException.h>
#include <KelNet/Thread.h>
#include <KelSys/Clock.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KelNet {

namespace {

// Separates the six numbers of a PASV reply, as in "(10,0,0,5,19,137)".
const char* const kPasvDelimiters = "(),. ";
const char* const kBadPassiveAddress = "PASV response contains bad address";
// What event 20 shows in place of the password.
const char* const kMaskedPassword = "PASS ****";
// A RETR refused with this code is taken by FileExists to mean the file is absent.
constexpr long kRefusedCode = 550;

bool HoldsLineBreakOrNul(const std::string& text) {
    // The three-character constructor is needed because a plain literal would stop at the NUL and
    // leave it out of the search.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void CheckArgument(const std::string& argument) {
    // A CR or LF would end the command line early, and the rest would reach the server as a
    // separate command.
    if (HoldsLineBreakOrNul(argument)) FTPException::Throw("Command contains CR, LF or NUL");
}

}  // namespace

FTPConnectionImpInterface::~FTPConnectionImpInterface() = default;

// mConnectionTimeout starts at the same value as mTimeout and can only be lowered, by Connect.
FTPConnectionImp::FTPConnectionImp(FTPConnection* owner, FTPNotifier* notifier,
                                   std::uint32_t timeout)
    : mOwner(owner),
      mNotifier(notifier),
      mClock([] { return KelSys::Clock::Milliseconds(); }),
      mLastNotification(mClock()),
      mTimeout(timeout),
      mConnectionTimeout(timeout),
      mControl(TCPSocket::CreateSocket()) {}

FTPConnectionImp::~FTPConnectionImp() {
    // No notification during teardown.
    mNotifier = nullptr;
}

void FTPConnectionImp::SetClock(Clock clock) {
    mClock = std::move(clock);
    // Restarts the throttle from the new clock, so elapsed time is never measured across two
    // clocks.
    mLastNotification = mClock();
}

void FTPConnectionImp::Notify(int event, const std::string& text, std::uint64_t total,
                              std::uint64_t done, bool force) {
    if (mNotifier == nullptr) return;
    // No ProgressInfo is built when nobody listens.
    Notify(event, ProgressInfo(text, total, done), force);
}

void FTPConnectionImp::Notify(int event, const ProgressInfo& info, bool force) {
    if (mNotifier == nullptr) return;
    const std::uint32_t now = mClock();
    // The unsigned subtraction stays right when the 32-bit counter wraps. For example, last
    // 0xFFFFFF00 and now 0x100 give 512. A forced event is always delivered and restarts the
    // interval.
    if (force || now - mLastNotification > FTPLimits::kNotificationIntervalMs) {
        mNotifier->Notify(mOwner, event, info);
        mLastNotification = now;
    }
    // The yield runs whether or not an event was delivered, and only on a thread known to Thread.
    if (Thread::CurrentThread() != nullptr) Thread::YieldIfTimeUp(FTPLimits::kYieldSliceMs);
}

void FTPConnectionImp::SendCommandLine(const std::string& line, const std::string& shown) {
    // The limit applies to the line without the CR LF added below.
    if (line.size() > FTPLimits::kMaxCommandLine) FTPException::Throw("Command too long");
    // Text the server sent unasked (late replies, notices) would be taken for the answer.
    std::string waiting;
    char piece[FTPLimits::kReplyPiece];
    while (waiting.size() < FTPLimits::kMaxReply) {
        // The drain stops when Receive returns 0 or kMaxReply bytes have gathered. The text is
        // reported as an event and never parsed.
        const std::size_t n = mControl->Receive(piece, sizeof piece, 0, false);
        if (n == 0) break;
        waiting.append(piece, n);
    }
    if (!waiting.empty()) Notify(kFTPEventUnsolicitedText, waiting, 0, 0, true);
    Notify(kFTPEventCommandSent, shown, 0, 0, true);
    // The terminator is added here, so callers pass a bare command.
    const std::string wire = line + "\r\n";
    mControl->SendAll(wire.data(), wire.size(), mTimeout);
}

void FTPConnectionImp::ExecuteCommand(const std::string& command, FTPResponse& reply) {
    // Clearing first means that after a throw, reply holds no answer from an earlier command.
    reply.ResetResponse();
    SendCommandLine(command, command);
    ReadResponse(reply);
}

void FTPConnectionImp::ExecuteCommand(const std::string& command, const std::string& argument,
                                      FTPResponse& reply) {
    CheckArgument(argument);
    reply.ResetResponse();
    const std::string line = command + " " + argument;
    // Only the reported text is masked; the real password goes on the wire.
    SendCommandLine(line, command == "PASS" ? std::string(kMaskedPassword) : line);
    ReadResponse(reply);
}

void FTPConnectionImp::Expect(const std::string& command, const std::string* argument,
                              std::initializer_list<long> accepted, const char* failure) {
    // The reply lands in mLastReply, so GetLastResponse and the thrown FTPException both see it.
    if (argument != nullptr)
        ExecuteCommand(command, *argument, mLastReply);
    else
        ExecuteCommand(command, mLastReply);
    const long code = mLastReply.GetResponseCode();
    // For example, STOR accepts 125 or 150, so a 550 reply throws with failure as its name.
    if (std::find(accepted.begin(), accepted.end(), code) == accepted.end())
        FTPException::Throw(mLastReply, failure);
}

void FTPConnectionImp::ReadResponse(FTPResponse& reply) {
    reply.ResetResponse();
    std::string text;
    char piece[FTPLimits::kReplyPiece];
    for (;;) {
        // Reading goes up to each LF and repeats until the gathered text ends in LF and
        // IsCompleteFTPReply accepts it.
        const auto got =
            mControl->ReceiveUntilWhenReady(piece, sizeof piece, '\n', mTimeout, false);
        text.append(piece, got.first);
        // Oversized replies throw ErrorException with code 0, not FTPException.
        if (text.size() > FTPLimits::kMaxReply) throw ErrorException(0, "FTP reply too long");
        if (!text.empty() && text.back() == '\n' && IsCompleteFTPReply(text)) break;
    }
    reply.SetResponse(text);
    Notify(kFTPEventReplyReceived, std::string(), 0, 0, true);
}

void FTPConnectionImp::Connect(const InternetAddress& server, const std::string& user,
                               const std::string& password, const std::string& account,
                               std::uint32_t connectTimeout) {
    // An open session makes Connect a no-op; the arguments are not even checked.
    if (mState == 1) return;
    CheckArgument(user);
    CheckArgument(password);
    CheckArgument(account);
    std::string text;
    server.GetDNSAddress(text, true, true);
    Notify(kFTPEventConnecting, text, 0, 0, true);
    // The connection timeout only ever falls. Built with 30000, a Connect with 10000 uses 10000,
    // and a later one with 60000 still uses 10000.
    if (connectTimeout < mConnectionTimeout) mConnectionTimeout = connectTimeout;
    mControl->Connect(server, mConnectionTimeout);
    ReadResponse(mLastReply);
    const long code = mLastReply.GetResponseCode();
    // Besides the usual 220 greeting, 230 is also accepted.
    if (code != 220 && code != 230) FTPException::Throw(mLastReply, "Connect failed");
    Login(user, password, account);
    // The state is set only after login succeeds, so a failed Connect leaves it at 0 and
    // Disconnect then does nothing.
    mState = 1;
    Notify(kFTPEventConnected, text, 0, 0, true);
}

void FTPConnectionImp::Login(const std::string& user, const std::string& password,
                             const std::string& account) {
    // Login runs only while no session is open.
    if (mState != 0) return;
    ExecuteCommand("USER", user, mLastReply);
    const long userCode = mLastReply.GetResponseCode();
    // A 230 after USER means no password is needed. Only 331 leads on to PASS.
    if (userCode != 230) {
        if (userCode != 331) FTPException::Throw(mLastReply, "Login user failed");
        std::string argument = password;
        if (argument.empty()) {
            InternetAddress local;
            mControl->GetLocalAddress(local);
            std::string dotted;
            argument = "user@" + local.GetIPAddress(dotted, false);
        }
        ExecuteCommand("PASS", argument, mLastReply);
        if (mLastReply.GetResponseCode() != 230)
            FTPException::Throw(mLastReply, "Login password failed");
    }
    if (!account.empty()) {
        // ACCT uses its own reply object, so mLastReply keeps the login reply.
        FTPResponse reply;
        ExecuteCommand("ACCT", account, reply);
        if (reply.GetResponseCode() != 230) FTPException::Throw(reply, "Login account failed");
    }
}

void FTPConnectionImp::Disconnect() {
    // Does nothing unless a session is open.
    if (mState == 0) return;
    InternetAddress peer;
    mControl->GetRemoteAddress(peer);
    std::string text;
    peer.GetDNSAddress(text, true, true);
    Notify(kFTPEventDisconnecting, text, 0, 0, true);
    // Quit clears the state before sending, so a failed QUIT still leaves the connection counted
    // as closed. Its throw, however, skips Abort and the Disconnected event.
    Quit();
    mControl->Abort();
    Notify(kFTPEventDisconnected, text, 0, 0, true);
}

void FTPConnectionImp::Quit() {
    mState = 0;
    Expect("QUIT", nullptr, {221}, "QUIT command failed");
}

void FTPConnectionImp::SendType() {
    // The transfer type's value is used directly as the one-letter TYPE argument.
    const std::string letter(1, static_cast<char>(mTransferType));
    Expect("TYPE", &letter, {200}, "TYPE command failed");
}

void FTPConnectionImp::EnterPassiveMode(InternetAddress& address) {
    Expect("PASV", nullptr, {227}, "PASV command failed");
    // The reply is lowercased because ParsePassiveReply searches for "mode".
    std::string lower = mLastReply.GetResponseText();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string dotted;
    std::uint16_t port = 0;
    if (!ParsePassiveReply(lower, dotted, port))
        FTPException::Throw(FTPResponse(lower), kBadPassiveAddress);
    address = InternetAddress();
    address.SetDNSAddress(dotted);
    address.SetHostPort(port);
}

void FTPConnectionImp::SendPort(const InternetAddress& address) {
    const std::uint32_t ip = address.GetIPAddress();
    const std::uint16_t port = address.GetHostPort();
    char argument[64];
    std::snprintf(
        argument, sizeof argument, "%hu,%hu,%hu,%hu,%hu,%hu",
        static_cast<unsigned short>((ip >> 24) & 0xFF),
        static_cast<unsigned short>((ip >> 16) & 0xFF),
        static_cast<unsigned short>((ip >> 8) & 0xFF), static_cast<unsigned short>(ip & 0xFF),
        static_cast<unsigned short>((port >> 8) & 0xFF), static_cast<unsigned short>(port & 0xFF));
    const std::string text(argument);
    Expect("PORT", &text, {200}, "PORT command failed");
}

void FTPConnectionImp::StartStore(const std::string& path, bool unique) {
    // With STOU the server chooses the name, so no path is sent.
    if (unique)
        Expect("STOU", nullptr, {125, 150}, "STOU command failed");
    else
        Expect("STOR", &path, {125, 150}, "STOR command failed");
}

std::uint64_t FTPConnectionImp::StartRetrieve(const std::string& path) {
    Expect("RETR", &path, {125, 150}, "RETR command failed");
    // The size comes from text such as "(1024 bytes)"; a reply without "(" gives 0.
    return ParseAnnouncedSize(mLastReply.GetResponseText());
}

std::uint64_t FTPConnectionImp::StartList(const std::string& path) {
    Expect("LIST", &path, {125, 150}, "LIST command failed");
    return ParseAnnouncedSize(mLastReply.GetResponseText());
}

void FTPConnectionImp::RenameRemoteFile(const std::string& from, const std::string& to) {
    // RNFR accepts both 350 and 250.
    Expect("RNFR", &from, {250, 350}, "RNFR command failed");
    Expect("RNTO", &to, {250}, "RNTO command failed");
}

void FTPConnectionImp::DeleteRemoteFile(const std::string& path) {
    Expect("DELE", &path, {250}, "DELE command failed");
}

void FTPConnectionImp::ChangeRemoteDirectory(const std::string& path) {
    Expect("CWD", &path, {250}, "CWD command failed");
}

void FTPConnectionImp::ChangeRemoteDirectoryUp() {
    Expect("CDUP", nullptr, {250}, "CDUP command failed");
}

void FTPConnectionImp::MakeRemoteDirectory(const std::string& path) {
    Expect("MKD", &path, {257}, "MKD command failed");
}

void FTPConnectionImp::GetRemoteDirectory(std::string& dir) {
    Expect("PWD", nullptr, {257}, "PWD command failed");
    dir = ParseDirectoryReply(mLastReply.GetResponseText());
}

void FTPConnectionImp::RemoveRemoteDirectory(const std::string& path) {
    Expect("RMD", &path, {250}, "RMD command failed");
}

void FTPConnectionImp::PutFile(const KelSys::FileSpec& local, std::string& remote, bool unique) {
    // Both checks run before any command reaches the server.
    if (!local.IsValid()) FTPException::Throw("Local file spec not valid");
    if (!local.DoesExist()) FTPException::Throw("Could not open local file");
    auto* store = new FTPStoreOpImp(*this, remote, unique, ProgressInfo());
    FTPDataOp transfer(store);
    // Open must come before SendFile, and Close after it. The retrieve and list paths below keep
    // the same order.
    transfer.Open();
    store->SendFile(local);
    transfer.Close();
}

void FTPConnectionImp::GetFile(const std::string& remote, const KelSys::FileSpec& local) {
    auto* retrieve = new FTPRetrieveOpImp(*this, remote, ProgressInfo());
    FTPDataOp transfer(retrieve);
    transfer.Open();
    retrieve->ReceiveFile(local);
    transfer.Close();
}

std::vector<FTPFileInfo> FTPConnectionImp::GetList(const std::string& path) {
    auto* list = new FTPListOpImp(*this, path, ProgressInfo());
    FTPDataOp transfer(list);
    transfer.Open();
    list->ReceiveList();
    transfer.Close();
    // The entries are read only after Close has finished the transfer.
    return list->GetEntries();
}

bool FTPConnectionImp::FileExists(const std::string& path) {
    // Existence is tested by starting a RETR and never reading its data.
    auto* retrieve = new FTPRetrieveOpImp(*this, path, ProgressInfo());
    FTPDataOp transfer(retrieve);
    try {
        transfer.Open();
    } catch (const FTPException& e) {
        // Only the server's answer to RETR tells; a failure before it is no answer.
        if (std::strcmp(e.name(), "RETR command failed") != 0) throw;
        // For example, a RETR refused with 550 gives false, while any other refusal, such as 450,
        // gives true.
        return e.error() != kRefusedCode;
    }
    return true;
}

bool ParsePassiveReply(const std::string& text, std::string& dotted, std::uint16_t& port) {
    // Expects lowercase text and six number fields after "mode".
    std::size_t pos = text.find("mode");
    if (pos == std::string::npos) return false;
    pos += 4;
    std::string numbers[6];
    for (auto& number : numbers) {
        pos = text.find_first_not_of(kPasvDelimiters, pos);
        if (pos == std::string::npos) return false;
        const std::size_t end = text.find_first_of(kPasvDelimiters, pos);
        // Each number must be followed by a delimiter, so "passive mode 10,0,0,5,19,137" with
        // nothing after the last field returns false.
        if (end == std::string::npos) return false;
        number = text.substr(pos, end - pos);
        pos = end;
    }
    // The address fields are joined as text, with no range check.
    dotted = numbers[0] + "." + numbers[1] + "." + numbers[2] + "." + numbers[3];
    // As atol reads them, clamped instead of overflowing; the port keeps 16 bits.
    const auto high = static_cast<unsigned long>(std::strtol(numbers[4].c_str(), nullptr, 10));
    const auto low = static_cast<unsigned long>(std::strtol(numbers[5].c_str(), nullptr, 10));
    // For example, "19" and "137" give 19*256+137 = 5001. Only the low byte of the second number
    // is kept, and the sum is cut to 16 bits.
    port = static_cast<std::uint16_t>((high * 256 + (low & 0xFF)) & 0xFFFF);
    return true;
}

std::uint64_t ParseAnnouncedSize(const std::string& text) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos) return 0;
    // Base 0 reads a leading 0x as hex and a leading 0 as octal. Text with no digits after "("
    // gives 0.
    return std::strtoull(text.c_str() + open + 1, nullptr, 0);
}

std::string ParseDirectoryReply(const std::string& text) {
    const std::size_t first = text.find('"');
    // For example, "257 \"/pub/data\" is current" gives /pub/data. Without two quotes the result
    // is empty.
    if (first == std::string::npos) return std::string();
    const std::size_t second = text.find('"', first + 1);
    if (second == std::string::npos) return std::string();
    return text.substr(first + 1, second - first - 1);
}

}  // namespace KelNet
