#pragma once

#include <wfsim/Site.h>

#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TTree.h>

#include <nlohmann/json.hpp>

#include <string>

namespace WorkflowSim {

// Middleware values from the typed JSON of site files: plain JSON where the class is
// plain, an object with one "$" key ("$int16", "$url", "$time", "$dict", ...) where JSON
// alone cannot say which middleware class a value has.
class SiteValue {
public:
    // How a plain JSON object (no "$" key) is read.
    enum class Objects { AsTree, AsDict };

    // Throws SiteError naming `where`.
    static NQ_TAny FromJson(const nlohmann::json& value, const Site& site, Objects objects,
                            const std::string& where);
    static NQ_TTree TreeFromJson(const nlohmann::json& object, const Site& site,
                                 const std::string& where);
};

}  // namespace WorkflowSim
