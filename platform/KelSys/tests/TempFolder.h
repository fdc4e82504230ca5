// A fresh folder for one test, removed afterwards.
#pragma once

#include <KelSys/FileSpec.h>
#include <KelSys/FileSpecFunctions.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelsys-test-XXXXXX";
        if (::mkdtemp(pattern.data())) folder_ = KelSys::FileSpec(pattern.c_str(), true);
    }
    ~TempFolder() {
        if (folder_.IsValid()) KelSys::FileSpecFunctions::DeleteFolder(folder_);
    }
    const KelSys::FileSpec& Get() const { return folder_; }
    std::string Path(const std::string& relative = "") const {
        return relative.empty() ? folder_.GetFullPathUTF8()
                                : folder_.GetFullPathUTF8() + "/" + relative;
    }
    void WriteFile(const std::string& relative, const std::string& content) const {
        std::ofstream(Path(relative), std::ios::binary) << content;
    }

private:
    KelSys::FileSpec folder_;
};

namespace KelSys {
// Readable FileSpecs in test failures.
inline void PrintTo(const FileSpec& spec, std::ostream* out) {
    *out << (spec.IsValid() ? "FileSpec(" + spec.GetFullPathUTF8() + ")" : "FileSpec(invalid)");
}
}  // namespace KelSys
