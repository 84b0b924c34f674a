#include "cli/target_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ds {
namespace {

using namespace std::chrono_literals;

// A folder of the test's own, removed with everything in it.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "targets.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { std::filesystem::remove_all(path_); }
  [[nodiscard]] std::string file(const std::string& name, const std::string& text) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  [[nodiscard]] std::string path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Options withTargets(std::vector<std::string> targets) {
  Options options;
  options.targets = std::move(targets);
  return options;
}

// Every way of writing an IPv4 address other than the dotted four is refused the same way, and
// none of them is handed to the host's resolver, which would take it as an address.
TEST(TargetInput, NumbersInOtherFormsAreRefusedNotResolved) {
  for (const char* text :
       {"10.1", "2130706433", "198.051.100.7", "0x7f000001", "0x7f.1", "0xc6.0x33.0x64.0x0a"}) {
    Options options = withTargets({"203.0.113.20", text});
    const LoadedTargets result = loadTargets(options);
    EXPECT_TRUE(result.fatal) << text;
    EXPECT_EQ(result.messages,
              std::vector<std::string>{"target '" + std::string(text) + "': not an IPv4 address"});
  }
}

// The limit is on addresses, each counted once, however often it is listed; a list that repeats
// itself takes the memory of one that does not.
TEST(TargetInput, AddressesListedAgainCountOnce) {
  Folder folder;
  std::string repeated;
  for (int i = 0; i <= 1'048'576; ++i) {
    repeated += i % 2 == 0 ? "2001:db8::/112\n" : "2001:db8::7\n";
  }
  Options options;
  options.targetFile = folder.file("repeated", repeated);
  options.targets = {"2001:db8::/112", "2001:db8:1::/112"};
  const LoadedTargets result = loadTargets(options);
  EXPECT_FALSE(result.fatal) << testing::PrintToString(result.messages);
  EXPECT_EQ(options.route.targets.size(), 131072U);
  EXPECT_LT(options.route.targets.ranges().capacity(), 300'000U);

  // Sixteen networks of 65,536 are the most a run probes; a seventeenth is one too many.
  std::vector<std::string> networks;
  for (int i = 0; i < 17; ++i) {
    networks.push_back("2001:db8:" + std::to_string(i) + "::/112");
  }
  networks.push_back("2001:db8:0::/112");
  Options seventeen = withTargets(networks);
  EXPECT_EQ(
      loadTargets(seventeen).messages,
      std::vector<std::string>{"targets: 1114112 addresses, more than the 1048576 one run probes"});
  networks.resize(16);
  networks.insert(networks.end(), networks.begin(), networks.end());
  Options sixteen = withTargets(networks);
  EXPECT_FALSE(loadTargets(sixteen).fatal);
  EXPECT_EQ(sixteen.route.targets.size(), 1048576U);
}

// A long list over the limit is refused before it has all been read.
TEST(TargetInput, AListOverTheLimitIsRefusedAsItIsRead) {
  Folder folder;
  std::string many;
  for (int high = 0; high < 20; ++high) {
    for (int low = 0; low < 65536; ++low) {
      std::array<char, 40> line{};
      std::snprintf(line.data(), line.size(), "2001:db8:%x::%x\n", high, low);
      many += line.data();
    }
  }
  Options options;
  options.targetFile = folder.file("many", many);
  EXPECT_EQ(loadTargets(options).messages,
            std::vector<std::string>{"targets: more than the 1048576 addresses one run probes"});
}

// What the tool echoes of a file or a command line is escaped as answers are, and cut when long.
TEST(TargetInput, EchoedTextCanNotDriveTheTerminal) {
  Folder folder;
  const std::string hostile = "\x1B]0;owned\x07\x1B[2J\u202Eexe.txt";
  const std::string file = folder.file("list\x1B[2J", "203.0.113.20\n" + hostile + "\n");
  const std::string shownFile = "'" + folder.path("list") + R"(\x1B[2J')";
  const std::string shownHostile = R"('\x1B]0;owned\x07\x1B[2J\xE2\x80\xAEexe.txt')";
  const std::string longLine(100000, 'a');
  const struct {
    std::vector<std::string> targets;
    std::string file;
    std::string message;
  } cases[] = {
      {{hostile}, "", "target " + shownHostile + ": not an address, a network or a host name"},
      {{},
       file,
       "target " + shownHostile + " (" + shownFile +
           " line 2): not an address, a network or a host name"},
      {{longLine},
       "",
       "target '" + std::string(200, 'a') +
           "'... (100000 bytes): not an address, a network or a host name"},
      {{},
       folder.file("long", "#\n" + longLine.substr(0, 60000)),
       "target '" + std::string(200, 'a') + "'... (60000 bytes) ('" + folder.path("long") +
           "' line 2): not an address, a network or a host name"},
      {{},
       folder.file("longer", "#\n" + longLine),
       "option --target-file '" + folder.path("longer") + "': line 2 is longer than 65536 bytes"},
      {{"fe80::1%\x1B[2J"}, "", R"(target 'fe80::1%\x1B[2J': no interface named '\x1B[2J')"},
      {{},
       folder.path("none\x07"),
       "option --target-file '" + folder.path("none") + R"(\x07': No such file or directory)"},
      {{"1.2.3.4 5"}, "", "target '1.2.3.4 5': not an address, a network or a host name"},
  };
  for (const auto& c : cases) {
    Options options = withTargets(c.targets);
    if (!c.file.empty()) {
      options.targetFile = c.file;
    }
    const LoadedTargets result = loadTargets(options);
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.messages, std::vector<std::string>{c.message});
  }
}

// A file that never ends is refused, not held whole.
TEST(TargetInput, AFileWithoutLineBreaksIsRefused) {
  Options options;
  options.targetFile = "/dev/zero";
  EXPECT_EQ(loadTargets(options).messages,
            std::vector<std::string>{
                "option --target-file '/dev/zero': line 1 is longer than 65536 bytes"});
}

// A FIFO that nobody writes to holds a bounded run no longer than its time, which the wait used up.
TEST(TargetInput, AFifoWithoutAWriterEndsAtTheDeadline) {
  Folder folder;
  const std::string fifo = folder.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Options options;
  options.targetFile = fifo;
  options.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const LoadedTargets result = loadTargets(options);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.fatal);
  EXPECT_EQ(result.messages,
            std::vector<std::string>{"option --target-file '" + fifo +
                                     "': not read to its end within the run's time (-t)"});
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 20s) << "a generous bound: the fault it catches is waiting for ever";
  EXPECT_EQ(options.timeout, std::chrono::microseconds{0});
}

// Time spent reading is taken off the run's.
TEST(TargetInput, TheRunGetsWhatTimeIsLeft) {
  Options options = withTargets({"203.0.113.20"});
  options.timeout = 5s;
  EXPECT_FALSE(loadTargets(options).fatal);
  ASSERT_TRUE(options.timeout.has_value());
  EXPECT_LE(*options.timeout, 5s);
  EXPECT_GT(*options.timeout, 1s);
}

}  // namespace
}  // namespace ds
