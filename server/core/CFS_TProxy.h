// The configuration service CFS: the configuration tree and files. Made for one use.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TURL.h>

class CFS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "CFS_TProxy";
    static constexpr const char* kServiceName = "CFS";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit CFS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // The value at a tree path: "[]" with the path and false (the only flag the server
    // sends); read as an NQ_TTree by the callers. A C++20 operator[] takes one argument, so
    // the form with the flag is At.
    NQ_TAny operator[](const NQ_TString& path) { return At(path, false); }
    NQ_TAny At(const NQ_TString& path, bool flag);
    // "Retrieve": the value (usually a tree) at a path.
    NQ_TAny Retrieve(const NQ_TString& path);
    // "SetAt": stores a value at a path; the answer is not read.
    void SetAt(const NQ_TString& path, const NQ_TAny& value);

    // "ServerTreeName": the name of the installation's configuration tree. Throws
    // NQ_EException when the call fails or the answer is no text.
    NQ_TString ServerTreeName();

    // "GetRootDirectory": the folder URL of a root name (with `second` as a second argument
    // when it is not empty). Throws NQ_EException when the call fails or the answer is no URL.
    NQ_TURL GetRootDirectory(const NQ_TString& root, const NQ_TString& second);
};
