/*
 * Keeps a string-keyed map of NQ_TAny values. Keys are stored as each NQ_TString's UTF-8 bytes, so
 * equal texts share one entry. Mutable lookups create entries, while const lookups and Find never
 * do. Packing, identity and printing go through the shared collection helpers.
 */
#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_IPacking.h>
#include <nqtypes/NQ_IUnpacking.h>
#include <nqtypes/NQ_TDict.h>

#include "NQ_Collections.h"

NQ_DEFINE_CLASS(NQ_TDict, "NQ_TDict", NQ_TObject)

NQ_TAny& NQ_TDict::operator[](const NQ_TString& key) {
    // Inserts an empty NQ_TAny when the key is absent, so reading through a non-const dict grows
    // it.
    return mMap[key.Utf8()];
}

NQ_TAny& NQ_TDict::operator[](const char* key) {
    return (*this)[NQ_TString(key)];
}

const NQ_TAny& NQ_TDict::operator[](const NQ_TString& key) const {
    auto it = mMap.find(key.Utf8());
    // A missing key yields the shared Illegal value instead of inserting, so callers can detect
    // absence without a second lookup.
    return it == mMap.end() ? NQ_TAny::Illegal : it->second;
}

const NQ_TAny& NQ_TDict::operator[](const char* key) const {
    return (*this)[NQ_TString(key)];
}

void NQ_TDict::Add(const NQ_TString& key, const NQ_TAny& value) {
    mMap[key.Utf8()] = value;
}

void NQ_TDict::Add(const NQ_TString& key, NQ_TAny&& value) {
    mMap[key.Utf8()] = std::move(value);
}

NQ_TAny* NQ_TDict::Find(const std::string& key) {
    auto it = mMap.find(key);
    return it == mMap.end() ? nullptr : &it->second;
}

const NQ_TAny* NQ_TDict::Find(const std::string& key) const {
    auto it = mMap.find(key);
    return it == mMap.end() ? nullptr : &it->second;
}

bool NQ_TDict::Contains(const NQ_TString& key) const {
    return mMap.count(key.Utf8()) != 0;
}

bool NQ_TDict::Remove(const NQ_TString& key) {
    return mMap.erase(key.Utf8()) != 0;
}

void NQ_TDict::NQ_Pack(NQ_IPacking& packer) const {
    nq_collections::PackEntries(packer, mMap);
}

void NQ_TDict::NQ_Unpack(NQ_IUnpacking& unpacker) {
    mMap = nq_collections::UnpackEntries(unpacker);
}

bool NQ_TDict::NQ_IsIdent(const NQ_IPackable& other) const {
    auto* o = dynamic_cast<const NQ_TDict*>(&other);
    return o != nullptr && mMap == o->mMap;
}

void NQ_TDict::PrintOn(std::ostream& out) const {
    nq_collections::PrintEntries(out, "dict", mMap);
}
