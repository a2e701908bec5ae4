// The bundled data folder: the build tree's layout first, then an installation's, and nothing
// for a folder that holds no maps.
#include "brallo/content/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class DataFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("brallo-data-folder-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(DataFolder, NoneWithoutAMapsFolder) {
    fs::create_directories(root_ / "data");  // a data folder without maps does not count
    EXPECT_FALSE(brallo::bundledDataFolder(root_ / "bin").has_value());
}

TEST_F(DataFolder, FindsTheInstalledLayout) {
    fs::create_directories(root_ / "share/brallo/maps");
    EXPECT_EQ(brallo::bundledDataFolder(root_ / "bin"),
              (root_ / "share/brallo").lexically_normal());
}

TEST_F(DataFolder, PrefersTheBuildTreeOverAnInstallation) {
    fs::create_directories(root_ / "share/brallo/maps");
    fs::create_directories(root_ / "data/maps");
    EXPECT_EQ(brallo::bundledDataFolder(root_ / "bin"), (root_ / "data").lexically_normal());
}

TEST(DataFolderOfThisBuild, IsTheBuildsDataFolder) {
    // The tests run from build/bin, whose ../data holds the built maps.
    const auto found = brallo::bundledDataFolder();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(fs::exists(*found / "maps/map1.txt"));
}

}  // namespace
