// URL parsing and mapping on any text: no crash, and a mapping through a
// folder never leaves that folder.
#include <KelSys/FileSpecURL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace KelSys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FileSpecURL url(text);
    if (!url.IsValid()) return 0;
    FileSpecURL again(url.ToString());
    if (!again.IsValid() || again.ToString() != url.ToString()) std::abort();

    static const FileSpec kShareFolder("/srv/share", true);
    static const FileSpecURL kShareURL("smb://host/share/");
    FileSpec spec = kShareFolder;
    if (url.MapToFileSpec(spec, kShareURL, false) && !spec.IsInside(kShareFolder)) std::abort();

    FileSpec local = url.ConvertToFileSpec(false);
    (void)local;

    FileSpecURL relative = url;
    static const FileSpecURL kBase("http://a/b/c/d;p?q");
    relative.MakeAbsoluteFrom(kBase);
    (void)relative.ToString();
    return 0;
}
