/*
 * Turns command-line value text into NQ_TAny values, and renders NQ_TAny values as JSON.
 * ParseValue hands the text to a Parser, which walks it with one position and a nesting depth.
 * Value picks the form from the first character: '{' for a dict, '[' for a list, '"' for text, '@'
 * for a file, or a known TYPE: prefix. Any other scalar is guessed as empty, illegal, bool,
 * integer, double or text. At the top level a bare scalar takes the rest of the argument, while
 * inside brackets it ends at a delimiter. ToJSON maps plain values to JSON and wraps other classes
 * in objects that carry "$class".
 */
#include "ValueSyntax.h"

#include <KelSys/TextFunctions.h>
#include <nqtypes/NQ_TOpaque.h>
#include <nqtypes/nqtypes.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

namespace nqcmd {
namespace {

// Files read through '@' share the packed format's size limit. Containers opened in included files
// count toward the same depth limit as those in the argument.
constexpr std::size_t kMaxFileSize = NQ_kMaxPackedSize;
constexpr int kMaxDepth = static_cast<int>(NQ_kMaxNesting);

void AppendUtf8(std::string& out, uint32_t cp) {
    NQ_TString s(std::wstring(1, static_cast<wchar_t>(cp)));
    out += s.Utf8();
}

// The parser holds a view of the text and does not own it, so the text must outlive the parser.
// mPos only moves forward, and every failure throws through Fail.
class Parser {
public:
    Parser(std::string_view s, int depth) : mText(s), mDepth(depth) {}

    // Leading blanks are skipped, but a bare top-level scalar keeps its trailing blanks: "  hi  "
    // gives the text "hi  ". The end check only rejects text that follows a quoted or bracketed
    // value, as in "a" b.
    NQ_TAny Top() {
        SkipSpace();
        NQ_TAny v = Value(true);
        SkipSpace();
        if (mPos != mText.size()) Fail("unexpected text after the value");
        return v;
    }

private:
    // The reported position is 1-based, so a failure at mPos 0 says character 1.
    [[noreturn]] void Fail(const std::string& what) const {
        NQ_THROW(NQ_EException(
            NQ_TString::Format("Bad value at character %zu: %s", mPos + 1, what.c_str())));
    }
    bool AtEnd() const { return mPos >= mText.size(); }
    // Returns '\0' at the end, so callers can compare against a character without checking bounds
    // first.
    char Peek() const { return AtEnd() ? '\0' : mText[mPos]; }
    void SkipSpace() {
        while (!AtEnd() && (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' ||
                            mText[mPos] == '\r'))
            ++mPos;
    }
    void Expect(char c) {
        SkipSpace();
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++mPos;
    }
    // Ends bare tokens inside containers. '=' is included so that a bare dict key stops before it.
    // ':' and '@' are not delimiters.
    static bool IsDelimiter(char c) {
        return c == ',' || c == ']' || c == '}' || c == '=' || c == ' ' || c == '\t' || c == '\n' ||
               c == '\r';
    }

