/*
 * Masks SOAP text for logging in one forward scan that keeps a stack of open elements rather than
 * building a tree. Each ClientID's content, and each ParameterValue of a parameter whose
 * ParameterType is Password, becomes a Span. CloseElement records these as elements end, and
 * elements that the length cut leaves open are judged after the scan. The spans are then sorted,
 * and the text is copied with each span replaced: a ClientID keeps its first kClientIDLogLength
 * bytes plus "...", and a password value becomes asterisks. Comments, CDATA, processing
 * instructions and declarations are skipped, and self-closing tags never open an element.
 */
#include <KelSOAP_Server/SOAPLogText.h>

#include <algorithm>
#include <vector>

namespace KelSOAP {

namespace {

constexpr std::string_view kHiddenClientIDTail = "...";
constexpr std::string_view kHiddenPassword = "********";

// A byte range [begin, end) of the cut text that is replaced in the output.
struct Span {
    std::size_t begin;
    std::size_t end;
    std::size_t keep;  // leading bytes left visible
};

// An element whose end tag has not been seen yet; its ParameterType and ParameterValue children
// fill in typeKnown, isPassword and values, each value as a content range.
struct OpenElement {
    std::string_view localName;
    std::size_t contentBegin = 0;
    bool typeKnown = false;
    bool isPassword = false;
    std::vector<std::pair<std::size_t, std::size_t>> values;
};

// Drops a namespace prefix: "soap:ClientID" gives "ClientID".
std::string_view LocalName(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Skips a comment, CDATA section, processing instruction or declaration at `at`; npos
// when it does not end within the text.
std::size_t SkipSpecial(std::string_view text, std::size_t at) {
    auto after = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        return found == std::string_view::npos ? found : found + end.size();
    };
    if (text.compare(at, 4, "<!--") == 0) return after("-->");
    if (text.compare(at, 9, "<![CDATA[") == 0) return after("]]>");
    if (text.compare(at, 2, "<?") == 0) return after("?>");
    // Any other "<!" form, such as a DOCTYPE, ends at its first '>'.
    return after(">");
}

// Pops the innermost open element, whose content ends at contentEnd (the '<' of the end tag), and
// reports its meaning to its parent.
void CloseElement(std::vector<OpenElement>& open, std::vector<Span>& spans, std::string_view text,
                  std::size_t contentEnd) {
    OpenElement element = std::move(open.back());
    open.pop_back();
    // A parameter's type may follow its value, so values are hidden when the parameter ends.
    if (element.isPassword) {
        for (const auto& value : element.values) spans.push_back({value.first, value.second, 0});
    }
    // The root has no parent to record a type or values into.
    if (open.empty()) return;
    OpenElement& parent = open.back();
    const std::string_view content =
        text.substr(element.contentBegin, contentEnd - element.contentBegin);
    if (element.localName == "ClientID") {
        // Example: content "ABCDEFGHIJK" with a keep of 8 is logged as "ABCDEFGH...".
        spans.push_back({element.contentBegin, contentEnd, kClientIDLogLength});
    } else if (element.localName == "ParameterType") {
        parent.typeKnown = true;
        parent.isPassword = Trim(content) == "Password";
    } else if (element.localName == "ParameterValue") {
        parent.values.emplace_back(element.contentBegin, contentEnd);
    }
}

}  // namespace

std::string MaskSOAPTextForLog(std::string_view whole) {
    // Bytes after the cut are dropped from the output as well, not only from the scan.
    const std::string_view text = whole.substr(0, kMaxLoggedSOAPText);
    std::vector<OpenElement> open;
    std::vector<Span> spans;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t lt = text.find('<', position);
        // A '<' as the last byte cannot be classified, so the scan stops there.
        if (lt == std::string_view::npos || lt + 1 >= text.size()) break;
        const char next = text[lt + 1];
        if (next == '!' || next == '?') {
            position = SkipSpecial(text, lt);
            if (position == std::string_view::npos) break;
            continue;
        }
        const std::size_t gt = text.find('>', lt);
        if (gt == std::string_view::npos) break;
        if (next == '/') {
            const std::string_view name = LocalName(Trim(text.substr(lt + 2, gt - lt - 2)));
            // Close up to the matching element; unmatched closers are ignored.
            auto match = std::find_if(open.rbegin(), open.rend(),
                                      [&](const OpenElement& e) { return e.localName == name; });
            if (match != open.rend()) {
                // depth is the 1-based index of the match from the bottom of the stack. Popping
                // until the stack is shorter closes the match and every element still open inside
                // it. Example: open = [Envelope, Body, Param, Value] and "</Param>" give depth 3,
                // which closes Value and then Param.
                const std::size_t depth = static_cast<std::size_t>(open.rend() - match);
                while (open.size() >= depth) CloseElement(open, spans, text, lt);
            }
        } else if (text[gt - 1] != '/') {
            // An opening tag: its name runs up to the first blank or '/', and attributes are
            // ignored.
            std::string_view name = text.substr(lt + 1, gt - lt - 1);
            name = name.substr(0, name.find_first_of(" \t\r\n/"));
            OpenElement element;
            element.localName = LocalName(name);
            element.contentBegin = gt + 1;
            open.push_back(std::move(element));
        }
        position = gt + 1;
    }
    // Elements the cut left open: a ClientID shows its first characters, a value whose
    // parameter type is unknown or Password is hidden.
    for (std::size_t i = open.size(); i-- > 0;) {
        OpenElement& element = open[i];
        if (element.localName == "ClientID") {
            spans.push_back({element.contentBegin, text.size(), kClientIDLogLength});
        } else if (element.localName == "ParameterValue") {
            // A cut ParameterValue never reached its parent's values, so it is hidden here unless
            // the parent's type is known and is not Password.
            if (i > 0 && !(open[i - 1].typeKnown && !open[i - 1].isPassword)) {
                spans.push_back({element.contentBegin, text.size(), 0});
            }
        }
        if (!element.typeKnown || element.isPassword) {
            for (const auto& value : element.values)
                spans.push_back({value.first, value.second, 0});
        }
    }
    // Spans are collected in closing order, not text order. Sorting by begin lets one copy pass
    // run left to right.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (const Span& span : spans) {
        // A span that starts inside one already replaced is dropped, because its bytes are already
        // gone from the output.
        if (span.begin < copied) continue;
        result.append(text.substr(copied, span.begin - copied));
        const std::size_t length = span.end - span.begin;
        if (span.keep > 0) {
            result.append(text.substr(span.begin, std::min(span.keep, length)));
            // A ClientID no longer than keep bytes is shown whole, without the tail.
            if (length > span.keep) result.append(kHiddenClientIDTail);
        } else {
            result.append(kHiddenPassword);
        }
        copied = span.end;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace KelSOAP
