#include "search/vendors.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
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

// A file mapped into memory, read only, for as long as the object lives.
class MappedFile {
 public:
  // The file at `path`; empty where it can't be read.
  explicit MappedFile(const std::string& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0 || status.st_size > largestFile) {
      return;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* const bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (bytes != MAP_FAILED) {
      text_ = {static_cast<const char*>(bytes), size};
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (!text_.empty()) {
      ::munmap(const_cast<char*>(text_.data()), text_.size());
    }
  }
  [[nodiscard]] std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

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
// line breaks and doubled quotes. Only the first three fields are kept; the rest of a record is
// passed over.
class CsvReader {
 public:
  static constexpr std::size_t kept = 3;
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record's first fields, and how many fields it has up to `kept`; false at the end.
  // The views stay valid until the next call.
  bool next(std::array<std::string_view, kept>& fields, std::size_t& count) {
    if (at_ >= text_.size()) {
      return false;
    }
    count = 0;
    for (bool more = true; more;) {
      std::string_view field;
      more = readField(field, count < kept ? &unquoted_[count] : nullptr);
      if (count < kept) {
        fields[count] = field;
      }
      ++count;
    }
    count = std::min(count, kept);
    return true;
  }

 private:
  // Reads one field into `field` (its text unquoted into `scratch` where it needs it); false
  // where it ends its record.
  bool readField(std::string_view& field, std::string* scratch) {
    if (at_ < text_.size() && text_[at_] == '"') {
      return readQuoted(field, scratch);
    }
    const std::size_t end = text_.find_first_of(",\n", at_);
    field = text_.substr(at_, end == std::string_view::npos ? end : end - at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    return end != std::string_view::npos && text_[end] == ',';
  }

  bool readQuoted(std::string_view& field, std::string* scratch) {
    ++at_;
    const std::size_t begin = at_;
    bool doubled = false;
    for (;;) {
      const std::size_t quote = text_.find('"', at_);
      if (quote == std::string_view::npos) {
        // Unterminated: the field runs to the end.
        field = text_.substr(begin);
        at_ = text_.size();
        return false;
      }
      if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
        doubled = true;
        at_ = quote + 2;
        continue;
      }
      field = text_.substr(begin, quote - begin);
      at_ = quote + 1;
      break;
    }
    if (doubled && scratch != nullptr) {
      scratch->clear();
      for (std::size_t i = 0; i < field.size(); ++i) {
        *scratch += field[i];
        if (field[i] == '"') {
          ++i;
        }
      }
      field = *scratch;
    }
    // Whatever follows the closing quote up to the next comma or line end belongs to the field.
    const std::size_t end = text_.find_first_of(",\n", at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    return end != std::string_view::npos && text_[end] == ',';
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::array<std::string, kept> unquoted_;
};

}  // namespace

Vendors Vendors::load(std::string_view directory) {
  Vendors vendors;
  // Room for the names of the registry as it is, so the table is not rebuilt as it fills.
  vendors.placeOf_.reserve(std::size_t{32} * 1024);
  for (const std::string_view name : registryFiles) {
    std::string path(directory);
    path += '/';
    path += name;
    const MappedFile file(path);
    vendors.add(file.text());
  }
  // Only adding needs it.
  vendors.placeOf_ = {};
  vendors.names_.shrink_to_fit();
  for (Table& table : vendors.tables_) {
    table.prefixes.shrink_to_fit();
    table.names.shrink_to_fit();
  }
  // The many small blocks of the map are free now, but scattered among the kept ones: their
  // pages go back to the host only when asked.
  ::malloc_trim(0);
  return vendors;
}

void Vendors::add(std::string_view csv) {
  CsvReader reader(csv);
  std::array<std::string_view, CsvReader::kept> fields;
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
