#include "search/vendors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "base/fd.hpp"

namespace ds {
namespace {

// The registry files, one per kind of assignment.
constexpr std::string_view registryFiles[] = {"oui.csv", "mam.csv", "oui36.csv", "iab.csv"};
// Far beyond the largest registry file; a larger one is not one.
constexpr off_t largestFile = off_t{64} * 1024 * 1024;

// The whole of file `path`; empty where it can't be read.
std::string readFile(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > largestFile) {
    return {};
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::read(file.get(), text.data() + done, text.size() - done);
    if (count <= 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  text.resize(done);
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Reads CSV records as RFC 4180 has them: fields split by commas, a quoted field may hold commas,
// line breaks and doubled quotes. Only the first three fields are kept.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record's first fields; false at the end.
  bool next(std::array<std::string, 3>& fields, std::size_t& count) {
    if (at_ >= text_.size()) {
      return false;
    }
    for (std::string& field : fields) {
      field.clear();
    }
    count = 0;
    bool quoted = false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (quoted) {
        if (c != '"') {
          keep(fields, count, c);
        } else if (at_ < text_.size() && text_[at_] == '"') {
          keep(fields, count, '"');
          ++at_;
        } else {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        ++count;
      } else if (c == '\n') {
        break;
      } else {
        keep(fields, count, c);
      }
    }
    ++count;
    return true;
  }

 private:
  static void keep(std::array<std::string, 3>& fields, std::size_t count, char c) {
    if (count < fields.size()) {
      fields[count] += c;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Vendors Vendors::load(std::string_view directory) {
  Vendors vendors;
  for (const std::string_view file : registryFiles) {
    std::string path(directory);
    path += '/';
    path += file;
    vendors.add(readFile(path));
  }
  // Only adding needs it.
  vendors.placeOf_ = {};
  vendors.names_.shrink_to_fit();
  for (Table& table : vendors.tables_) {
    table.prefixes.shrink_to_fit();
    table.names.shrink_to_fit();
  }
  return vendors;
}

void Vendors::add(std::string_view csv) {
  CsvReader reader(csv);
  std::array<std::string, 3> fields;
  std::size_t count = 0;
  while (reader.next(fields, count)) {
    if (count >= 3) {
      assign(trimmed(fields[1]), trimmed(fields[2]));
    }
  }
  // Tables in prefix order, and of two assignments of one prefix, the first added.
  for (Table& table : tables_) {
    std::vector<std::size_t> order(table.prefixes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return table.prefixes[a] < table.prefixes[b];
    });
    Table sorted(table.bits);
    for (const std::size_t at : order) {
      if (sorted.prefixes.empty() || sorted.prefixes.back() != table.prefixes[at]) {
        sorted.prefixes.push_back(table.prefixes[at]);
        sorted.names.push_back(table.names[at]);
      }
    }
    table = std::move(sorted);
  }
}

void Vendors::assign(std::string_view assignment, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return;
  }
  std::uint64_t prefix = 0;
  for (const char c : assignment) {
    const int digit = hexDigit(c);
    if (digit < 0) {
      return;
    }
    prefix = (prefix << 4U) | static_cast<std::uint64_t>(digit);
  }
  const auto table = std::find_if(tables_.begin(), tables_.end(), [&](const Table& candidate) {
    return candidate.bits == assignment.size() * 4;
  });
  if (table == tables_.end()) {
    return;
  }
  auto [place, added] =
      placeOf_.try_emplace(std::string(name), static_cast<std::uint32_t>(names_.size()));
  if (added) {
    names_.append(name);
    names_ += '\0';
  }
  table->prefixes.push_back(prefix);
  table->names.push_back(place->second);
}

std::string_view Vendors::maker(std::span<const std::uint8_t> mac) const {
  std::uint64_t first = 0;
  for (std::size_t i = 0; i < 6 && i < mac.size(); ++i) {
    first = (first << 8U) | mac[i];
  }
  if (mac.size() < 6) {
    return {};
  }
  for (const Table& table : tables_) {
    const std::uint64_t prefix = first >> (48 - table.bits);
    const auto found = std::lower_bound(table.prefixes.begin(), table.prefixes.end(), prefix);
    if (found != table.prefixes.end() && *found == prefix) {
      const std::size_t at = table.names[static_cast<std::size_t>(found - table.prefixes.begin())];
      return {names_.c_str() + at};
    }
  }
  return {};
}

bool Vendors::empty() const {
  return std::all_of(tables_.begin(), tables_.end(),
                     [](const Table& table) { return table.prefixes.empty(); });
}

std::size_t Vendors::bytes() const {
  std::size_t total = names_.capacity();
  for (const Table& table : tables_) {
    total += table.prefixes.capacity() * sizeof(std::uint64_t) +
             table.names.capacity() * sizeof(std::uint32_t);
  }
  return total;
}

}  // namespace ds
