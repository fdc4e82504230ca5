#include <KelSys/TextFunctions.h>

#include <gtest/gtest.h>

TEST(TextFunctions, Placeholder) { EXPECT_EQ(KelSys::ToUTF8(u"x"), "x"); }
