/*
 * Tests PasswordHash: Make yields a crypt-style "$6$" string that IsHash recognises and that
 * Verify accepts only for the exact password. Verify also accepts an externally made hash, and
 * neither function treats plain text as a hash.
 */
#include <wfsim/PasswordHash.h>

#include <gtest/gtest.h>

using WorkflowSim::PasswordHash;

TEST(PasswordHash, VerifiesOnlyTheRightPassword) {
    const std::string hash = PasswordHash::Make("anna-demo");
    EXPECT_TRUE(PasswordHash::IsHash(hash));
    EXPECT_EQ(hash.rfind("$6$", 0), 0u);
    EXPECT_TRUE(PasswordHash::Verify("anna-demo", hash));
    // Each candidate is one small edit away from the right password: empty, truncated, trailing
    // space, changed case or trailing newline.
    const char* wrong[] = {"", "anna-dem", "anna-demo ", "ANNA-DEMO", "anna-demo\n"};
    for (const char* w : wrong) EXPECT_FALSE(PasswordHash::Verify(w, hash)) << w;
    // An 11-character string with an embedded NUL before 'x', so the comparison has to use the
    // full length.
    EXPECT_FALSE(PasswordHash::Verify(std::string("anna-demo\0x", 11), hash));
}

TEST(PasswordHash, KnownHashFromOpenssl) {
    // openssl passwd -6 -salt f90629ef40fab7a8 anna-demo
    const std::string hash =
        "$6$f90629ef40fab7a8$4nBsD80U.36TOuE4N5rdaoFWMbGgoy5vluDW2H.0gC7c24qQX6."
        "v1MYt4oFiEchRQAvatGPxUWgKAlWFVQ6j4/";
    EXPECT_TRUE(PasswordHash::Verify("anna-demo", hash));
    EXPECT_FALSE(PasswordHash::Verify("olaf-demo", hash));
}

TEST(PasswordHash, ClearTextIsNoHash) {
    const char* notHashes[] = {"", "secret", "anna-demo", "$", "$6", "$zz$abc", "*"};
    for (const char* text : notHashes) {
        EXPECT_FALSE(PasswordHash::IsHash(text)) << text;
        // Plain text stored in place of a hash never verifies, not even with itself as the
        // password.
        EXPECT_FALSE(PasswordHash::Verify(text, text)) << text;
    }
}
