/*
 * A document owns one optional root element and copies it deeply, so two documents never share
 * nodes. When written, it puts the UTF-8 XML declaration ahead of the root.
 */
#include <KelXml/Document.h>
#include <KelXml/OutStream.h>

#include <string_view>

namespace Xml {

namespace {
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

// The DTD pointer is accepted but not kept.
Document::Document(std::unique_ptr<Element> root, const DTD*) : root_(std::move(root)) {}

Document::Document(const Document& other)
    : Object(other), root_(other.root_ ? other.root_->clone() : nullptr) {}

Document& Document::operator=(const Document& other) {
    if (this != &other) root_ = other.root_ ? other.root_->clone() : nullptr;
    return *this;
}

Document::~Document() = default;

// Without a root, only the declaration is written.
void Document::toStream(OutStream& out) const {
    out.putChars(kDeclaration.data(), kDeclaration.size());
    if (root_) root_->toStream(out);
}

std::unique_ptr<Object> Document::cloneObject() const {
    return std::make_unique<Document>(*this);
}

}  // namespace Xml