    std::string Quoted() {
        ++mPos;  // opening quote
        std::string out;
        while (!AtEnd() && mText[mPos] != '"') {
            char c = mText[mPos++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (AtEnd()) Fail("unfinished escape");
            c = mText[mPos++];
            switch (c) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case 'u': {
                    if (mText.size() - mPos < 4) Fail("bad \\u escape");
                    uint32_t cp = 0;
                    auto r = std::from_chars(mText.data() + mPos, mText.data() + mPos + 4, cp, 16);
                    if (r.ptr != mText.data() + mPos + 4) Fail("bad \\u escape");
                    mPos += 4;
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    Fail("unknown escape");
            }
        }
        // The loop only stops at the end of the text or on a closing quote, so reaching the end
        // means the quote was never closed.
        if (AtEnd()) Fail("unfinished text");
        ++mPos;
        return out;
    }

    // A scalar's text: quoted, the rest of the argument at the top level, or a bare token.
    std::string Body(bool top) {
        // A quoted scalar ends at its closing quote, even at the top level.
        if (Peek() == '"') return Quoted();
        // At the top level the whole remainder is the scalar, so "a, b" stays one text value.
        if (top) {
            std::string out(mText.substr(mPos));
            mPos = mText.size();
            return out;
        }
        const std::size_t start = mPos;
        while (!AtEnd() && !IsDelimiter(mText[mPos])) ++mPos;
        return std::string(mText.substr(start, mPos - start));
    }

    // The whole text as a T (an integer must fit the type).
    template <typename T>
    T Number(const std::string& s) {
        // The whole string must parse. std::from_chars rejects a leading '+' and values outside T:
        // "300" fails for u8, while "-128" fits i8.
        T v{};
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
            Fail((std::is_integral_v<T> ? "not a number in range: " : "not a number: ") + s);
        return v;
    }

    // Called with mPos just past the "TYPE:" prefix. Container types require their opening bracket
    // after optional blanks. Scalar types read one Body: bool takes true/1/false/0, and str keeps
    // the body as written.
    NQ_TAny Typed(const std::string& type, bool top) {
        if (type == "dict" || type == "tree") {
            SkipSpace();
            if (Peek() != '{') Fail("expected '{'");
            return type == "dict" ? Dict() : Tree();
        }
        if (type == "list" || type == "array") {
            SkipSpace();
            if (Peek() != '[') Fail("expected '['");
            return type == "list" ? NQ_TAny(List()) : NQ_TAny(Array());
        }
        if (type == "user") return User(top);
        const std::string b = Body(top);
        if (type == "bool") {
            if (b == "true" || b == "1") return NQ_TAny(true);
            if (b == "false" || b == "0") return NQ_TAny(false);
            Fail("not a bool: " + b);
        }
        if (type == "i8") return NQ_TAny(Number<int8_t>(b));
        if (type == "u8") return NQ_TAny(Number<uint8_t>(b));
        if (type == "i16") return NQ_TAny(Number<int16_t>(b));
        if (type == "u16") return NQ_TAny(Number<uint16_t>(b));
        if (type == "i32") return NQ_TAny(Number<int32_t>(b));
        if (type == "u32") return NQ_TAny(Number<uint32_t>(b));
        if (type == "i64") return NQ_TAny(Number<int64_t>(b));
        if (type == "u64") return NQ_TAny(Number<uint64_t>(b));
        if (type == "f32") return NQ_TAny(Number<float>(b));
        if (type == "f64") return NQ_TAny(Number<double>(b));
        if (type == "str") return NQ_TAny(b);
        if (type == "url") return NQ_TAny(NQ_TURL(NQ_TString(b)));
        if (type == "time") return NQ_TAny(NQ_TTime::FromISO8601(NQ_TString(b)));
        if (type == "interval") return Interval(b);
        // Fail throws, so no value needs to be returned on this path.
        Fail("unknown type: " + type);
    }

    // A sign, whole seconds and an optional fraction of 1 to 6 digits, padded to microseconds. For
    // example, "-1.5" gives seconds 1 and fraction "500000", so NQ_TInterval(-1, -500000). ".5"
    // fails because the seconds part is empty.
    NQ_TAny Interval(const std::string& b) {
        std::string s = b;
        bool negative = false;
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            negative = s[0] == '-';
            s.erase(0, 1);
        }
        const std::size_t dot = s.find('.');
        const int64_t seconds = Number<int64_t>(s.substr(0, dot));
        int64_t micros = 0;
        if (dot != std::string::npos) {
            std::string frac = s.substr(dot + 1);
            if (frac.empty() || frac.size() > 6) Fail("bad fraction: " + b);
            frac.append(6 - frac.size(), '0');
            micros = Number<int64_t>(frac);
        }
        return negative ? NQ_TAny(NQ_TInterval(-seconds, -micros))
                        : NQ_TAny(NQ_TInterval(seconds, micros));
    }

