#pragma once

#include <KelXml/Document.h>
#include <KelXml/InStream.h>
#include <KelXml/ReadAllowance.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Xml {

// Receives a document's content in document order while it is read, instead of a tree. An
// exception thrown here ends the read and leaves DocumentReader::parse.
class ContentHandler {
public:
    virtual ~ContentHandler() = default;
    // The name as written; the attributes as name, value, name, value, ..., null.
    virtual void startElement(const char* name, const char* const* attributes) = 0;
    virtual void endElement() = 0;
    // Character data of the innermost open element, possibly in several pieces.
    virtual void charData(const char* data, std::size_t length) = 0;
};

// Reads a document from a stream. Names stay as written, attributes keep their order,
// whitespace-only text is kept, CDATA and character references become character data,
// comments and processing instructions are dropped. A DOCTYPE is refused, so no entity
// is ever defined or loaded, and nesting beyond kMaxDepth elements is an error.
class DocumentReader {
public:
    static constexpr std::size_t kMaxDepth = 256;
    // Largest block handed to the parser at once; the first is kFirstReadBlockSize and each
    // next one twice the last, so that a short document never costs a large buffer. A block
    // in which nothing ends (one long tag or comment) is followed by one twice its size, up to
    // kMaxReadBlockSize: the parser reads an unfinished token again from its start with every
    // block, which would make a long one cost the square of its length.
    static constexpr std::size_t kReadBlockSize = 64 * 1024;
    static constexpr std::size_t kFirstReadBlockSize = 4 * 1024;
    static constexpr std::size_t kMaxReadBlockSize = 256 * 1024 * 1024;

    DocumentReader();
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // False on a syntax error; getErrorMessage then says what and where.
    bool parse(InStream& in);
    // The same reading and checks, the content handed to `handler` (no document is kept).
    // With an allowance, the parser's memory is counted in it too, and the read fails once
    // it is exceeded (limitReached() then says so).
    bool parse(InStream& in, ContentHandler& handler, ReadAllowance* allowance = nullptr);
    const std::string& getErrorMessage() const { return errorMessage_; }
    // Whether the last parse failed because its allowance was exceeded.
    bool limitReached() const { return limitReached_; }
    // Hands over the document of the last successful parse (null when there is none).
    std::unique_ptr<Document> extractDocument() { return std::move(document_); }

private:
    std::unique_ptr<Document> document_;
    std::string errorMessage_;
    bool limitReached_ = false;
};

}  // namespace Xml
