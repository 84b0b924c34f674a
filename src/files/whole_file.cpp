#include "files/whole_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace ds {
namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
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

// The new file, written and on disk, under its temporary name.
Result<void> writeNew(const Fd& file, const std::string& path, std::string_view content) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && ::fchmod(file.get(), old.st_mode & 07777) != 0) {
    return SysError{"fchmod", errno};
  }
  if (auto written = writeAll(file, content); !written.ok()) {
    return written;
  }
  if (::fsync(file.get()) != 0) {
    return SysError{"fsync", errno};
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::optional<std::string>{};
    }
    return SysError{"open", errno};
  }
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
      break;
    }
    content.append(block.data(), static_cast<std::size_t>(got));
  }
  return std::optional<std::string>{std::move(content)};
}

Result<void> replaceWholeFile(const std::string& path, std::string_view content) {
  // Hidden, and without the file's own ending, so that a reader of the folder (node_exporter takes
  // *.prom) never takes it for the real one. The process number keeps two writers apart.
  const std::size_t slash = path.rfind('/');
  const std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." +
                                std::to_string(::getpid()) + ".new";
  {
    const Fd file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0) {
      return SysError{"open", errno};
    }
    if (auto written = writeNew(file, path, content); !written.ok()) {
      ::unlink(temporary.c_str());
      return written;
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return SysError{"rename", error};
  }
  const Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    return SysError{"open", errno};
  }
  if (::fsync(folder.get()) != 0) {
    return SysError{"fsync", errno};
  }
  return {};
}

Result<Fd> lockExclusive(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.get() < 0) {
    return SysError{"open", errno};
  }
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return SysError{"flock", errno};
    }
  }
  return file;
}

}  // namespace ds
