/*
 * Reads and writes a tree of named settings as indented text. PreferencesGroup holds ordered
 * key/value pairs and an ordered list of child groups it owns through unique_ptr, and it allows
 * several children with the same name. Restore reads the whole stream, bounded by kMaxTextSize,
 * and hands it to Parse. Parse expects kHeader as the first non-blank line, then "key=value"
 * lines, "name {" lines that open a child and "}" lines that close it. Save writes what Format
 * builds: each group's values, then its children, each level indented two more spaces, with
 * escaping that keeps a value on one line.
 */
#include <KelSys/PreferencesStream.h>

#include <iostream>
#include <iterator>
#include <sstream>

namespace KelSys {

namespace {

// Stream reads of Restore.
constexpr std::size_t kReadChunkSize = 4096;

bool IsNameCharacter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

std::string_view TrimLeft(std::string_view text) {
    // Only spaces and tabs count as leading blanks.
    const std::size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
    // Carriage returns are dropped too, so a CRLF line end does not become part of a header or
    // brace line.
    const std::size_t end = text.find_last_not_of(" \t\r");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end has nothing to escape and fails the parse.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            // Unknown escapes such as "\x" fail instead of being kept, so only what Escape writes
            // reads back.
            default:
                return false;
        }
    }
    return true;
}

void Escape(std::string_view text, std::string& out) {
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
}

// All values of a group are written before its children. For example, a=1 plus a child "net"
// holding b=2 gives "a=1", "net {", "  b=2", "}".
void FormatTree(const PreferencesGroup& group, std::size_t depth, std::string& out) {
    const std::string indent(2 * depth, ' ');
    for (const auto& [key, value] : group.GetValues()) {
        out += indent;
        out += key;
        out += '=';
        Escape(value, out);
        out += '\n';
    }
    for (std::size_t i = 0; i < group.GetNumberOfGroups(); ++i) {
        out += indent;
        out += group.GetGroupName(i);
        out += " {\n";
        FormatTree(group.GetGroupAt(i), depth + 1, out);
        out += indent;
        out += "}\n";
    }
}

}  // namespace

// Each child is cloned, so the copy shares no group with the source.
PreferencesGroup::PreferencesGroup(const PreferencesGroup& other) : values_(other.values_) {
    groups_.reserve(other.groups_.size());
    for (const auto& [name, child] : other.groups_) {
        groups_.emplace_back(name, std::make_unique<PreferencesGroup>(*child));
    }
}

PreferencesGroup& PreferencesGroup::operator=(const PreferencesGroup& other) {
    if (this != &other) {
        // The copy is built before *this is touched, so a failure while copying leaves *this as it
        // was.
        PreferencesGroup copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool PreferencesGroup::IsValidName(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (const char c : name) {
        if (!IsNameCharacter(c)) return false;
    }
    return true;
}

bool PreferencesGroup::SetValue(std::string_view key, std::string_view value) {
    if (!IsValidName(key)) return false;
    // An existing key keeps its position and takes the new value; a new key is appended at the
    // end.
    for (auto& entry : values_) {
        if (entry.first == key) {
            entry.second = std::string(value);
            return true;
        }
    }
    values_.emplace_back(std::string(key), std::string(value));
    return true;
}

bool PreferencesGroup::GetValue(std::string_view key, std::string& value) const {
    for (const auto& entry : values_) {
        if (entry.first == key) {
            value = entry.second;
            return true;
        }
    }
    return false;
}

bool PreferencesGroup::HasValue(std::string_view key) const {
    std::string ignored;
    return GetValue(key, ignored);
}

// Always appends, even when a child of that name exists; GetGroup then returns the first one. The
// returned pointer stays valid while groups_ grows, because the child lives on the heap.
PreferencesGroup* PreferencesGroup::AddGroup(std::string_view name) {
    if (!IsValidName(name)) return nullptr;
    groups_.emplace_back(std::string(name), std::make_unique<PreferencesGroup>());
    return groups_.back().second.get();
}

const PreferencesGroup* PreferencesGroup::GetGroup(std::string_view name) const {
    for (const auto& [childName, child] : groups_) {
        if (childName == name) return child.get();
    }
    return nullptr;
}

std::vector<const PreferencesGroup*> PreferencesGroup::GetGroups(std::string_view name) const {
    std::vector<const PreferencesGroup*> found;
    for (const auto& [childName, child] : groups_) {
        if (childName == name) found.push_back(child.get());
    }
    return found;
}

void PreferencesGroup::Clear() {
    values_.clear();
    groups_.clear();
}

PreferencesStream::PreferencesStream(std::iostream& stream) : stream_(stream) {}

bool PreferencesStream::Restore() {
    // Cleared first, so a failed restore leaves an empty tree rather than the previous one.
    base_.Clear();
    std::string text;
    char chunk[kReadChunkSize];
    // Read in chunks up to one byte past the limit, which tells an over-long text apart.
    while (text.size() <= kMaxTextSize) {
        stream_.read(chunk, static_cast<std::streamsize>(sizeof chunk));
        const std::streamsize got = stream_.gcount();
        // A zero count means end of stream or an error, and ends the read.
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    if (text.empty() || text.size() > kMaxTextSize) return false;
    return Parse(text, base_);
}

bool PreferencesStream::Save() {
    const std::string text = Format(base_);
    stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream_.flush();
    // Reflects the stream state after write and flush, so an earlier failure bit also makes Save
    // fail.
    return static_cast<bool>(stream_);
}

bool PreferencesStream::Parse(std::string_view text, PreferencesGroup& base) {
    base.Clear();
    if (text.size() > kMaxTextSize) return false;
    std::vector<PreferencesGroup*> open{&base};
    std::size_t items = 0;
    bool headerSeen = false;
    std::string value;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos) end = text.size();
        // Indentation is not significant; nesting comes only from the braces.
        std::string_view line = TrimLeft(text.substr(position, end - position));
        position = end + 1;
        // Only left-trimmed, so trailing spaces stay in a value: "a=1  " stores "1  ".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (!headerSeen) {
            // The header must match exactly, apart from surrounding blanks.
            if (TrimRight(line) != kHeader) return false;
            headerSeen = true;
            continue;
        }
        if (TrimRight(line) == "}") {
            // A "}" with only the base open has nothing to close and fails.
            if (open.size() == 1) return false;
            open.pop_back();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = line.substr(0, equals);
            // The key is not trimmed, so "a =1" fails because a space is not a name character.
            if (!PreferencesGroup::IsValidName(key)) return false;
            if (!Unescape(line.substr(equals + 1), value)) return false;
            // items counts values and groups together across the whole tree.
            if (++items > kMaxItems) return false;
            // A repeated key in the same group keeps the later value.
            open.back()->SetValue(key, value);
            continue;
        }
        const std::string_view opening = TrimRight(line);
        // A lone "{" is too short and fails, while "x{" opens a group named "x".
        if (opening.size() < 2 || opening.back() != '{') return false;
        const std::string_view name = TrimRight(opening.substr(0, opening.size() - 1));
        // open holds the base plus each open group, so nesting stops at kMaxDepth levels of
        // groups.
        if (open.size() > kMaxDepth || ++items > kMaxItems) return false;
        PreferencesGroup* child = open.back()->AddGroup(name);
        if (child == nullptr) return false;
        open.push_back(child);
    }
    // Unclosed groups fail, and so does text with no header, such as blank lines only.
    return headerSeen && open.size() == 1;
}

std::string PreferencesStream::Format(const PreferencesGroup& base) {
    std::string out(kHeader);
    out += '\n';
    FormatTree(base, 0, out);
    return out;
}

}  // namespace KelSys
