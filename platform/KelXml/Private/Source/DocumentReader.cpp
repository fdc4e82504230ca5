/*
 * Parses XML text from an InStream with expat and hands elements and text to a ContentHandler; the
 * one-argument parse uses a TreeBuilder and wraps its root in a Document. Dispatcher sits between
 * expat's C callbacks and the handler: it limits nesting depth, refuses any DOCTYPE, catches
 * handler exceptions and stops once the optional ReadAllowance is exceeded. While such a parse
 * runs, a thread-local pointer sends expat's allocations through counting functions that charge
 * and refund that allowance. parse feeds the stream to expat in growing blocks and turns whichever
 * stop came first into errorMessage_.
 */
#include <KelXml/DocumentReader.h>

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace Xml {

namespace {

// Builds our tree from the reader's content.
class TreeBuilder : public ContentHandler {
public:
    // expat passes attributes as one null-terminated array of name and value pairs, so the loop
    // steps two at a time: {"a","1","b","2",nullptr} gives count 2.
    void startElement(const char* name, const char* const* attributes) override {
        // expat refuses duplicate attributes, so they are taken over without a search.
        std::size_t count = 0;
        while (attributes[2 * count] != nullptr) ++count;
        std::vector<Attribute> list;
        list.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            list.emplace_back(attributes[2 * i], attributes[2 * i + 1]);
        auto element = std::make_unique<Element>(name, std::move(list));
        Element* raw = element.get();
        // The first element becomes the root, and each later one goes to the innermost open
        // element, which takes ownership; open_ keeps only the raw pointer.
        if (open_.empty()) {
            root_ = std::move(element);
        } else {
            open_.back()->addChild(std::move(element));
        }
        open_.push_back(raw);
    }

    void endElement() override {
        if (!open_.empty()) open_.pop_back();
    }

    void charData(const char* text, std::size_t length) override {
        if (open_.empty() || length == 0) return;
        Element* parent = open_.back();
        const std::size_t count = parent->getChildCount();
        // expat may deliver one run of text in several calls, so text right after a CharData child
        // is appended to it rather than starting a new node.
        if (count > 0) {
            if (CharData* last = parent->getChild(count - 1)->asCharData()) {
                last->append(text, length);
                return;
            }
        }
        parent->addChild(std::make_unique<CharData>(DataHolder(text, length)));
    }

    std::unique_ptr<Element> takeRoot() { return std::move(root_); }

private:
    std::unique_ptr<Element> root_;
    std::vector<Element*> open_;  // the elements not yet closed, innermost last
};

// The allowance that the parser of this thread's read counts its memory in. expat's memory
// functions take no context of their own; a parser lives within one parse on one thread.
thread_local ReadAllowance* tCounted = nullptr;

// Each counted block keeps its size in front of it.
struct alignas(std::max_align_t) BlockHeader {
    // The size the caller asked for, without the header; alignas makes sizeof(BlockHeader) a
    // multiple of max_align_t's alignment, so header + 1 stays aligned for any type.
    std::size_t size;
};

// The request plus the header is charged before allocating and refunded if malloc fails, so a
// failed call leaves used() unchanged; with a 16-byte header, 100 bytes charge 116.
void* countedMalloc(std::size_t size) {
    const std::size_t total = size + sizeof(BlockHeader);
    if (tCounted != nullptr && !tCounted->take(total)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(total));
    if (header == nullptr) {
        if (tCounted != nullptr) tCounted->giveBack(total);
        return nullptr;
    }
    header->size = size;
    return header + 1;
}

void countedFree(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (tCounted != nullptr) tCounted->giveBack(header->size + sizeof(BlockHeader));
    std::free(header);
}

// Only the change in size counts: growth is charged before realloc and refunded if it fails,
// leaving the old block in place; shrinking is refunded after success. Going from 64 to 100 takes
// 36; from 100 to 40 gives back 60.
void* countedRealloc(void* block, std::size_t size) {
    if (block == nullptr) return countedMalloc(size);
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    const std::size_t old = header->size;
    if (size > old && tCounted != nullptr && !tCounted->take(size - old)) return nullptr;
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, size + sizeof(BlockHeader)));
    if (moved == nullptr) {
        if (size > old && tCounted != nullptr) tCounted->giveBack(size - old);
        return nullptr;
    }
    if (size < old && tCounted != nullptr) tCounted->giveBack(old - size);
    moved->size = size;
    return moved + 1;
}

const XML_Memory_Handling_Suite kCountedMemory = {&countedMalloc, &countedRealloc, &countedFree};

// Counts the parser's memory of this thread in the allowance while it lives; made before the
// parser and ended after it, so that every block is given back where it was taken.
class CountedMemoryScope {
public:
    // previous_ puts back the outer allowance when a read started inside another on the same
    // thread ends.
    explicit CountedMemoryScope(ReadAllowance* allowance) : previous_(tCounted) {
        tCounted = allowance;
    }
    ~CountedMemoryScope() { tCounted = previous_; }
    CountedMemoryScope(const CountedMemoryScope&) = delete;
    CountedMemoryScope& operator=(const CountedMemoryScope&) = delete;

private:
    ReadAllowance* previous_;
};

std::string positionText(XML_Parser parser) {
    return " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser));
}

std::string limitText(const ReadAllowance& allowance) {
    return "reading it takes more memory than the " + std::to_string(allowance.limit()) +
           " bytes allowed";
}

// Hands expat's callbacks to a content handler, with the reader's own checks.
struct Dispatcher {
    XML_Parser parser = nullptr;
    ContentHandler* handler = nullptr;
    ReadAllowance* allowance = nullptr;
    std::size_t depth = 0;
    bool seenRoot = false;
    std::size_t events = 0;      // callbacks so far, to tell a block in which nothing ended
    std::string stopReason;      // set when we abort the parse ourselves
    std::exception_ptr failure;  // what the handler threw

