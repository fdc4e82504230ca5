#include "NQ_Collections.h"

#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>

#include <KelSys/TextFunctions.h>

#include <ostream>

namespace nq_collections {
namespace {
// A pair is at least a text tag with its length and a value tag.
constexpr uint32_t kMinEntryBytes = 6;
// An item is at least its value tag.
constexpr uint32_t kMinItemBytes = 1;
}  // namespace

void PackEntries(NQ_IPacking& packer, const Entries& entries) {
    packer.PackCount(static_cast<uint32_t>(entries.size()));
    for (const auto& [k, v] : entries) {
        packer.PackText(k);
        packer.PackValue(v);
    }
}

Entries UnpackEntries(NQ_IUnpacking& unpacker, void (*checkKey)(const std::string& key)) {
    Entries m;
    const uint32_t n = unpacker.UnpackCount(kMinEntryBytes);
    for (uint32_t i = 0; i < n; ++i) {
        std::string k = unpacker.UnpackText();
        if (checkKey != nullptr) checkKey(k);
        // Packed in key order, so each entry goes at the end without a search; a repeated
        // key still takes the later value.
        const auto at = m.emplace_hint(m.end(), std::move(k), NQ_TAny());
        unpacker.UnpackValue(at->second);
    }
    return m;
}

void PrintEntries(std::ostream& out, const char* prefix, const Entries& entries) {
    out << prefix << ":{";
    bool first = true;
    for (const auto& [k, v] : entries) {
        if (!first) out << ", ";
        first = false;
        out << KelSys::QuoteText(k) << '=';
        v.PrintOn(out);
    }
    out << '}';
}

void PackItems(NQ_IPacking& packer, const Items& items) {
    packer.PackCount(static_cast<uint32_t>(items.size()));
    for (const auto& v : items) packer.PackValue(v);
}

Items UnpackItems(NQ_IUnpacking& unpacker) {
    const uint32_t n = unpacker.UnpackCount(kMinItemBytes);
    Items items;
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) items.push_back(unpacker.UnpackValue());
    return items;
}

void PrintItems(std::ostream& out, const char* prefix, const Items& items) {
    out << prefix << ":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out << ", ";
        items[i].PrintOn(out);
    }
    out << ']';
}
}  // namespace nq_collections
