// The colour service NQCMS: ink names. Pooled.
#pragma once

#include <core/DV_TProxy.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TString.h>

class CMS_TProxy : public NQM_TClient {
public:
    static constexpr const char* kClassName = "CMS_TProxy";
    static constexpr const char* kServiceName = "NQCMS";

    // Connects at once (see ProxyHost); throws NQ_EException when the service is down.
    explicit CMS_TProxy(const char* host = nullptr) { ConnectProxy(*this, host, kServiceName); }

    // The name users see for the ink `name` of ink book `book`. Throws NQ_EException when the
    // call fails or the answer is not a text.
    NQ_TString TIDB_NQNameToGUINameOfInk(const NQ_TString& book, const NQ_TString& name);
    // [ink book, ink name as files name it] of a name users see. Throws NQ_EException when
    // the call fails or the answer is not an array of two texts.
    NQ_TArray TIDB_PSNameToZRNameOfInk(const NQ_TString& name, const NQ_TString& second);
};
