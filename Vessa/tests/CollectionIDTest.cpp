// Collection IDs come from a process-wide counter, so this runs in a process of its own.
#include <Vessa/Database.h>
#include <Vessa/JobCollection.h>

#include <gtest/gtest.h>

namespace {

TEST(JobCollectionID, FirstTwoCollectionsOfTheProcessAreOneAndTwo) {
    Vessa::Database db(1);
    auto first = std::make_shared<Vessa::JobCollection>(db, Vessa::uni16string());
    auto second = std::make_shared<Vessa::JobCollection>(db, std::vector<Vessa::uni16string>());
    EXPECT_EQ(first->GetJobCollectionID(), "1");
    EXPECT_EQ(second->GetJobCollectionID(), "2");
}

}  // namespace
