#pragma once

#include <KelXml/Document.h>
#include <KelXml/InStream.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Xml {

// Reads a document from a stream. Names stay as written, attributes keep their order,
// whitespace-only text is kept, CDATA and character references become character data,
// comments and processing instructions are dropped. A DOCTYPE is refused, so no entity
// is ever defined or loaded, and nesting beyond kMaxDepth elements is an error.
class DocumentReader {
public:
    static constexpr std::size_t kMaxDepth = 256;
    // Largest block handed to the parser at once; the first is kFirstReadBlockSize and each
    // next one twice the last, so that a short document never costs a large buffer.
    static constexpr std::size_t kReadBlockSize = 64 * 1024;
    static constexpr std::size_t kFirstReadBlockSize = 4 * 1024;

    DocumentReader();
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // False on a syntax error; getErrorMessage then says what and where.
    bool parse(InStream& in);
    const std::string& getErrorMessage() const { return errorMessage_; }
    // Hands over the document of the last successful parse (null when there is none).
    std::unique_ptr<Document> extractDocument() { return std::move(document_); }

private:
    std::unique_ptr<Document> document_;
    std::string errorMessage_;
};

}  // namespace Xml
