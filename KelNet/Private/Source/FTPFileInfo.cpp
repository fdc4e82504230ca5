/*
 * A listing entry's name, permissions and time. The default constructor zeroes every tm field, and
 * NameLess orders entries by plain string comparison of names.
 */
#include <KelNet/FTPFileInfo.h>

namespace KelNet {

FTPFileInfo::FTPFileInfo() : mTime{} {}

FTPFileInfo::FTPFileInfo(const std::string& name, const std::string& permissions,
                         const std::tm& time)
    : mName(name), mPermissions(permissions), mTime(time) {}

bool FTPFileInfo::NameLess(const FTPFileInfo& a, const FTPFileInfo& b) {
    return a.mName < b.mName;
}

}  // namespace KelNet
