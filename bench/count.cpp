// bench-count: counts exactly what a reader showed of a bench-burst, and checks it.
//
//   bench-count tool|lines|json|raw FILE SIZE SENDERS
//
// "tool" reads device-search's default form, each message "<" sender "> | " payload with no line
// break added, after the banner's lines; "lines" its -l form, one message a line; "json" its -j
// form, one JSON object a line; "raw" reads payloads written back to back (socat, nc). Prints
// "SHOWN ORDER_ERRORS BROKEN LOST": messages shown; ones whose sequence number was not above the
// last one seen from their sender; ones not whole (sender, length, or content not as sent); and
// the answers the tool's own messages say were lost ("N answers lost: receive buffer full", or
// the run ended before they were received or shown).
#include <algorithm>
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
  unsigned long lost = 0;
  std::vector<long> last;
};

// The start of the tool's failure messages; its payloads never hold it.
constexpr std::string_view failureStart = "seek fail ";
// "N answers lost: " and why: the receive buffer was full, or the run ended first.
constexpr std::string_view lostEnd = " lost: ";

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

// The port of an endpoint as the tool writes it, "address:port".
std::string_view portOf(std::string_view endpoint) {
  const std::size_t colon = endpoint.rfind(':');
  return colon == std::string_view::npos ? std::string_view{} : endpoint.substr(colon + 1);
}

// One answer of `size` bytes, as shown: the sender's port and the payload.
void countAnswer(Tally& tally, std::string_view portText, std::string_view payload,
                 std::size_t size) {
  unsigned long port = 0;
  if (!number(portText, port) || port < firstPort || port - firstPort >= tally.last.size()) {
    ++tally.broken;
    return;
  }
  const unsigned long sender = port - firstPort;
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

// One failure message: adds the answers it says were lost; any other failure is not an answer.
void countFailure(Tally& tally, std::string_view message) {
  const std::size_t end = message.find(lostEnd);
  if (end == std::string_view::npos) {
    return;
  }
  const std::size_t start = message.rfind(": ", end);
  std::string_view count = message.substr(start + 2, end - start - 2);
  count = count.substr(0, count.find(' '));
  unsigned long lost = 0;
  if (start != std::string_view::npos && number(count, lost)) {
    tally.lost += lost;
  } else {
    ++tally.broken;
  }
}

// Failure messages run on from the message before them, without a line break between.
void countFailures(Tally& tally, std::string_view text) {
  for (std::size_t at = text.find(failureStart); at != std::string_view::npos;) {
    const std::size_t next = text.find(failureStart, at + failureStart.size());
    countFailure(tally, text.substr(at, next - at));
    at = next;
  }
}

void countTool(std::string_view text, std::size_t size, Tally& tally) {
  // Messages hold no line break: they start after the last one before the first of them and end
  // at the next one, where a recorder such as script may add its own lines.
  std::size_t first = std::min(text.find("> | "), text.find(failureStart));
  const std::size_t lineEnd = text.rfind('\n', first);
  const std::size_t start = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  text = text.substr(0, text.find('\n', start));
  first = std::min(text.find('<', start), text.find(failureStart, start));
  if (first != std::string_view::npos) {
    countFailures(tally, text.substr(start, first - start));
  }
  for (std::size_t at = text.find('<', start); at != std::string_view::npos;) {
    const std::size_t close = text.find("> | ", at);
    if (close == std::string_view::npos) {
      ++tally.broken;
      break;
    }
    const std::size_t next = text.find('<', close);
    std::string_view payload = text.substr(close + 4, next - close - 4);
    const std::size_t failure = payload.find(failureStart);
    if (failure != std::string_view::npos) {
      countFailures(tally, payload.substr(failure));
      payload = payload.substr(0, failure);
    }
    countAnswer(tally, portOf(text.substr(at + 1, close - at - 1)), payload, size);
    at = next;
  }
}

void countLines(std::string_view text, std::size_t size, Tally& tally) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t close = line.find("> | ");
    if (line.starts_with('<') && close != std::string_view::npos) {
      countAnswer(tally, portOf(line.substr(1, close - 1)), line.substr(close + 4), size);
    } else if (line.starts_with(failureStart)) {
      countFailure(tally, line);
    }
  }
}

// The value of `"key":` in one JSON object of the tool's, where the value is a number or a string
// without escapes, as in the records of bench-burst's answers; false where there is none.
bool jsonField(std::string_view object, std::string_view key, std::string_view& value) {
  std::string name(1, '"');
  name += key;
  name += "\":";
  const std::size_t at = object.find(name);
  if (at == std::string_view::npos) {
    return false;
  }
  value = object.substr(at + name.size());
  if (value.starts_with('"')) {
    const std::size_t close = value.find('"', 1);
    if (close == std::string_view::npos ||
        value.substr(1, close - 1).find('\\') != std::string_view::npos) {
      return false;
    }
    value = value.substr(1, close - 1);
    return true;
  }
  value = value.substr(0, value.find_first_of(",}"));
  return true;
}

void countJson(std::string_view text, std::size_t size, Tally& tally) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end;
    const std::string_view object = text.substr(at, end - at);
    at = end + 1;
    std::string_view type;
    std::string_view port;
    std::string_view payload;
    std::string_view kind;
    std::string_view count;
    if (!object.starts_with('{') || !object.ends_with('}') || !jsonField(object, "type", type)) {
      ++tally.broken;
    } else if (type == "answer") {
      if (jsonField(object, "port", port) && jsonField(object, "payload", payload)) {
        countAnswer(tally, port, payload, size);
      } else {
        ++tally.broken;
      }
    } else if (type == "error" && jsonField(object, "kind", kind) && kind == "dropped") {
      unsigned long lost = 0;
      if (jsonField(object, "count", count) && number(count, lost)) {
        tally.lost += lost;
      } else {
        ++tally.broken;
      }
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
    std::fputs("usage: bench-count tool|lines|json|raw FILE SIZE SENDERS\n", stderr);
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
  } else if (mode == "lines") {
    countLines(text, size, tally);
  } else if (mode == "json") {
    countJson(text, size, tally);
  } else {
    countRaw(text, size, tally);
  }
  std::printf("%lu %lu %lu %lu\n", tally.shown, tally.orderErrors, tally.broken, tally.lost);
  return 0;
}
