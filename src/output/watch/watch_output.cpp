// The live device table (--watch on a terminal): curses keeps one row per device on the alternate
// screen, redrawn a few times a second at most, and hands the terminal back as it found it, with
// the final table left on the normal screen.
#include "output/watch/watch_output.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "output/failure_message.hpp"
#include "output/output.hpp"
#include "output/watch/watch_text.hpp"
#include "text/terminal_text.hpp"

// Functions, not macros: curses' clear(), erase() and timeout() would rewrite the project's own
// calls of those names.
#define NCURSES_NOMACROS
#include <curses.h>

namespace ds {
namespace {

using namespace std::chrono_literals;

// However fast answers come, the table is drawn at most five times a second.
constexpr auto busyRedrawGap = 200ms;
// A key or a new window size shows at once.
constexpr auto promptRedrawGap = 20ms;
// How long a new, changed or returning device stands out.
constexpr auto markTime = 5s;
constexpr auto rateWindow = 10s;
// Lines around the rows: header and column heading above, key help below.
constexpr int linesAbove = 2;
constexpr int linesBelow = 1;
// The final table goes out in pieces of about this size.
constexpr std::size_t writeChunk = std::size_t{64} * 1024;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A stream of its own on a copy of `fd`, so that closing it leaves `fd` open.
File streamOn(int fd, const char* mode) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return nullptr;
  }
  File file(::fdopen(copy, mode));
  if (!file) {
    ::close(copy);
  }
  return file;
}

// Standard input where it is the terminal; the controlling terminal where it was redirected.
File keyboard() {
  if (::isatty(STDIN_FILENO) == 1) {
    return streamOn(STDIN_FILENO, "r");
  }
  const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) {
    return nullptr;
  }
  File file(::fdopen(tty, "r"));
  if (!file) {
    ::close(tty);
  }
  return file;
}

// Curses counts columns by the locale; the table is UTF-8 as all the tool's output is, whatever
// locale the environment names.
void useUtf8Characters() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// The terminal taken over; letting it go leaves the alternate screen and restores the cursor and
// the modes curses found.
struct ScreenCloser {
  void operator()(SCREEN* screen) const {
    set_term(screen);
    endwin();
    delscreen(screen);
  }
};
using Screen = std::unique_ptr<SCREEN, ScreenCloser>;

// A new device, a change of answer or a return, shown for a while; timed on a clock that is never
// set back, so that a mark can't stay for ever.
struct Mark {
  RowState state = RowState::present;
  SteadyClock::time_point time;
};

class WatchOutput final : public Output {
 public:
  WatchOutput(const Console& console, const Options& options, File screenOut, File input,
              Screen screen)
      : console_(console),
        interfaces_(probedInterfaces(options.route)),
        screenOut_(std::move(screenOut)),
        keyboard_(std::move(input)),
        screen_(std::move(screen)),
        rate_(rateWindow) {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    // Keys are read when poll says so; a redraw must not stop half way for them.
    typeahead(-1);
    // A lone Escape must not hold up the run loop.
    set_escdelay(25);
    curs_set(0);
  }
  WatchOutput(const WatchOutput&) = delete;
  WatchOutput& operator=(const WatchOutput&) = delete;
  WatchOutput(WatchOutput&&) = delete;
  WatchOutput& operator=(WatchOutput&&) = delete;

  // A run that ended before finished(), as when port 9982 can't be opened, still gives the
  // terminal back and says why.
  ~WatchOutput() override {
    if (screen_) {
      screen_.reset();
      if (!lastFailure_.empty()) {
        console_.write(lastFailure_ + "\n");
      }
    }
  }

  void started(WallClock::time_point /*time*/) override {
    startedAt_ = SteadyClock::now();
    rate_.add(startedAt_, 0);
    changed(false);
  }

  void answer(const Answer& answer) override {
    layout_.fitInterface(answer.interface);
    layout_.fitIdentity(answer.identity);
    changed(false);
  }

  void failure(const Failure& failure, WallClock::time_point time) override {
    lastFailure_.clear();
    appendClock(lastFailure_, time);
    lastFailure_ += ' ';
    appendTerminalSafe(lastFailure_, failureMessage(failure), LineBreaks::escape);
    changed(false);
  }

  // Devices appear in the roster's order, so the n-th key is the n-th device's.
  void device(DeviceChange change, const Device& device, WallClock::time_point /*time*/) override {
    switch (change) {
      case DeviceChange::appeared:
        addressKeys_.push_back(addressKey(device.address));
        layout_.fitAddress(device);
        // A device an earlier run saw is not new, only present.
        if (device.isNew.value_or(true)) {
          marks_[&device] = {RowState::appeared, SteadyClock::now()};
        }
        break;
      case DeviceChange::changed:
        marks_[&device] = {RowState::changed, SteadyClock::now()};
        break;
      case DeviceChange::back:
        marks_[&device] = {RowState::back, SteadyClock::now()};
        break;
      case DeviceChange::gone:
      case DeviceChange::none:
        break;
    }
    changed(false);
  }

