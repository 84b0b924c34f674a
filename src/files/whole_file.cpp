#include "files/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <limits>

namespace ds {
namespace {

// What a block of content may grow to before it is written out.
constexpr std::size_t blockBytes = std::size_t{64} * 1024;
// Room for any process number in a temporary name.
constexpr std::size_t pidDigits = 10;
constexpr std::size_t randomDigits = 16;
constexpr std::string_view temporaryEnd = ".new";
// Names already taken are tried again with other random digits, this many times.
constexpr int temporaryTries = 64;

struct Place {
  std::string folder;
  std::string name;
};

Place placeOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Hidden, and without the file's own ending, so that a reader of the folder (node_exporter takes
// *.prom) never takes it for the real one: ".NAME.PID.RANDOM.new".
// None where the host gives no random bytes.
std::optional<std::string> temporaryName(const std::string& name) {
  std::array<unsigned char, randomDigits / 2> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return std::nullopt;
  }
  constexpr std::string_view hex = "0123456789abcdef";
  std::string text = "." + name + "." + std::to_string(::getpid()) + ".";
  for (const unsigned char byte : random) {
    text += hex[byte >> 4U];
    text += hex[byte & 0xFU];
  }
  text += temporaryEnd;
  return text;
}

// The process number of a temporary name of `name` (".NAME.PID.RANDOM.new", or ".NAME.PID.new"
// from earlier versions); none where `entry` is not one.
std::optional<pid_t> temporaryOf(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() + 2 + temporaryEnd.size() || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.' ||
      !entry.ends_with(temporaryEnd)) {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(2 + name.size());
  rest.remove_suffix(temporaryEnd.size());
  const std::size_t dot = rest.find('.');
  const std::string_view pid = rest.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view random = rest.substr(dot + 1);
    if (random.size() != randomDigits ||
        random.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (pid.empty() || pid.size() > pidDigits ||
      pid.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  std::from_chars(pid.data(), pid.data() + pid.size(), number);
  if (number <= 0 || number > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(number);
}

Result<void> writeAll(const Fd& file, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return SysError{"write", errno};
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The new file's owner, group and permissions from the old one. A process that may not give a
// file away (an ordinary user, where the old file is another's) keeps its own.
Result<void> takeOwnership(const Fd& file, const std::optional<struct stat>& old) {
  if (!old) {
    return {};
  }
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) {
    return SysError{"fstat", errno};
  }
  if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
      ::fchown(file.get(), old->st_uid, old->st_gid) != 0 && errno != EPERM) {
    return SysError{"fchown", errno};
  }
  if (::fchmod(file.get(), old->st_mode & 07777) != 0) {
    return SysError{"fchmod", errno};
  }
  return {};
}

// The new file, written and on disk, under its temporary name.
Result<void> writeNew(const Fd& file, const std::optional<struct stat>& old,
                      const ContentParts& parts) {
  if (auto owned = takeOwnership(file, old); !owned.ok()) {
    return owned;
  }
  std::string block;
  block.reserve(blockBytes);
  for (bool more = true; more;) {
    block.clear();
    while (more && block.size() < blockBytes) {
      more = parts(block);
    }
    if (auto written = writeAll(file, block); !written.ok()) {
      return written;
    }
  }
  if (::fsync(file.get()) != 0) {
    return SysError{"fsync", errno};
  }
  return {};
}

Result<Fd> openFolder(const std::string& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return SysError{"open", errno};
  }
  return fd;
}

}  // namespace

Result<OpenedFile> openForReading(const std::string& path) {
  OpenedFile opened;
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return opened;
    }
    return SysError{"open", errno};
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return SysError{"fstat", errno};
  }
  if (!S_ISREG(status.st_mode)) {
    opened.kind = OpenedFile::Kind::other;
    return opened;
  }
  opened.kind = OpenedFile::Kind::regular;
  opened.fd = std::move(file);
  return opened;
}

Result<std::string> readAll(const Fd& file) {
  std::string content;
  std::array<char, 65536> block{};
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return SysError{"read", errno};
    }
    if (got == 0) {
      return content;
    }
    content.append(block.data(), static_cast<std::size_t>(got));
  }
}

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::optional<std::string>{};
    }
    return SysError{"open", errno};
  }
  auto content = readAll(file);
  if (!content.ok()) {
    return content.error();
  }
  return std::optional<std::string>{std::move(content.value())};
}

