// Files read and written whole. A file is replaced as git and SQLite replace theirs: a new file in
// the same folder, flushed to disk, renamed over the old one, then the folder flushed, so that a
// crash or a power cut leaves the old file or the new one, never half of either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace ds {

// A file opened for reading, or why it can't be read as a file of the tool.
struct OpenedFile {
  enum class Kind {
    missing,
    regular,
    other,  // a FIFO, a device, a folder: not opened for reading, so never waited on
  };
  Kind kind = Kind::missing;
  Fd fd;  // for a regular file
};

// Opens `path` for reading without waiting on whatever it is.
Result<OpenedFile> openForReading(const std::string& path);

// The rest of what `file` holds.
Result<std::string> readAll(const Fd& file);

// The whole of `path`; none where it does not exist.
Result<std::optional<std::string>> readWholeFile(const std::string& path);

// Appends the next part of a file's content to `block`; false once all of it has been given.
using ContentParts = std::function<bool(std::string& block)>;

// Puts the content in place of `path` as described above, written a part at a time. The new file
// keeps the old one's owner, group and permissions where the process may give them; a first one
// gets 0666 less the umask. Its temporary name is random and made with O_EXCL, so no file planted
// beside it is ever written through.
Result<void> replaceWholeFile(const std::string& path, const ContentParts& parts);
Result<void> replaceWholeFile(const std::string& path, std::string_view content);

// Empty where `path` can be replaced as above; otherwise why not, e.g. "name too long for its
// temporary file (at most 226 bytes here)".
std::string replaceableProblem(const std::string& path);

// Removes the temporary files of `path` left by writers that died mid-save (a kill -9, a power
// cut): those of processes that no longer run, or all of them where `all` (the caller holds the
// file's lock, so no other writer can be at work). Only regular files of this process's user or of
// the file's owner are removed. Returns how many were.
std::size_t removeStaleTemporaries(const std::string& path, bool all);

// An exclusive lock on `path` (made where it is missing, with the owner and group of `owner`
// where that file exists and the process may give them), held while the descriptor lives. Fails
// with EWOULDBLOCK at once where another process holds it.
Result<Fd> lockExclusive(const std::string& path, const std::string& owner = {});

}  // namespace ds
