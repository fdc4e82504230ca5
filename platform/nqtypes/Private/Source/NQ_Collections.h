// Packing and text form shared by the collection classes (private): the keyed
// ones (NQ_TDict, NQ_TTree) and the sequences (NQ_TList, NQ_TArray) each write
// the same body and differ only in their class and text prefix.
#pragma once

#include <nqtypes/NQ_TAny.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class NQ_IPacking;
class NQ_IUnpacking;

namespace nq_collections {
using Entries = std::map<std::string, NQ_TAny>;
using Items = std::vector<NQ_TAny>;

// Count, then key text and value for each entry in key order.
void PackEntries(NQ_IPacking& packer, const Entries& entries);
// `checkKey`, when given, throws on a key the class does not allow.
Entries UnpackEntries(NQ_IUnpacking& unpacker, void (*checkKey)(const std::string& key) = nullptr);
// prefix:{"k"=value, ...}
void PrintEntries(std::ostream& out, const char* prefix, const Entries& entries);

// Count, then each value in order.
void PackItems(NQ_IPacking& packer, const Items& items);
Items UnpackItems(NQ_IUnpacking& unpacker);
// prefix:[value, ...]
void PrintItems(std::ostream& out, const char* prefix, const Items& items);
}  // namespace nq_collections
