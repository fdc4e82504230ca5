#include <KelXml/DocumentReader.h>

#include <expat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Xml {

namespace {

// Builds our tree from expat's callbacks.
struct TreeBuilder {
    XML_Parser parser = nullptr;
    std::unique_ptr<Element> root;
    std::vector<Element*> open;  // the elements not yet closed, innermost last
    std::string stopReason;      // set when we abort the parse ourselves

    void stop(const char* reason) {
        stopReason = reason;
        stopReason += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                      std::to_string(XML_GetCurrentColumnNumber(parser));
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (!self->stopReason.empty()) return;
        if (self->open.size() >= DocumentReader::kMaxDepth) {
            self->stop("elements nested too deeply");
            return;
        }
        // expat refuses duplicate attributes, so they are taken over without a search.
        std::size_t count = 0;
        while (attributes[2 * count] != nullptr) ++count;
        std::vector<Attribute> list;
        list.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            list.emplace_back(attributes[2 * i], attributes[2 * i + 1]);
        auto element = std::make_unique<Element>(name, std::move(list));
        Element* raw = element.get();
        if (self->open.empty()) {
            self->root = std::move(element);
        } else {
            self->open.back()->addChild(std::move(element));
        }
        self->open.push_back(raw);
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (!self->open.empty()) self->open.pop_back();
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<TreeBuilder*>(data);
        if (self->open.empty() || length <= 0) return;
        Element* parent = self->open.back();
        const std::size_t count = parent->getChildCount();
        if (count > 0) {
            if (CharData* last = parent->getChild(count - 1)->asCharData()) {
                last->append(text, static_cast<std::size_t>(length));
                return;
            }
        }
        parent->addChild(
            std::make_unique<CharData>(DataHolder(text, static_cast<std::size_t>(length))));
    }

    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int) {
        static_cast<TreeBuilder*>(data)->stop("a DOCTYPE is not allowed");
    }
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

DocumentReader::DocumentReader() = default;
DocumentReader::~DocumentReader() = default;

bool DocumentReader::parse(InStream& in) {
    document_.reset();
    errorMessage_.clear();

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        errorMessage_ = "cannot create the XML parser";
        return false;
    }
    TreeBuilder builder;
    builder.parser = parser.get();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &TreeBuilder::onStart, &TreeBuilder::onEnd);
    XML_SetCharacterDataHandler(parser.get(), &TreeBuilder::onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), &TreeBuilder::onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    bool last = false;
    for (std::size_t block = kFirstReadBlockSize; !last;
         block = std::min(block * 2, kReadBlockSize)) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(block));
        if (buffer == nullptr) {
            errorMessage_ = "out of memory while reading XML";
            return false;
        }
        const std::size_t length = in.read(static_cast<char*>(buffer), block);
        last = length < block;
        if (XML_ParseBuffer(parser.get(), static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            if (!builder.stopReason.empty()) {
                errorMessage_ = builder.stopReason;
            } else {
                errorMessage_ =
                    std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                    std::to_string(XML_GetCurrentColumnNumber(parser.get()));
            }
            return false;
        }
    }
    if (!builder.root) {
        errorMessage_ = "no element found";
        return false;
    }
    document_ = std::make_unique<Document>(std::move(builder.root));
    return true;
}

}  // namespace Xml
