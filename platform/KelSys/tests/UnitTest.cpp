/*
 * Tests Metric, a value with a Unit: conversion, which succeeds only between compatible units and
 * leaves the Metric unchanged when it fails; units composed from base powers and a scale; parsing
 * of quantity text with a default unit; and round trips of unit names. It also covers the
 * QuantityManager singleton's per-quantity display units and decimals, and formatting with 17
 * significant digits. Conversion factors follow from the cases: 25.4 mm per inch, 72 points and
 * 1000 mils per inch, and binary multiples for byte units.
 */
#include <KelSys/Metric.h>
#include <KelSys/NumberText.h>
#include <KelSys/QuantityManager.h>
#include <KelSys/Unit.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace KelSys;

TEST(Unit, ConversionsBetweenCompatibleUnits) {
    struct Case {
        double value;
        Unit from;
        Unit to;
        double expected;
    } cases[] = {
        {25.4, GetMillimeterUnit(), GetInchUnit(), 1.0},
        {1.0, GetInchUnit(), GetPointUnit(), 72.0},
        {1.0, GetInchUnit(), GetMilUnit(), 1000.0},
        {2.5, GetCentimeterUnit(), GetMillimeterUnit(), 25.0},
        {254.0, GetPixelsPerInchUnit(), GetPixelsPerMillimeterUnit(), 10.0},
        {10.0, GetPixelsPerMillimeterUnit(), GetPixelsPerCentimeterUnit(), 100.0},
        {150.0, GetLinesPerInchUnit(), GetLinesPerMillimeterUnit(), 150.0 / 25.4},
        {180.0, GetDegreeUnit(), GetRadianUnit(), M_PI},
        {2.0, GetMegabyteUnit(), GetKilobyteUnit(), 2048.0},
        {1.0, GetTerabyteUnit(), GetByteUnit(), 1099511627776.0},
        {50.0, GetPercentageUnit(), Unit(), 0.5},
    };
    for (const auto& c : cases) {
        Metric metric(c.value, c.from);
        ASSERT_TRUE(metric.Convert(c.to)) << c.from.GetName() << " -> " << c.to.GetName();
        // The tolerance is relative to the expected value, because expected values range from 0.5
        // to about 1.1e12.
        EXPECT_NEAR(metric.GetValue(), c.expected, 1e-9 * std::fabs(c.expected))
            << c.from.GetName() << " -> " << c.to.GetName();
        EXPECT_EQ(metric.GetUnit(), c.to);
    }
}

TEST(Unit, IncompatibleUnitsDoNotConvert) {
    Metric length(12.0, GetMillimeterUnit());
    EXPECT_FALSE(length.Convert(GetDegreeUnit()));
    EXPECT_EQ(length.GetValue(), 12.0);
    EXPECT_EQ(length.GetUnit(), GetMillimeterUnit());
    // Resolution and screen ruling are different quantities.
    EXPECT_FALSE(GetPixelsPerInchUnit().IsCompatibleWith(GetLinesPerInchUnit()));
    // A kilobyte is not compatible with the plain Unit(), so the free Convert returns a copy with
    // the original value and unit.
    Metric bytes(3.0, GetKilobyteUnit());
    Metric copy = Convert(bytes, Unit());
    EXPECT_EQ(copy.GetValue(), 3.0);
    EXPECT_EQ(copy.GetUnit(), GetKilobyteUnit());
}

TEST(Unit, ComposedUnits) {
    // Lines per centimetre from the lines base unit and the centimetre.
    Unit lines;
    lines.SetPower(Unit::kLines, 1);
    // Dividing by the centimetre lowers the length power. 60 lines per centimetre is 60 / 10 = 6
    // per millimetre.
    Unit perCentimetre = lines / GetCentimeterUnit();
    Metric ruling(60.0, perCentimetre);
    ASSERT_TRUE(ruling.Convert(GetLinesPerMillimeterUnit()));
    EXPECT_NEAR(ruling.GetValue(), 6.0, 1e-12);
    // A ten-thousandth of a millimetre.
    Unit tiny;
    tiny.SetPower(Unit::kLength, 1);
    // The scale is relative to the millimetre's own scale, so 12345 units are 12345 / 10000 =
    // 1.2345 mm.
    tiny.SetScale(GetMillimeterUnit().GetScale() / 10000.0);
    Metric length(12345.0, tiny);
    ASSERT_TRUE(length.Convert(GetMillimeterUnit()));
    EXPECT_NEAR(length.GetValue(), 1.2345, 1e-12);
    // Parts per ten thousand.
    Unit perTenThousand;
    // This is a dimensionless unit with scale 0.0001: 250 of them is 0.025, which is 2.5 percent.
    perTenThousand.SetScale(0.0001);
    Metric share(250.0, perTenThousand);
    ASSERT_TRUE(share.Convert(GetPercentageUnit()));
    EXPECT_NEAR(share.GetValue(), 2.5, 1e-12);
    // Multiplying units adds their powers, and lines add no length, so the length power stays 1.
    // An unknown index reads as power 0.
    EXPECT_EQ((GetMillimeterUnit() * lines).GetPower(Unit::kLength), 1);
    EXPECT_EQ(Unit().GetPower(99), 0);
}

