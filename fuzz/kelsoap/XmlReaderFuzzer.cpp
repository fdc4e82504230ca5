// Any text: the reader either refuses it with a message or gives a tree that the writer turns
// into a document the reader accepts again, unchanged on a second round.
#include <KelXml/Document.h>
#include <KelXml/DocumentReader.h>
#include <KelXml/OutStream.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Hands out the characters of a borrowed string by index; setPosition lets the reader jump to any
// earlier or later offset.
class TextIn : public Xml::InStream {
public:
    explicit TextIn(const std::string& text) : text_(text) {}
    bool getChar(char& c) override {
        if (position_ >= text_.size()) return false;
        c = text_[position_++];
        return true;
    }
    int getPosition() const override { return static_cast<int>(position_); }
    void setPosition(int position) override { position_ = static_cast<std::size_t>(position); }
    bool eof() const override { return position_ >= text_.size(); }

private:
    // A reference, so the string must outlive the stream; in read the TextIn lives only inside the
    // call that owns the text.
    const std::string& text_;
    std::size_t position_ = 0;
};

class TextOut : public Xml::OutStream {
public:
    void putChar(char c) override { text += c; }
    void putChars(const char* data, std::size_t length) override { text.append(data, length); }
    int getPosition() const override { return static_cast<int>(text.size()); }
    // Position changes are ignored, so the text only ever grows by appending.
    void setPosition(int) override {}
    std::string text;
};

std::unique_ptr<Xml::Document> read(const std::string& text, std::string& error) {
    TextIn in(text);
    Xml::DocumentReader reader;
    // A refusal must come with a message: an empty one is treated as a fault by the caller.
    if (!reader.parse(in)) {
        error = reader.getErrorMessage();
        return nullptr;
    }
    // The caller takes ownership of the parsed tree.
    return reader.extractDocument();
}

std::string write(const Xml::Document& document) {
    TextOut out;
    document.toStream(out);
    return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<Xml::Document> document = read(text, error);
    if (!document) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::string first = write(*document);
    // Only written texts are compared, so the input need not equal first, but one write must
    // already be a fixed point.
    std::unique_ptr<Xml::Document> again = read(first, error);
    if (!again) std::abort();  // the writer made something the reader refuses
    if (write(*again) != first) std::abort();
    return 0;
}
