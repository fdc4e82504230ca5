/*
 * Runs 100 pseudo-random byte sequences through the model driver, each seeded by its own index so
 * the reported seed and step reproduce a failure. A sequence stops at its first broken invariant.
 * After each driver is destroyed, the test checks that no model job or queue is left alive.
 */
#include "DatabaseModelDriver.h"

#include <KelSys/DebugLog.h>

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr int kSequences = 100;
constexpr std::size_t kStepsPerSequence = 200;

TEST(DatabaseModel, RandomSequencesKeepEveryCollectionEqualToItsFilter) {
    for (int seed = 0; seed < kSequences; ++seed) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        std::vector<std::uint8_t> bytes(kStepsPerSequence * 4);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        VessaModel::ByteSource source(bytes.data(), bytes.size());
        {
            VessaModel::DatabaseModelDriver driver;
            // Steps use a varying number of bytes. When the buffer runs out, Empty ends the
            // sequence before the step limit.
            for (std::size_t step = 0; step < kStepsPerSequence && !source.Empty(); ++step) {
                const std::string problem = driver.Step(source);
                ASSERT_EQ(problem, "") << "seed " << seed << " step " << step;
            }
        }
        ASSERT_EQ(VessaModel::gAliveJobs, 0) << "seed " << seed;
        ASSERT_EQ(VessaModel::gAliveQueues, 0) << "seed " << seed;
    }
}

}  // namespace