// Parse writes to the Metric only on success; the preset 7 inches shows a failed parse changed
// nothing. A bare number takes the default unit, and unit names match without regard to case.
// Rejected: a decimal comma, hex, nan, inf, overflow such as 1e999, a missing number, an unknown
// unit, a unit of another quantity (dpi for a length) and a repeated unit.
TEST(Unit, ParseQuantities) {
    struct Case {
        const char* text;
        bool ok;
        double inMillimetres;
    } cases[] = {
        {"12.5", true, 12.5},  {" 1 in ", true, 25.4},   {"2cm", true, 20.0},
        {"72 pt", true, 25.4}, {"1000 MIL", true, 25.4}, {"-2.9", true, -2.9},
        {"1e1", true, 10.0},   {"3\"", true, 76.2},      {"12,5", false, 0},
        {"", false, 0},        {"mm", false, 0},         {"12 parsecs", false, 0},
        {"12 dpi", false, 0},  {"nan", false, 0},        {"inf", false, 0},
        {"1e999", false, 0},   {"0x10", false, 0},       {"12 mm mm", false, 0},
    };
    for (const auto& c : cases) {
        Metric metric(7.0, GetInchUnit());
        bool ok = Parse(std::string_view(c.text), metric, GetMillimeterUnit());
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            ASSERT_TRUE(metric.Convert(GetMillimeterUnit()));
            EXPECT_NEAR(metric.GetValue(), c.inMillimetres, 1e-9) << c.text;
        } else {
            EXPECT_EQ(metric.GetValue(), 7.0) << c.text;
            EXPECT_EQ(metric.GetUnit(), GetInchUnit()) << c.text;
        }
    }
    Metric angle;
    // The uni16string overload accepts the degree sign as a unit, and 90 degrees is pi / 2
    // radians.
    EXPECT_TRUE(Parse(uni16string(u"90\u00B0"), angle, GetRadianUnit()));
    ASSERT_TRUE(angle.Convert(GetRadianUnit()));
    EXPECT_NEAR(angle.GetValue(), M_PI / 2, 1e-12);
    Metric percent;
    EXPECT_TRUE(Parse(std::string_view("45 %"), percent, GetPercentageUnit()));
    EXPECT_EQ(percent.GetValue(), 45.0);
}

TEST(Unit, NamesRoundTrip) {
    for (const Unit& unit :
         {GetMillimeterUnit(), GetInchUnit(), GetPixelsPerMillimeterUnit(), GetLinesPerInchUnit(),
          GetDegreeUnit(), GetPercentageUnit(), GetGigabyteUnit()}) {
        Unit read;
        ASSERT_TRUE(Unit::FromName(unit.GetName(), read)) << unit.GetName();
        EXPECT_EQ(read, unit);
    }
    EXPECT_EQ(Unit().GetName(), "");
}

// Instance returns the same object on every call, so the units set here stay set for later tests
// in the same process. LENGTH ends as inches with 3 decimals. An unregistered quantity gives
// Unit() and -1 decimals.
TEST(QuantityManager, RegisteredDisplayUnits) {
    QuantityManager& manager = QuantityManager::Instance();
    EXPECT_EQ(manager.GetUnit("UNKNOWN-QUANTITY"), Unit());
    EXPECT_EQ(manager.GetDecimals("UNKNOWN-QUANTITY"), -1);
    manager.SetUnit("LENGTH", GetMillimeterUnit(), 6);
    manager.SetUnit("RULING", GetLinesPerMillimeterUnit(), 6);
    EXPECT_EQ(manager.GetUnit("LENGTH"), GetMillimeterUnit());
    EXPECT_EQ(manager.GetDecimals("LENGTH"), 6);
    manager.SetUnit("LENGTH", GetInchUnit(), 3);
    EXPECT_EQ(manager.GetUnit("LENGTH"), GetInchUnit());
    EXPECT_EQ(&QuantityManager::Instance(), &manager);
}

// Converting to the same unit keeps the stored double exactly, and 17 significant digits show its
// binary value, not 0.1.
TEST(Unit, DisplayTextKeepsSeventeenDigits) {
    Metric stored(0.1, GetMillimeterUnit());
    Metric shown = Convert(stored, GetMillimeterUnit());
    EXPECT_EQ(NumberText::FormatDouble(shown.GetValue(), 17), "0.10000000000000001");
}
