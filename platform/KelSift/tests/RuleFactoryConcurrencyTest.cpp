/*
 * Checks that registering prototypes and restoring filters can run at the same time on several
 * threads. Each worker tries to add the same TickRule kind, then restores a filter whose second
 * criterion needs that kind. Only the first registration may succeed, and the factory's mutex
 * keeps the lookups apart from the insertion.
 */
#include <KelSift/Filter.h>
#include <KelSys/PreferencesStream.h>
#include <KelSift/RuleFactoryManager.h>
#include <KelSift/StringRule.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class TickRule : public KelSift::Rule {
public:
    static constexpr std::uint32_t kType = KelSys::MakeFourCharCode("tick");
    TickRule() : Rule(kType) {}
    void Write(KelSys::PreferencesGroup&) const override {}
    bool Read(const KelSys::PreferencesGroup&) override { return true; }
    std::unique_ptr<Rule> Copy() const override { return std::make_unique<TickRule>(); }
};

// Workers register the same prototype on every call while others restore filters.
TEST(RuleFactoryConcurrencyTest, RepeatedRegistrationWhileRestoring) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    KelSift::RuleFactoryManager& factory = KelSift::RuleFactoryManager::Instance();
    const std::size_t before = factory.GetNumberOfPrototypes();
    KelSift::Filter source;
    source.AddCriterion(KelSift::Criterion(1, KelSift::StringRule(0, u"x")));
    // Saving needs only the rule object, not the factory, so the source can be written before
    // TickRule is registered.
    source.AddCriterion(KelSift::Criterion(2, TickRule()));
    KelSys::PreferencesGroup saved;
    source.Save(saved);
    std::atomic<int> added{0};
    std::atomic<int> restored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (factory.AddPrototype(std::make_unique<TickRule>())) ++added;
                KelSift::Filter filter;
                filter.Restore(saved);
                // A restore that runs before registration gives one criterion, so only restores
                // after registration are counted.
                if (filter.GetCriteria().size() == 2) ++restored;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(factory.GetNumberOfPrototypes(), before + 1);
    // The thread whose registration succeeded restores afterwards, so at least one restore sees
    // both criteria.
    EXPECT_GT(restored.load(), 0);
}

}  // namespace
