/*
 * Checks and makes crypt(3)-style password hashes with libxcrypt's reentrant calls. Make produces
 * a "$6$" hash with a fresh salt. Verify rehashes a password, using the stored hash as the
 * setting, and compares the two strings.
 */
#include <wfsim/PasswordHash.h>

#include <crypt.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace WorkflowSim {

bool PasswordHash::IsHash(const std::string& text) {
    if (text.empty() || text[0] != '$') return false;
    return crypt_checksalt(text.c_str()) == CRYPT_SALT_OK;
}

bool PasswordHash::Verify(const std::string& password, const std::string& hash) {
    // An embedded NUL would cut the password short at c_str(), so such passwords never verify.
    if (!IsHash(hash) || password.find('\0') != std::string::npos) return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // libxcrypt signals failure with a result starting with '*'.
    if (result == nullptr || result[0] == '*') return false;
    const size_t length = std::strlen(result);
    if (length != hash.size()) return false;
    unsigned char diff = 0;
    // Every byte is compared with no early exit, so the loop's time does not depend on where the
    // first difference lies.
    for (size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(result[i] ^ hash[i]);
    return diff == 0;
}

std::string PasswordHash::Make(const std::string& password) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A count of 0 and no supplied random bytes let the library choose its default rounds and
    // gather the salt itself.
    if (crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting) == nullptr)
        throw std::runtime_error("cannot make a password salt");
    const char* result = crypt_r(password.c_str(), setting, data.get());
    if (result == nullptr || result[0] == '*') throw std::runtime_error("cannot hash a password");
    return result;
}

}  // namespace WorkflowSim
