/*
 * Checks reading and replacing whole files, clearing away temporary files left behind, and
 * locking, against a real folder made anew for each test. A replacement is written to a temporary
 * file beside the target and then renamed over it, so the tests look at what the folder holds
 * afterwards as well as at the text. The entry counts matter for that reason: one more than
 * expected means that a temporary file was left.
 */
#include "files/whole_file.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ds {
namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char name[] = "/tmp/whole-file-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw when something cannot be removed.
    std::filesystem::remove_all(folder_, ignored);
  }

  [[nodiscard]] std::size_t entries() const {
    std::size_t count = 0;
    DIR* dir = ::opendir(folder_.c_str());
    while (const dirent* entry = ::readdir(dir)) {
      // Leaves out "." and ".." but counts other hidden names such as ".known.json.1.new", which
      // is how a leftover temporary file shows. In "." the second character is the terminator and
      // in ".." it is a dot, neither of them above '.'.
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
  // A file that does not exist is no error: the read succeeds and holds no value.
  EXPECT_FALSE(missing.value().has_value());

  ASSERT_TRUE(replaceWholeFile(path, "first").ok());
  // The replacement is a new file, so this mode survives only if it is carried over from the old
  // one.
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
  // The text can be written to the temporary file, and only the last step fails, as a file cannot
  // be renamed over a folder.
  const auto failed = replaceWholeFile(folder_ + "/in-the-way", "lost");
  ASSERT_FALSE(failed.ok());
  EXPECT_STREQ(failed.error().call, "rename");
  EXPECT_EQ(readWholeFile(path).value(), "kept");
  // The file and the folder: the temporary file is gone after the failure too.
  EXPECT_EQ(entries(), 2U);
}

TEST_F(WholeFile, AFileIsWrittenInPartsAndNeverThroughANamePlantedBesideIt) {
  const std::string path = folder_ + "/known.json";
  const std::string victim = folder_ + "/victim";
  ASSERT_TRUE(replaceWholeFile(victim, "victim").ok());
  // The name a writer of this process number once took, as a hard link to another file.
  const std::string planted = folder_ + "/.known.json." + std::to_string(::getpid()) + ".new";
  // Both names lead to the same file, so writing through the planted one would change the victim's
  // text.
  ASSERT_EQ(::link(victim.c_str(), planted.c_str()), 0);
  int part = 0;
  ASSERT_TRUE(replaceWholeFile(path, [&](std::string& block) {
                block += std::string(40000, static_cast<char>('a' + part));
                // False marks the last part, and what was added in that call is still written: the
                // calls add a, b and c, and the third returns false.
                return ++part < 3;
              }).ok());
  EXPECT_EQ(readWholeFile(path).value(),
            std::string(40000, 'a') + std::string(40000, 'b') + std::string(40000, 'c'));
  EXPECT_EQ(readWholeFile(victim).value(), "victim");
  // The new file, the victim and the planted link, which is left where it was.
  EXPECT_EQ(entries(), 3U);
}

TEST_F(WholeFile, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file away";
  }
  const std::string path = folder_ + "/known.json";
  ASSERT_TRUE(replaceWholeFile(path, "first").ok());
  // An owner other than root, as a new file made by this process would belong to root.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(replaceWholeFile(path, "second").ok());
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534U);
  EXPECT_EQ(status.st_gid, 65534U);
}

TEST_F(WholeFile, StaleTemporaryFilesAreThoseOfDeadWritersOrAllUnderTheLock) {
  const std::string path = folder_ + "/m.prom";
  ASSERT_TRUE(replaceWholeFile(path, "metrics").ok());
  // A process number that no process has: above the host's largest.
  const std::string dead = "4194305";
  // The parent's number stands for another writer that is still running.
  const std::string live = std::to_string(::getppid());
  for (const std::string& name :
       {".m.prom." + dead + ".new", ".m.prom." + dead + ".0123456789abcdef.new",
        ".m.prom." + live + ".0123456789abcdef.new", ".m.prom." + dead + ".0123.new",
        ".n.prom." + dead + ".new", std::string(".m.prom.-1.new")}) {
    ASSERT_TRUE(replaceWholeFile(folder_ + "/" + name, "partial").ok());
  }
  // The two names with the dead number that end right after it or after 16 hex digits. Without the
  // lock, the live writer's file has to stay.
  EXPECT_EQ(removeStaleTemporaries(path, false), 2U);
  EXPECT_EQ(entries(), 5U);
  // Under the lock no other writer can be at work, so the live number no longer protects its file.
  // The names with a short suffix, another target or a negative number do not fit the pattern and
  // stay with m.prom, which makes four.
  EXPECT_EQ(removeStaleTemporaries(path, true), 1U);
  EXPECT_EQ(entries(), 4U);
}

TEST_F(WholeFile, ANameWithoutRoomForItsTemporaryNameIsFoundBeforeAnyWrite) {
  // Linux file systems commonly allow 255 bytes a name. The temporary name adds two dots, the
  // process number, a dot, 16 digits and ".new", so 222 bytes leave ten for the number.
  EXPECT_EQ(replaceableProblem(folder_ + "/" + std::string(222, 'k')), "");
  EXPECT_EQ(replaceableProblem(folder_ + "/" + std::string(223, 'k')),
            "name too long for its temporary file (at most 222 bytes here)");
  // A name of 250 bytes would itself fit; it is the temporary name that does not.
  EXPECT_FALSE(replaceWholeFile(folder_ + "/" + std::string(250, 'k'), "x").ok());
}

TEST_F(WholeFile, ALockIsHeldUntilItsDescriptorGoes) {
  const std::string path = folder_ + "/known.json.lock";
  {
    auto first = lockExclusive(path);
    ASSERT_TRUE(first.ok());
    // This fails even within one process, so the lock belongs to the open descriptor and not to
    // the process. It also returns at once instead of waiting.
    const auto second = lockExclusive(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EWOULDBLOCK);
  }
  EXPECT_TRUE(lockExclusive(path).ok());
}

}  // namespace
}  // namespace ds
