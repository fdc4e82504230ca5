// Localisation databases as read from the locale folder, and the filling of parameters into
// any text (a text without a translation is its own key).
#include <NQLocalization/Loc.h>

#include <nqtypes/NQ_TScalar.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The locale folder of this process, removed at exit.
struct Scratch {
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "loc-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
    }
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::filesystem::path folder;
};

const std::filesystem::path& Folder() {
    static const Scratch scratch;
    return scratch.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(Folder() / "fuzz.json", std::ios::binary | std::ios::trunc);
        out << text;
    }
    Loc loc;
    NQ_TDict properties;
    properties["dev.dat.locale"] = NQ_TString(Folder().string());
    loc.SetContextProperties(properties);
    loc.AddDatabase("fuzz");
    NQ_TArray parameters;
    parameters.Append(NQ_TString("%2%1"));
    parameters.Append(NQ_TInt32(-5));
    parameters.Append(NQ_TDouble(0.5));
    loc.Translate("k");
    loc.Translate("k", parameters);
    loc.Translate(NQ_TString(text.substr(0, 512)), parameters);
    return 0;
}