  void flush() override {}

  void finished(const RunTotals& totals, const Roster* roster) override {
    if (!screen_) {
      return;
    }
    const auto width = static_cast<std::size_t>(std::max(COLS, 1));
    screen_.reset();
    std::string out;
    appendHeader(out, headerFacts(totals, *roster, SteadyClock::now()), width);
    out += '\n';
    appendHeading(out, layout_, width);
    out += '\n';
    sortIfShown(*roster);
    for (std::size_t at = 0; at < rowCount(*roster); ++at) {
      const Device& device = roster->devices()[rowAt(at)];
      const RowState state = !device.present                ? RowState::gone
                             : device.isNew.value_or(false) ? RowState::appeared
                                                            : RowState::present;
      appendDeviceRow(out, device, state, layout_, width);
      out += '\n';
      if (out.size() >= writeChunk) {
        console_.write(out);
        out.clear();
      }
    }
    if (!lastFailure_.empty()) {
      out += lastFailure_;
      out += '\n';
    }
    console_.write(out);
  }

  [[nodiscard]] bool keepsRoster() const override { return true; }
  [[nodiscard]] int inputFd() const override { return ::fileno(keyboard_.get()); }

  bool readInput() override {
    for (int key = getch(); key != ERR; key = getch()) {
      if (!act(key)) {
        return false;
      }
    }
    // A terminal that hung up stays readable for ever; there is no one left to draw for.
    pollfd input{.fd = inputFd(), .events = POLLIN, .revents = 0};
    return ::poll(&input, 1, 0) <= 0 || (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }

  void resized() override {
    winsize size{};
    if (::ioctl(::fileno(screenOut_.get()), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
      resizeterm(size.ws_row, size.ws_col);
    }
    changed(true);
  }

  [[nodiscard]] std::optional<SteadyClock::time_point> nextRedraw() const override {
    if (!screen_) {
      return std::nullopt;
    }
    if (dirty_) {
      return lastRedraw_ + (prompt_ ? promptRedrawGap : busyRedrawGap);
    }
    // Otherwise only the clocks move: next when the elapsed time turns a second.
    const auto running = std::chrono::floor<std::chrono::seconds>(lastRedraw_ - startedAt_);
    return startedAt_ + running + 1s;
  }

  void redraw(const RunTotals& totals, const Roster* roster) override {
    const auto now = SteadyClock::now();
    lastRedraw_ = now;
    dirty_ = false;
    prompt_ = false;
    rate_.add(now, totals.answers);
    if (roster == nullptr || LINES <= 0 || COLS <= 0) {
      return;
    }
    const auto width = static_cast<std::size_t>(COLS);
    const std::size_t total = rowCount(*roster);
    const std::size_t shown = rowsShown();
    top_ = std::min(top_, total - std::min(total, shown));
    const std::size_t count = std::min(shown, total - top_);
    sortIfShown(*roster);
    std::erase_if(marks_, [&](const auto& entry) { return now - entry.second.time >= markTime; });

    werase(stdscr);
    line_.clear();
    appendHeader(line_, headerFacts(totals, *roster, now), width);
    put(0, line_, A_REVERSE);
    line_.clear();
    appendHeading(line_, layout_, width);
    put(1, line_, A_BOLD);
    for (std::size_t i = 0; i < count; ++i) {
      const Device& device = roster->devices()[rowAt(top_ + i)];
      const RowState state = stateOf(device);
      line_.clear();
      appendDeviceRow(line_, device, state, layout_, width);
      const attr_t look = state == RowState::gone      ? A_DIM
                          : state == RowState::present ? A_NORMAL
                                                       : A_BOLD;
      put(linesAbove + static_cast<int>(i), line_, look);
    }
    if (!lastFailure_.empty() && LINES > linesAbove + linesBelow + 1) {
      line_.clear();
      appendCut(line_, lastFailure_, width);
      put(LINES - linesBelow - 1, line_, A_NORMAL);
    }
    line_.clear();
    appendKeyHelp(line_, order_, top_, count, total, width);
    put(LINES - 1, line_, A_REVERSE);
    wnoutrefresh(stdscr);
    doupdate();
  }

 private:
  void changed(bool prompt) {
    dirty_ = true;
    prompt_ = prompt_ || prompt;
  }

  [[nodiscard]] RowState stateOf(const Device& device) const {
    if (!device.present) {
      return RowState::gone;
    }
    if (const auto mark = marks_.find(&device); mark != marks_.end()) {
      return mark->second.state;
    }
    // Where earlier runs are known, new means never seen before, for the whole run.
    return device.isNew.value_or(false) ? RowState::appeared : RowState::present;
  }

  // The devices with a row: all of the roster's, once each has been announced.
  [[nodiscard]] std::size_t rowCount(const Roster& roster) const {
    return std::min(addressKeys_.size(), roster.size());
  }

  // Lines left for rows, less one for the last failure where there is one.
  [[nodiscard]] std::size_t rowsShown() const {
    const int failureLine = lastFailure_.empty() ? 0 : 1;
    return static_cast<std::size_t>(std::max(LINES - linesAbove - linesBelow - failureLine, 0));
  }

  // The row at place `at` of the order shown.
  [[nodiscard]] std::size_t rowAt(std::size_t at) const {
    return order_ == SortOrder::address ? byAddress_[at] : at;
  }

  // Rows stand in the order devices first answered, so that order costs nothing; the address
  // order sorts only the devices added since it was last brought up to date, then merges them in.
  void sortIfShown(const Roster& roster) {
    const std::size_t total = rowCount(roster);
    if (order_ != SortOrder::address || byAddress_.size() == total) {
      return;
    }
    const auto& devices = roster.devices();
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      if (addressKeys_[a] != addressKeys_[b]) {
        return addressKeys_[a] < addressKeys_[b];
      }
      if (devices[a].zone != devices[b].zone) {
        return devices[a].zone < devices[b].zone;
      }
      return a < b;
    };
    const auto sorted = static_cast<std::ptrdiff_t>(byAddress_.size());
    for (auto at = static_cast<std::uint32_t>(byAddress_.size()); at < total; ++at) {
      byAddress_.push_back(at);
    }
    std::sort(byAddress_.begin() + sorted, byAddress_.end(), before);
    std::inplace_merge(byAddress_.begin(), byAddress_.begin() + sorted, byAddress_.end(), before);
  }

  // A key; false for quit.
  bool act(int key) {
    const std::size_t page = std::max<std::size_t>(rowsShown(), 1);
    switch (key) {
      case 'q':
      case 'Q':
        return false;
      case 's':
      case 'S':
        order_ = order_ == SortOrder::address ? SortOrder::firstSeen : SortOrder::address;
        top_ = 0;
        break;
      case 'a':
        order_ = SortOrder::address;
        top_ = 0;
        break;
      case 'f':
        order_ = SortOrder::firstSeen;
        top_ = 0;
        break;
      case KEY_UP:
      case 'k':
        top_ -= std::min<std::size_t>(top_, 1);
        break;
      case KEY_DOWN:
      case 'j':
        ++top_;
        break;
      case KEY_PPAGE:
        top_ -= std::min(top_, page);
        break;
      case KEY_NPAGE:
      case ' ':
        top_ += page;
        break;
      case KEY_HOME:
      case 'g':
        top_ = 0;
        break;
      case KEY_END:
      case 'G':
        // Cut back to the last page at the next redraw.
        top_ = std::numeric_limits<std::size_t>::max();
        break;
      case KEY_RESIZE:
        // resized() has made the change already; resizeterm announces every call this way.
        break;
      case 'L' - '@':
        clearok(curscr, TRUE);
        break;
      default:
        return true;
    }
    changed(true);
    return true;
  }

  [[nodiscard]] HeaderFacts headerFacts(const RunTotals& totals, const Roster& roster,
                                        SteadyClock::time_point now) const {
    return {
        .interfaces = interfaces_,
        .probes = totals.probesSent,
        .present = roster.present(),
        .devices = roster.size(),
        .answersPerSecond = rate_.perSecond(),
        .elapsed = std::chrono::floor<std::chrono::seconds>(now - startedAt_),
        .dropped = totals.dropped,
    };
  }

  static void put(int y, const std::string& text, attr_t look) {
    attr_set(look, 0, nullptr);
    mvaddnstr(y, 0, text.data(), static_cast<int>(text.size()));
    attr_set(A_NORMAL, 0, nullptr);
  }

  const Console& console_;
  std::string interfaces_;
  File screenOut_;
  File keyboard_;
  // After the streams it draws on and reads from, so that it goes first.
  Screen screen_;

  std::vector<AddressKey> addressKeys_;
  std::unordered_map<const Device*, Mark> marks_;
  std::vector<std::uint32_t> byAddress_;
  SortOrder order_ = SortOrder::address;
  std::size_t top_ = 0;
  TableLayout layout_;
  AnswerRate rate_;
  std::string lastFailure_;
  std::string line_;

  SteadyClock::time_point startedAt_ = SteadyClock::now();
  SteadyClock::time_point lastRedraw_;
  bool dirty_ = true;
  bool prompt_ = false;
};

}  // namespace

std::unique_ptr<Output> makeWatchOutput(const Console& console, const Options& options) {
  // A job in the background would be stopped as soon as it set the terminal's modes.
  if (::tcgetpgrp(console.fd()) != ::getpgrp()) {
    return nullptr;
  }
  File screenOut = streamOn(console.fd(), "w");
  File input = keyboard();
  if (!screenOut || !input) {
    return nullptr;
  }
  useUtf8Characters();
  Screen screen(newterm(nullptr, screenOut.get(), input.get()));
  // A terminal that can't place the cursor can't hold a table.
  if (!screen || tigetstr("cup") == nullptr) {
    return nullptr;
  }
  return std::make_unique<WatchOutput>(console, options, std::move(screenOut), std::move(input),
                                       std::move(screen));
}

}  // namespace ds
