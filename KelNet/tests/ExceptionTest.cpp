#include <KelNet/Exception.h>
#include <KelNet/ExceptionPtr.h>
#include <KelNet/HTTPException.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

using namespace KelNet;

namespace {

TEST(ExceptionTest, FamilyTable) {
    struct Row {
        Exception* e;
        std::uint32_t code;
        const char* familyName;
    };
    const Row rows[] = {
        {new ErrorException(), FourCharCode("eror"), "Error exception"},
        {new NoObjectException(), FourCharCode("nobj"), "No object exception"},
        {new ObjectExistsException(), FourCharCode("objx"), "Object exists exception"},
        {new UnknownException(), FourCharCode("unkn"), "Unknown exception"},
        {new AddressException(), FourCharCode("adde"), "Address lookup error"},
        {new SocketException(), FourCharCode("scke"), "Socket error"},
        {new SocketUserAbortedException(), FourCharCode("scke"), "Socket error"},
        {new SocketPeerDisconnectedException(), FourCharCode("scke"), "Socket error"},
        {new HTTPException(), FourCharCode("http"), "HTTP error"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<Exception> e(row.e);
        EXPECT_EQ(e->family(), row.code);
        EXPECT_STREQ(e->familyName(), row.familyName);
        std::unique_ptr<Exception> copy(e->clone());
        EXPECT_EQ(copy->family(), e->family());
        EXPECT_STREQ(copy->what(), e->what());
    }
    EXPECT_EQ(FourCharCode("eror"), 0x65726F72u);
}

TEST(ExceptionTest, UnnamedExceptionUsesFamilyTextTwice) {
    ErrorException e;
    EXPECT_STREQ(e.what(), "Error exception");
    EXPECT_STREQ(e.name(), "Error exception");
    std::string text;
    EXPECT_EQ(SocketException().message(text), "Socket error. Socket error. ");
}

TEST(ExceptionTest, MessageComposition) {
    std::string text;
    EXPECT_EQ(ErrorException(0, "open()").message(text), "Error exception. open(). ");
    EXPECT_EQ(SocketException(ECONNREFUSED, "connect()").message(text),
              "Socket error. connect(). (" + std::to_string(ECONNREFUSED) + ") Connection refused");
    EXPECT_EQ(SocketException(10060, "time-out in select() for read").message(text),
              "Socket error. time-out in select() for read. (10060) Connection timed out");
    // A code without a system text ends with the code part.
    EXPECT_EQ(ErrorException(99999, "x").message(text), "Error exception. x. (99999) ");
    std::string none;
    EXPECT_EQ(ErrorException(99999, "x").errorString(none), "");
    // A name starting with a byte of 128 or more counts as no name.
    EXPECT_EQ(NoObjectException("\xC3\xA9t\xC3\xA9").message(text), "No object exception. ");
    EXPECT_EQ(ErrorException(-1, "Invalid header").message(text),
              "Error exception. Invalid header. (-1) ");
}

TEST(ExceptionTest, AddressErrorsUseResolverTexts) {
    std::string text;
    AddressException e(-2, "Lookup failed");  // EAI_NONAME
    EXPECT_FALSE(e.errorString(text).empty());
    EXPECT_EQ(e.message(text).rfind("Address lookup error. Lookup failed. (-2) ", 0), 0u);
}

TEST(ExceptionTest, SocketSubclassesCloneToPlainSocketException) {
    SocketUserAbortedException aborted;
    EXPECT_STREQ(aborted.what(), "User aborted socket");
    EXPECT_EQ(aborted.error(), 0);
    std::unique_ptr<Exception> copy(aborted.clone());
    EXPECT_NE(dynamic_cast<SocketException*>(copy.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SocketUserAbortedException*>(copy.get()), nullptr);
    EXPECT_STREQ(copy->what(), "User aborted socket");
    EXPECT_STREQ(SocketPeerDisconnectedException().what(), "Socket peer disconnected");
}

TEST(ExceptionTest, HTTPExceptionKeepsTheResponse) {
    HTTPResponse response;
    response.SetCode(HTTPResponse::kNotFound, "Not Found");
    response.SetBody("gone");
    HTTPException e(response, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(e.error(), 404);
    std::string text;
    EXPECT_EQ(e.errorString(text), "Not Found");
    std::unique_ptr<Exception> copy(e.clone());
    auto* http = dynamic_cast<HTTPException*>(copy.get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->response().GetResponseBody(), "gone");
    EXPECT_THROW(HTTPException::Throw(response, "x"), HTTPException);
    EXPECT_EQ(HTTPException("n").error(), 0);
}

TEST(ExceptionTest, ExceptionPtrEmptyAndHolding) {
    ExceptionPtr empty;
    EXPECT_EQ(empty.family(), FourCharCode("eptr"));
    EXPECT_STREQ(empty.familyName(), "ExceptionPtr");
    EXPECT_EQ(empty.clone(), nullptr);
    EXPECT_STREQ(empty.what(), "No Exception");

    ExceptionPtr held(new SocketException(5, "recv()"));
    EXPECT_EQ(held.family(), FourCharCode("scke"));
    std::string a, b;
    EXPECT_EQ(held.message(a), SocketException(5, "recv()").message(b));
    // Copying moves the held exception.
    ExceptionPtr moved(held);
    EXPECT_TRUE(held.empty());
    EXPECT_STREQ(moved.what(), "recv()");
}

TEST(ExceptionTest, AssignmentToSelfKeepsName) {
    ErrorException e(3, "name");
    ErrorException& same = e;
    e = same;
    EXPECT_STREQ(e.what(), "name");
    EXPECT_EQ(e.error(), 3);
}

}  // namespace
