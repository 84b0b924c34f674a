// bench-count: counts exactly what a reader showed of a bench-burst, and checks it.
//
//   bench-count tool|raw FILE SIZE SENDERS
//
// "tool" reads device-search's form, each message "<" sender "> | " payload, after the banner's
// lines; "raw" reads payloads written back to back (socat, nc). Prints
// "SHOWN ORDER_ERRORS BROKEN": messages shown; ones whose sequence number was not above the last
// one seen from their sender; and ones not whole (sender, length, or content not as sent).
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr unsigned firstPort = 40000;
constexpr std::size_t idSize = 14;

struct Tally {
  unsigned long shown = 0;
  unsigned long orderErrors = 0;
  unsigned long broken = 0;
  std::vector<long> last;
};

bool number(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// Whether `payload` is one whole answer of `size` bytes; sets its sender and sequence.
bool parsePayload(std::string_view payload, std::size_t size, unsigned long& sender,
                  unsigned long& sequence) {
  if (payload.size() != size || size < idSize || payload[0] != 'S' || payload[4] != ' ' ||
      payload[5] != 'N' || payload[13] != ' ' || !number(payload.substr(1, 3), sender) ||
      !number(payload.substr(6, 7), sequence)) {
    return false;
  }
  return payload.find_first_not_of('.', idSize) == std::string_view::npos;
}

void record(Tally& tally, unsigned long sender, long sequence) {
  ++tally.shown;
  if (sequence >= 0 && sequence <= tally.last[sender]) {
    ++tally.orderErrors;
  }
  tally.last[sender] = sequence;
}

void countTool(std::string_view text, std::size_t size, Tally& tally) {
  // Messages hold no line break: they start after the last one before the first of them and end
  // at the next one, where a recorder such as script may add its own lines.
  const std::size_t lineEnd = text.rfind('\n', text.find("> | "));
  const std::size_t start = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  text = text.substr(0, text.find('\n', start));
  for (std::size_t at = text.find('<', start); at != std::string_view::npos;) {
    const std::size_t close = text.find("> | ", at);
    const std::size_t next = close == std::string_view::npos ? close : text.find('<', close);
    if (close == std::string_view::npos) {
      ++tally.broken;
      break;
    }
    const std::string_view endpoint = text.substr(at + 1, close - at - 1);
    const std::string_view payload = text.substr(close + 4, next - close - 4);
    at = next;
    unsigned long port = 0;
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string_view::npos || !number(endpoint.substr(colon + 1), port) ||
        port < firstPort || port - firstPort >= tally.last.size()) {
      ++tally.broken;
      continue;
    }
    unsigned long sender = port - firstPort;
    unsigned long sequence = 0;
    if (size == 0) {
      if (payload.empty()) {
        record(tally, sender, -1);
      } else {
        ++tally.broken;
      }
    } else if (unsigned long id = 0; parsePayload(payload, size, id, sequence) && id == sender) {
      record(tally, sender, static_cast<long>(sequence));
    } else {
      ++tally.broken;
    }
  }
}

void countRaw(std::string_view text, std::size_t size, Tally& tally) {
  for (std::size_t at = text.find('S'); at != std::string_view::npos;) {
    unsigned long sender = 0;
    unsigned long sequence = 0;
    if (parsePayload(text.substr(at, size), size, sender, sequence) && sender < tally.last.size()) {
      record(tally, sender, static_cast<long>(sequence));
      at = text.find('S', at + size);
    } else {
      ++tally.broken;
      at = text.find('S', at + 1);
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fputs("usage: bench-count tool|raw FILE SIZE SENDERS\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  std::ifstream file(argv[2], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  const std::size_t size = std::stoul(argv[3]);
  Tally tally;
  tally.last.assign(std::stoul(argv[4]), -1);
  if (mode == "tool") {
    countTool(text, size, tally);
  } else {
    countRaw(text, size, tally);
  }
  std::printf("%lu %lu %lu\n", tally.shown, tally.orderErrors, tally.broken);
  return 0;
}
