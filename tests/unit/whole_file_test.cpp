#include "files/whole_file.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ds {
namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/whole-file-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  [[nodiscard]] std::size_t entries() const {
    std::size_t count = 0;
    DIR* dir = ::opendir(folder_.c_str());
    while (const dirent* entry = ::readdir(dir)) {
      count += entry->d_name[0] != '.' || entry->d_name[1] > '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count;
  }

  std::string folder_;
};

TEST_F(WholeFile, AReplacedFileHoldsTheNewTextKeepsItsModeAndLeavesNothingBeside) {
  const std::string path = folder_ + "/known.json";
  auto missing = readWholeFile(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  ASSERT_TRUE(replaceWholeFile(path, "first").ok());
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(replaceWholeFile(path, std::string(200000, 'x')).ok());
  auto read = readWholeFile(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), std::string(200000, 'x'));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  EXPECT_EQ(entries(), 1U);
}

TEST_F(WholeFile, AFileThatCannotBeReplacedStaysAsItWas) {
  const std::string path = folder_ + "/known.json";
  ASSERT_TRUE(replaceWholeFile(path, "kept").ok());
  // A folder in the way of the rename.
  ASSERT_EQ(::mkdir((folder_ + "/in-the-way").c_str(), 0755), 0);
  const auto failed = replaceWholeFile(folder_ + "/in-the-way", "lost");
  ASSERT_FALSE(failed.ok());
  EXPECT_STREQ(failed.error().call, "rename");
  EXPECT_EQ(readWholeFile(path).value(), "kept");
  EXPECT_EQ(entries(), 2U);
}

TEST_F(WholeFile, ALockIsHeldUntilItsDescriptorGoes) {
  const std::string path = folder_ + "/known.json.lock";
  {
    auto first = lockExclusive(path);
    ASSERT_TRUE(first.ok());
    const auto second = lockExclusive(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EWOULDBLOCK);
  }
  EXPECT_TRUE(lockExclusive(path).ok());
}

}  // namespace
}  // namespace ds