    // A quoted name may be followed directly by '@' and a quoted or bare domain; no blanks are
    // allowed before the '@'. A bare body is split at its last '@': "a@b@c" gives name "a@b" and
    // domain "c", and no '@' gives an empty domain.
    NQ_TAny User(bool top) {
        if (Peek() == '"') {
            const std::string name = Quoted();
            std::string domain;
            if (Peek() == '@') {
                ++mPos;
                domain = Peek() == '"' ? Quoted() : Body(false);
            }
            return NQ_TAny(NQ_TUserInfo(NQ_TString(name), NQ_TString(domain)));
        }
        const std::string b = Body(top);
        const std::size_t at = b.rfind('@');
        if (at == std::string::npos) return NQ_TAny(NQ_TUserInfo(NQ_TString(b), NQ_TString()));
        return NQ_TAny(NQ_TUserInfo(NQ_TString(b.substr(0, at)), NQ_TString(b.substr(at + 1))));
    }

    // Both a bare and a quoted key must be non-empty, so "" as a key fails too.
    std::string Key() {
        SkipSpace();
        std::string k = Peek() == '"' ? Quoted() : Body(false);
        if (k.empty()) Fail("empty key");
        return k;
    }

    // Shared loop for bracketed entries. The depth is raised before the open bracket is read and
    // lowered on a normal close. Entries are separated by ','. An empty container is accepted;
    // anything other than ',' or the closer after an entry fails.
    template <class F>
    void Entries(char open, char close, F each) {
        if (++mDepth > kMaxDepth) Fail("nested too deeply");
        Expect(open);
        SkipSpace();
        if (Peek() == close) {
            ++mPos;
            --mDepth;
            return;
        }
        for (;;) {
            each();
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                continue;
            }
            if (Peek() == close) {
                ++mPos;
                break;
            }
            Fail(std::string("expected ',' or '") + close + "'");
        }
        --mDepth;
    }

    NQ_TAny Dict() {
        NQ_TDict d;
        Entries('{', '}', [&] {
            const std::string k = Key();
            Expect('=');
            SkipSpace();
            d[NQ_TString(k)] = Value(false);
        });
        return NQ_TAny(std::move(d));
    }

    NQ_TAny Tree() {
        NQ_TTree t;
        Entries('{', '}', [&] {
            const std::string k = Key();
            // Keys holding '/' are rejected before SetAt is called.
            if (k.find('/') != std::string::npos) Fail("a tree key holds no '/'");
            Expect('=');
            SkipSpace();
            t.SetAt(NQ_TString(k), Value(false));
        });
        return NQ_TAny(std::move(t));
    }

    // Lists and arrays share one syntax. A bare '[' always yields a list; only the "array:" prefix
    // makes an array.
    NQ_TList List() {
        NQ_TList l;
        Entries('[', ']', [&] {
            SkipSpace();
            l.Append(Value(false));
        });
        return l;
    }

    NQ_TArray Array() {
        NQ_TArray a;
        Entries('[', ']', [&] {
            SkipSpace();
            a.Append(Value(false));
        });
        return a;
    }

