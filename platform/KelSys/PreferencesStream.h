// Preferences: a tree of named groups holding key/value texts, and its text form read from
// and written to a stream. The text form (UTF-8, one item a line):
//
//   KelSift-Preferences 1
//   key=value
//   name {
//     key=value
//   }
//
// Names (keys and group names) are 1 to kMaxNameLength characters of A-Z a-z 0-9 _ . -;
// a value is the rest of its line after the first "=", with "\\", "\n", "\r" and "\t"
// escaped. Leading blanks and empty lines are ignored.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KelSys {

class PreferencesGroup {
public:
    static constexpr std::size_t kMaxNameLength = 64;

    PreferencesGroup() = default;
    PreferencesGroup(const PreferencesGroup& other);
    PreferencesGroup& operator=(const PreferencesGroup& other);
    PreferencesGroup(PreferencesGroup&&) noexcept = default;
    PreferencesGroup& operator=(PreferencesGroup&&) noexcept = default;
    ~PreferencesGroup() = default;

    static bool IsValidName(std::string_view name) noexcept;

    // Replaces an existing value of the key. False for an invalid key.
    bool SetValue(std::string_view key, std::string_view value);
    // False when the group has no such key.
    bool GetValue(std::string_view key, std::string& value) const;
    bool HasValue(std::string_view key) const;

    // Appends a child group (names may repeat); null for an invalid name.
    PreferencesGroup* AddGroup(std::string_view name);
    // The first child of that name, or null.
    const PreferencesGroup* GetGroup(std::string_view name) const;
    // Every child of that name, in order.
    std::vector<const PreferencesGroup*> GetGroups(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& GetValues() const { return values_; }
    std::size_t GetNumberOfGroups() const { return groups_.size(); }
    // The children in order; index below GetNumberOfGroups().
    const std::string& GetGroupName(std::size_t index) const { return groups_[index].first; }
    const PreferencesGroup& GetGroupAt(std::size_t index) const { return *groups_[index].second; }
    bool IsEmpty() const { return values_.empty() && groups_.empty(); }
    void Clear();

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::pair<std::string, std::unique_ptr<PreferencesGroup>>> groups_;
};

class PreferencesStream {
public:
    // Texts longer than this are refused unread.
    static constexpr std::size_t kMaxTextSize = 1024 * 1024;
    // Groups inside groups, counting the base group as 0.
    static constexpr std::size_t kMaxDepth = 16;
    // Values and groups in the whole tree.
    static constexpr std::size_t kMaxItems = 4096;
    static constexpr char kHeader[] = "KelSift-Preferences 1";

    // The stream must outlive this object.
    explicit PreferencesStream(std::iostream& stream);
    PreferencesStream(const PreferencesStream&) = delete;
    PreferencesStream& operator=(const PreferencesStream&) = delete;

    // Reads the stream into the base group. False for a malformed or over-long text; what was
    // read before the fault stays in the base group.
    bool Restore();
    // Writes the base group to the stream; false when the stream failed.
    bool Save();

    PreferencesGroup& GetBaseGroup() { return base_; }
    const PreferencesGroup& GetBaseGroup() const { return base_; }

    // The same on a text, for callers without a stream.
    static bool Parse(std::string_view text, PreferencesGroup& base);
    static std::string Format(const PreferencesGroup& base);

private:
    std::iostream& stream_;
    PreferencesGroup base_;
};

}  // namespace KelSys
