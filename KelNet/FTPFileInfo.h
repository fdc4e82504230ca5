#pragma once

#include <ctime>
#include <string>

namespace KelNet {

// One entry of a directory listing. The time holds what the listing gives: tm_year is the
// full year (2018, not years since 1900) or 0 when the listing gave a time of day instead;
// tm_wday, tm_yday and tm_isdst are always 0.
class FTPFileInfo {
public:
    FTPFileInfo();
    FTPFileInfo(const std::string& name, const std::string& permissions, const std::tm& time);

    std::string GetName() const { return mName; }
    const std::string& GetPermissions() const { return mPermissions; }
    const std::tm& GetTime() const { return mTime; }
    bool IsDirectory() const { return !mPermissions.empty() && mPermissions[0] == 'd'; }

    // Byte-wise order of the names, for sorting listings.
    static bool NameLess(const FTPFileInfo& a, const FTPFileInfo& b);

private:
    std::string mName;
    std::string mPermissions;
    std::tm mTime;
};

}  // namespace KelNet