    // A non-resumable stop makes the running XML_ParseBuffer fail; a non-empty stopReason then
    // tells parse the reader stopped on purpose, and where.
    void stop(const std::string& reason) {
        stopReason = reason + positionText(parser);
        XML_StopParser(parser, XML_FALSE);
    }

    bool stopped() const { return !stopReason.empty() || failure; }

    // A handler's exception must not cross expat's C frames.
    template <typename Call>
    void guarded(Call call) {
        // Counted before the call, so even a callback that throws counts as progress for the block
        // sizing in parse.
        ++events;
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
            XML_StopParser(parser, XML_FALSE);
            return;
        }
        // The handler may charge the allowance itself, so it is checked after every callback, not
        // only when expat allocates.
        if (allowance != nullptr && allowance->exceeded()) stop(limitText(*allowance));
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<Dispatcher*>(data);
        if (self->stopped()) return;
        // With depth already at kMaxDepth, the next start tag stops the parse instead of reaching
        // the handler, so at most kMaxDepth elements are ever open.
        if (self->depth >= DocumentReader::kMaxDepth) {
            self->stop("elements nested too deeply");
            return;
        }
        ++self->depth;
        self->seenRoot = true;
        self->guarded([&] { self->handler->startElement(name, attributes); });
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto* self = static_cast<Dispatcher*>(data);
        if (self->stopped() || self->depth == 0) return;
        --self->depth;
        self->guarded([&] { self->handler->endElement(); });
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<Dispatcher*>(data);
        // Text outside any element and empty runs are not passed on; expat's int length becomes
        // size_t only once it is known to be positive.
        if (self->stopped() || self->depth == 0 || length <= 0) return;
        self->guarded([&] { self->handler->charData(text, static_cast<std::size_t>(length)); });
    }

    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int) {
        // Any DOCTYPE stops the parse at its start, so no declaration inside it is processed.
        static_cast<Dispatcher*>(data)->stop("a DOCTYPE is not allowed");
    }
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

DocumentReader::DocumentReader() = default;
DocumentReader::~DocumentReader() = default;

// document_ is set only when the whole parse succeeds; the inner call has reset it, so a failure
// leaves it empty.
bool DocumentReader::parse(InStream& in) {
    document_.reset();
    TreeBuilder builder;
    if (!parse(in, builder)) return false;
    document_ = std::make_unique<Document>(builder.takeRoot());
    return true;
}

bool DocumentReader::parse(InStream& in, ContentHandler& handler, ReadAllowance* allowance) {
    document_.reset();
    errorMessage_.clear();
    limitReached_ = false;

    // counted is declared before parser, so it is destroyed after it, and the blocks
    // XML_ParserFree releases are still refunded to this allowance.
    const CountedMemoryScope counted(allowance);
    // Only with an allowance is the counting suite used; creation can then fail for lack of
    // allowance, which the check below reports as the limit.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        allowance != nullptr ? XML_ParserCreate_MM(nullptr, &kCountedMemory, nullptr)
                             : XML_ParserCreate(nullptr));
    if (!parser) {
        limitReached_ = allowance != nullptr && allowance->exceeded();
        errorMessage_ = limitReached_ ? limitText(*allowance) : "cannot create the XML parser";
        return false;
    }
    Dispatcher dispatcher;
    dispatcher.parser = parser.get();
    dispatcher.handler = &handler;
    dispatcher.allowance = allowance;
    XML_SetUserData(parser.get(), &dispatcher);
    XML_SetElementHandler(parser.get(), &Dispatcher::onStart, &Dispatcher::onEnd);
    XML_SetCharacterDataHandler(parser.get(), &Dispatcher::onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), &Dispatcher::onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    bool last = false;
    for (std::size_t block = kFirstReadBlockSize; !last;) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(block));
        if (buffer == nullptr) {
            limitReached_ = allowance != nullptr && allowance->exceeded();
            errorMessage_ = limitReached_ ? limitText(*allowance) + positionText(parser.get())
                                          : "out of memory while reading XML";
            return false;
        }
        const std::size_t length = in.read(static_cast<char*>(buffer), block);
        // A short read marks the last block; when the stream length is an exact multiple of block,
        // the final read returns 0 and expat gets an empty final buffer.
        last = length < block;
        const std::size_t eventsBefore = dispatcher.events;
        if (XML_ParseBuffer(parser.get(), static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            // Rethrown only after expat has returned, so the exception never crosses its frames;
            // the parser and memory scope are still released on the way out.
            if (dispatcher.failure) std::rethrow_exception(dispatcher.failure);
            limitReached_ = allowance != nullptr && allowance->exceeded();
            if (!dispatcher.stopReason.empty()) {
                errorMessage_ = dispatcher.stopReason;
            } else if (limitReached_) {
                errorMessage_ = limitText(*allowance) + positionText(parser.get());
            } else {
                errorMessage_ = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                                positionText(parser.get());
            }
            return false;
        }
        // A block with no callback means expat is inside one long token, so the size doubles up to
        // kMaxReadBlockSize; after any callback it is capped at kReadBlockSize. Two silent blocks
        // from 4096 give reads of 4096, 8192, then 16384, bounds permitting.
        block = dispatcher.events == eventsBefore ? std::min(block * 2, kMaxReadBlockSize)
                                                  : std::min(block * 2, kReadBlockSize);
    }
    if (!dispatcher.seenRoot) {
        errorMessage_ = "no element found";
        return false;
    }
    return true;
}

}  // namespace Xml