    // The path comes from Body, so at the top level it is the rest of the argument. Content
    // starting with NQ_kPackMagic is unpacked; anything else is parsed as this syntax, one level
    // deeper.
    NQ_TAny FromFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail("cannot read " + path);
        std::string content;
        char buf[65536];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            content.append(buf, static_cast<std::size_t>(in.gcount()));
            if (content.size() > kMaxFileSize) Fail("file too large: " + path);
        }
        if (content.compare(0, NQ_kPackMagic.size(), NQ_kPackMagic) == 0)
            return NQ_UnpackValue(content);
        // The nested parser views the local content, which lives until Top returns.
        return Parser(content, mDepth + 1).Top();
    }

    NQ_TAny Value(bool top) {
        const char c = Peek();
        if (c == '{') return Dict();
        if (c == '[') return NQ_TAny(List());
        if (c == '"') return NQ_TAny(Quoted());
        if (c == '@') {
            ++mPos;
            return FromFile(Body(top));
        }
        // A type prefix: letters and digits, then ':'.
        std::size_t i = mPos;
        while (i < mText.size() && std::isalnum(static_cast<unsigned char>(mText[i]))) ++i;
        // The prefix must be non-empty and followed by ':'. A word at the end of the text with no
        // ':' is not treated as a prefix.
        if (i > mPos && i < mText.size() && mText[i] == ':') {
            const std::string type(mText.substr(mPos, i - mPos));
            static const char* const kTypes[] = {
                "bool", "i8",  "u8",  "i16",  "u16",  "i32",      "u32",  "i64",  "u64",   "f32",
                "f64",  "str", "url", "user", "time", "interval", "dict", "list", "array", "tree"};
            for (const char* t : kTypes) {
                if (type == t) {
                    mPos = i + 1;
                    return Typed(type, top);
                }
            }
        }
        const std::string b = Body(top);
        // The words empty and illegal give the empty and illegal values, and an empty body gives
        // empty text.
        if (b == "empty") return NQ_TAny();
        if (b == "illegal") return NQ_TAny::Illegal;
        if (b == "true") return NQ_TAny(true);
        if (b == "false") return NQ_TAny(false);
        if (!b.empty()) {
            int64_t iv;
            auto r = std::from_chars(b.data(), b.data() + b.size(), iv);
            if (r.ec == std::errc() && r.ptr == b.data() + b.size()) {
                // Integers that fit 32 bits become int32, and larger ones int64. For example,
                // "3000000000" becomes int64. A number too large for int64 fails this parse and
                // falls through.
                if (iv >= std::numeric_limits<int32_t>::min() &&
                    iv <= std::numeric_limits<int32_t>::max())
                    return NQ_TAny(static_cast<int32_t>(iv));
                return NQ_TAny(iv);
            }
            double dv;
            auto rd = std::from_chars(b.data(), b.data() + b.size(), dv);
            // Doubles need '.', 'e' or 'E' in the text. "1e3" gives 1000.0, while
            // "99999999999999999999" and "nan" stay text.
            if (rd.ec == std::errc() && rd.ptr == b.data() + b.size() &&
                b.find_first_of(".eE") != std::string::npos)
                return NQ_TAny(dv);
        }
        return NQ_TAny(b);
    }

    std::string_view mText;
    std::size_t mPos = 0;
    // Counts open containers plus the files being included.
    int mDepth;
};

// Writes the shortest round-trip form from std::to_chars. JSON has no literals for non-finite
// values, so NaN and infinities become the quoted strings "nan", "inf" and "-inf".
template <typename T>
std::string JNumber(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v))
            return KelSys::QuoteText(std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Wraps fields in an object led by the class name. Tagged("X", "\"a\":1") gives
// {"$class":"X","a":1}, and empty fields give {"$class":"X"}.
std::string Tagged(const char* cls, const std::string& fields) {
    return "{\"$class\":" + KelSys::QuoteText(cls) + (fields.empty() ? "" : "," + fields) + "}";
}

}  // namespace

NQ_TAny ParseValue(std::string_view text) {
    return Parser(text, 0).Top();
}

// The object must be an NQ_EException; the reference dynamic_cast throws std::bad_cast otherwise.
// The exception's data is rendered recursively through ToJSON.
std::string ExceptionToJSON(const NQ_TObject& object) {
    const auto& e = dynamic_cast<const NQ_EException&>(object);
    return "{\"class\":" + KelSys::QuoteText(e.ClassName()) +
           ",\"message\":" + KelSys::QuoteText(e.NQ_Message().Utf8()) +
           ",\"data\":" + ToJSON(e.NQ_Data()) +
           ",\"file\":" + KelSys::QuoteText(e.NQ_ExceptionFile().Utf8()) +
           ",\"line\":" + std::to_string(e.NQ_ExceptionLine()) + "}";
}