Result<void> replaceWholeFile(const std::string& path, const ContentParts& parts) {
  const Place place = placeOf(path);
  auto folder = openFolder(place.folder);
  if (!folder.ok()) {
    return folder.error();
  }
  const int dir = folder.value().get();
  std::optional<struct stat> old;
  if (struct stat status{}; ::fstatat(dir, place.name.c_str(), &status, 0) == 0) {
    old = status;
  }
  std::string temporary;
  Fd file;
  for (int tries = 0; file.get() < 0; ++tries) {
    auto name = temporaryName(place.name);
    if (!name) {
      return SysError{"getrandom", errno};
    }
    temporary = std::move(*name);
    file = Fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0666));
    if (file.get() < 0 && (errno != EEXIST || tries + 1 == temporaryTries)) {
      return SysError{"open", errno};
    }
  }
  if (auto written = writeNew(file, old, parts); !written.ok()) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return written;
  }
  file = Fd();
  if (::renameat(dir, temporary.c_str(), dir, place.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, temporary.c_str(), 0);
    return SysError{"rename", error};
  }
  if (::fsync(dir) != 0) {
    return SysError{"fsync", errno};
  }
  return {};
}

Result<void> replaceWholeFile(const std::string& path, std::string_view content) {
  return replaceWholeFile(path, [content](std::string& block) {
    block += content;
    return false;
  });
}

std::string replaceableProblem(const std::string& path) {
  const Place place = placeOf(path);
  auto folder = openFolder(place.folder);
  if (!folder.ok()) {
    // Said as the open or the write fails, with the host's own words.
    return {};
  }
  const long nameMax = ::fpathconf(folder.value().get(), _PC_NAME_MAX);
  const std::size_t overhead = 1 + 1 + pidDigits + 1 + randomDigits + temporaryEnd.size();
  if (nameMax > 0 && place.name.size() + overhead > static_cast<std::size_t>(nameMax)) {
    return "name too long for its temporary file (at most " +
           std::to_string(static_cast<std::size_t>(nameMax) - overhead) + " bytes here)";
  }
  return {};
}

std::size_t removeStaleTemporaries(const std::string& path, bool all) {
  const Place place = placeOf(path);
  auto folder = openFolder(place.folder);
  if (!folder.ok()) {
    return 0;
  }
  const int dir = folder.value().get();
  std::optional<uid_t> owner;
  if (struct stat status{}; ::fstatat(dir, place.name.c_str(), &status, 0) == 0) {
    owner = status.st_uid;
  }
  // The listing reads its own descriptor, which closedir() closes.
  DIR* listing = ::fdopendir(::dup(dir));
  if (listing == nullptr) {
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const auto pid = temporaryOf(entry->d_name, place.name);
    if (!pid || *pid == ::getpid() || (!all && !(::kill(*pid, 0) != 0 && errno == ESRCH))) {
      continue;
    }
    struct stat status {};
    if (::fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || (status.st_uid != ::geteuid() && status.st_uid != owner)) {
      continue;
    }
    removed += ::unlinkat(dir, entry->d_name, 0) == 0 ? 1 : 0;
  }
  ::closedir(listing);
  return removed;
}

Result<Fd> lockExclusive(const std::string& path, const std::string& owner) {
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.get() < 0) {
    return SysError{"open", errno};
  }
  // A lock file that a root run made must stay takeable by the user whose file it guards.
  struct stat mine {};
  struct stat theirs {};
  if (!owner.empty() && ::fstat(file.get(), &mine) == 0 && ::stat(owner.c_str(), &theirs) == 0 &&
      (mine.st_uid != theirs.st_uid || mine.st_gid != theirs.st_gid)) {
    // Where it may not be given away, it stays the process's own: no worse than before.
    [[maybe_unused]] const int given = ::fchown(file.get(), theirs.st_uid, theirs.st_gid);
  }
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return SysError{"flock", errno};
    }
  }
  return file;
}

}  // namespace ds
