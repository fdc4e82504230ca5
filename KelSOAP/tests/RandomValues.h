// Random nested structs and arrays of every kind, for tests that write and read values.
#pragma once

#include <KelSOAP/SOAPArray.h>
#include <KelSOAP/SOAPStruct.h>

#include <random>
#include <string>
#include <vector>

namespace KelSOAPTest {

// Every value is drawn from one mt19937 seeded by the caller, so a given seed replays the same
// values and a failing test can be repeated.
class RandomValues {
public:
    // Texts for string values; struct members are named "m0", "m1", ... in order, one kind per
    // name (what reading back can compare), unless sharedNames lets kinds share a few names
    // and sometimes picks one of the odd names.
    RandomValues(unsigned seed, std::vector<std::string> texts, bool sharedNames = false,
                 std::vector<std::string> oddNames = {})
        : random_(seed),
          texts_(std::move(texts)),
          sharedNames_(sharedNames),
          oddNames_(std::move(oddNames)) {}

    KelSOAP::SOAPArray makeArray(int depth) {
        KelSOAP::SOAPArray array;
        // Each array gets zero to five items. At depth 0 only the three scalar kinds are drawn, so
        // depth bounds the nesting.
        const int count = pick(6);
        for (int i = 0; i < count; ++i) {
            switch (pick(depth > 0 ? 5 : 3)) {
                case 0:
                    array.insertString(text());
                    break;
                case 1:
                    array.insertInt(static_cast<int>(random_()));
                    break;
                case 2:
                    array.insertUni16String(u"\u00FC \U0001F600");
                    break;
                case 3:
                    array.insertStruct(makeStruct(depth - 1));
                    break;
                default:
                    array.insertArray(makeArray(depth - 1));
                    break;
            }
        }
        return array;
    }

    KelSOAP::SOAPStruct makeStruct(int depth) {
        KelSOAP::SOAPStruct s;
        // Each struct gets zero to nine members; kinds 6 and 7 (struct and array) are drawn only
        // while depth is above 0.
        const int count = pick(10);
        for (int i = 0; i < count; ++i) {
            // Without sharedNames the names m0, m1, ... are distinct, so each lands in one kind.
            // With it, a repeated name either replaces a member of the same kind or adds the name
            // to another kind.
            const std::string name = memberName(i);
            switch (pick(depth > 0 ? 8 : 6)) {
                case 0:
                    s.setString(name, text());
                    break;
                case 1:
                    s.setInt(name, static_cast<int>(random_()));
                    break;
                case 2:
                    s.setBoolean(name, pick(2) == 1);
                    break;
                case 3:
                    // Dividing gives values with a fractional part rather than only whole numbers.
                    s.setFloat(name, static_cast<float>(random_()) / 7.0f);
                    break;
                case 4:
                    s.setDouble(name, static_cast<double>(random_()) / 1e6);
                    break;
                case 5: {
                    // Zero to 39 random bytes, so empty base64 values occur too.
                    std::vector<unsigned char> bytes(static_cast<std::size_t>(pick(40)));
                    for (auto& b : bytes) b = static_cast<unsigned char>(random_());
                    s.setBase64(name, KelSOAP::SOAPBase64(bytes));
                    break;
                }
                case 6:
                    s.setStruct(name, makeStruct(depth - 1));
                    break;
                default:
                    s.setArray(name, makeArray(depth - 1));
                    break;
            }
        }
        return s;
    }

private:
    // Reduces the generator's output modulo n, giving 0 to n-1; n must be positive.
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    // texts_ must not be empty, since its size is the modulus.
    const std::string& text() {
        return texts_[static_cast<std::size_t>(pick(static_cast<int>(texts_.size())))];
    }

    std::string memberName(int i) {
        if (!sharedNames_) return "m" + std::to_string(i);
        // One draw in five takes an odd name, when any were given; the rest share m0 to m5.
        if (!oddNames_.empty() && pick(5) == 0) {
            return oddNames_[static_cast<std::size_t>(pick(static_cast<int>(oddNames_.size())))];
        }
        return "m" + std::to_string(pick(6));
    }

    std::mt19937 random_;
    std::vector<std::string> texts_;
    bool sharedNames_;
    std::vector<std::string> oddNames_;
};

}  // namespace KelSOAPTest