// Tries each class in turn, and the first match decides the output. Numbers, bools, text, dicts,
// lists and arrays become plain JSON. Trees, URLs, users, times, intervals, exceptions and opaque
// values become tagged objects. Any other class falls back to its PrintOn text.
std::string ToJSON(const NQ_TAny& v) {
    if (v.IsEmpty()) return "null";
    if (v.IsIllegal()) return Tagged("NQ_TAny::Illegal", "");
    const NQ_TObject& o = *v.Object();
    if (auto* x = o.TryCast<NQ_TBool>()) return x->Value() ? "true" : "false";
    if (auto* x = o.TryCast<NQ_TInt8>()) return JNumber(static_cast<int>(x->Value()));
    if (auto* x = o.TryCast<NQ_TUInt8>()) return JNumber(static_cast<unsigned>(x->Value()));
    if (auto* x = o.TryCast<NQ_TInt16>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TUInt16>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TInt32>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TUInt32>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TInt64>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TUInt64>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TFloat>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TDouble>()) return JNumber(x->Value());
    if (auto* x = o.TryCast<NQ_TString>()) return KelSys::QuoteText(x->Utf8());
    if (auto* x = o.TryCast<NQ_TDict>()) {
        std::string out = "{";
        for (NQ_TDict::NQ_TConstIterator it(*x); !it.IsDone(); ++it) {
            // A size above 1 means an entry already follows the '{', so a separator is needed.
            if (out.size() > 1) out += ',';
            out += KelSys::QuoteText(it.KeyUtf8()) + ":" + ToJSON(it.Value());
        }
        return out + "}";
    }
    if (auto* x = o.TryCast<NQ_TList>()) {
        std::string out = "[";
        for (const auto& e : *x) out += (out.size() > 1 ? "," : "") + ToJSON(e);
        return out + "]";
    }
    if (auto* x = o.TryCast<NQ_TArray>()) {
        std::string out = "[";
        for (const auto& e : *x) out += (out.size() > 1 ? "," : "") + ToJSON(e);
        return out + "]";
    }
    if (auto* x = o.TryCast<NQ_TTree>()) {
        std::string out;
        for (NQ_TTree::NQ_TConstIterator it(*x); !it.IsDone(); ++it) {
            if (!out.empty()) out += ',';
            out += KelSys::QuoteText(it.Key().Utf8()) + ":" + ToJSON(it.Value());
        }
        return Tagged("NQ_TTree", "\"entries\":{" + out + "}");
    }
    if (auto* x = o.TryCast<NQ_TURL>())
        return Tagged("NQ_TURL", "\"url\":" + KelSys::QuoteText(x->ToString(true).Utf8()));
    if (auto* x = o.TryCast<NQ_TUserInfo>())
        return Tagged("NQ_TUserInfo", "\"name\":" + KelSys::QuoteText(x->Name().Utf8()) +
                                          ",\"domain\":" + KelSys::QuoteText(x->Domain().Utf8()));
    if (auto* x = o.TryCast<NQ_TTime>()) {
        char frac[16];
        // Pads microseconds to six digits: Micros() 5 gives ".000005Z".
        std::snprintf(frac, sizeof frac, ".%06uZ", x->Micros());
        return Tagged("NQ_TTime",
                      "\"iso\":" + KelSys::QuoteText(x->Format("%Y-%m-%dT%H:%M:%S").Utf8() + frac) +
                          ",\"seconds\":" + JNumber(x->Seconds()) +
                          ",\"micros\":" + JNumber(x->Micros()));
    }
    if (auto* x = o.TryCast<NQ_TInterval>())
        return Tagged("NQ_TInterval", "\"seconds\":" + JNumber(x->Seconds()) +
                                          ",\"micros\":" + JNumber(x->Micros()));
    if (o.TryCast<NQ_EException>())
        return Tagged(o.ClassName(), "\"exception\":" + ExceptionToJSON(o));
    // Only the class name and the byte count of an opaque body are shown, not its bytes.
    if (auto* x = o.TryCast<NQ_TOpaque>())
        return Tagged(x->OriginalClassName().c_str(),
                      "\"bytes\":" + std::to_string(x->Body().size()));
    std::ostringstream text;
    v.PrintOn(text);
    return Tagged(o.ClassName(), "\"text\":" + KelSys::QuoteText(text.str()));
}

}  // namespace nqcmd
