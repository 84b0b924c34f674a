// Files read and written whole. A file is replaced as git and SQLite replace theirs: a new file in
// the same folder, flushed to disk, renamed over the old one, then the folder flushed, so that a
// crash or a power cut leaves the old file or the new one, never half of either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace ds {

// The whole of `path`; none where it does not exist.
Result<std::optional<std::string>> readWholeFile(const std::string& path);

// Puts `content` in place of `path` as described above. The new file keeps the old one's
// permissions; a first one gets 0666 less the umask.
Result<void> replaceWholeFile(const std::string& path, std::string_view content);

// An exclusive lock on `path` (made where it is missing), held while the descriptor lives. Fails
// with EWOULDBLOCK at once where another process holds it.
Result<Fd> lockExclusive(const std::string& path);

}  // namespace ds
