#pragma once

#include <string>

namespace WorkflowSim {

// Salted password hashes as crypt(3) writes them (SHA-512 "$6$..." and the other methods
// libcrypt knows). Site files hold only such hashes, never clear text.
class PasswordHash {
public:
    // True when the text is a hash setting that libcrypt accepts.
    static bool IsHash(const std::string& text);
    // Compares in constant time with respect to the hash text.
    static bool Verify(const std::string& password, const std::string& hash);
    // A new SHA-512 hash with a random salt (for tools and tests).
    static std::string Make(const std::string& password);
};

}  // namespace WorkflowSim
