#include "search/inbox.hpp"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "net/udp.hpp"

namespace ds {
namespace {

std::size_t mappedBytes(std::size_t count) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (count * sizeof(AnswerSlot) + page - 1) / page * page;
}

// The slots a steady flow uses, the first ones, stay in small pages: a few answers cost a few
// pages. Past them a burst that backs up fills slots by the thousand, and a huge page there costs
// one fault where small ones cost over 500, each dear on a virtual machine.
constexpr std::size_t smallPagesBytes = std::size_t{256} << 10U;
constexpr std::size_t hugePageBytes = std::size_t{2} << 20U;

// Maps `bytes` placed so that the huge pages begin right after the small ones: huge pages come
// only in aligned pieces. Hints only: where the host has no huge pages the slots work as they are.
void* mapSlotPages(std::size_t bytes) {
  const std::size_t spare = hugePageBytes;
  void* mapped = ::mmap(nullptr, bytes + spare, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    return MAP_FAILED;
  }
  char* const raw = static_cast<char*>(mapped);
  const std::uintptr_t past =
      reinterpret_cast<std::uintptr_t>(raw + smallPagesBytes) % hugePageBytes;
  char* const start = raw + (past == 0 ? 0 : hugePageBytes - past);
  // Cannot fail: whole pages of a mapping of our own.
  if (start > raw) {
    (void)::munmap(raw, static_cast<std::size_t>(start - raw));
  }
  if (char* const end = start + bytes; end < raw + bytes + spare) {
    (void)::munmap(end, static_cast<std::size_t>(raw + bytes + spare - end));
  }
  if (bytes > smallPagesBytes) {
    (void)::madvise(start, smallPagesBytes, MADV_NOHUGEPAGE);
    (void)::madvise(start + smallPagesBytes, bytes - smallPagesBytes, MADV_HUGEPAGE);
  }
  return start;
}

}  // namespace

void Batch::addFailure(WallClock::time_point time, Failure failure) {
  Note& note = notes_.emplace_back();
  note.kind = Note::Kind::failure;
  note.at = at_;
  note.time = time;
  note.failure = std::move(failure);
}

void Batch::addPass(WallClock::time_point time) {
  Note& note = notes_.emplace_back();
  note.kind = Note::Kind::pass;
  note.at = at_;
  note.time = time;
}

void Batch::addProbes(WallClock::time_point time, std::uint32_t sent, std::uint32_t skipped) {
  Note& note = notes_.emplace_back();
  note.kind = Note::Kind::probe;
  note.at = at_;
  note.time = time;
  note.probesSent = sent;
  note.probesSkipped = skipped;
}

Result<SlotMemory> SlotMemory::map(std::size_t count) {
  void* memory = mapSlotPages(mappedBytes(count));
  if (memory == MAP_FAILED) {
    return SysError{"mmap", errno};
  }
  // Starts the slots' lifetimes without writing to them: they have no initialisers.
  auto* slots = static_cast<AnswerSlot*>(memory);
  std::uninitialized_default_construct_n(slots, count);
  return SlotMemory(slots, count);
}

SlotMemory::SlotMemory(SlotMemory&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), count_(std::exchange(other.count_, 0)) {}

SlotMemory::~SlotMemory() {
  if (slots_ != nullptr) {
    ::munmap(slots_, mappedBytes(count_));
  }
}

void SlotMemory::giveBack() {
  // Cannot fail on a private anonymous mapping of our own.
  (void)::madvise(slots_, mappedBytes(count_), MADV_DONTNEED);
}

Result<std::unique_ptr<Inbox>> Inbox::open(std::size_t slots) {
  Fd ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Fd room(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (ready.get() < 0 || room.get() < 0) {
    return SysError{"eventfd", errno};
  }
  // Under a tight address-space limit, fewer slots rather than no run.
  for (;; slots /= 2) {
    auto memory = SlotMemory::map(slots);
    if (memory.ok()) {
      return std::unique_ptr<Inbox>(
          new Inbox(std::move(memory.value()), std::move(ready), std::move(room)));
    }
    if (memory.error().code != ENOMEM || slots <= BatchReceiver::batchSize) {
      return memory.error();
    }
  }
}

Inbox::Inbox(SlotMemory memory, Fd ready, Fd room)
    : memory_(std::move(memory)),
      ready_(std::move(ready)),
      room_(std::move(room)),
      order_(memory_.size()) {
  claimed_.reserve(BatchReceiver::batchSize);
}

Inbox::~Inbox() {
  for (NoteList* list = notes_.load(); list != nullptr;) {
    const std::unique_ptr<NoteList> owned(list);
    list = list->next;
  }
}

std::span<AnswerSlot* const> Inbox::claim(std::size_t most) {
  most = std::min(most, claimed_.capacity());
  if (receiverArmed_) {
    receiverArmed_ = false;
    receiverWaits_.store(false, std::memory_order_relaxed);
    drain(room_);
  }
  const auto fill = [&](std::uint64_t released) {
    const std::uint64_t received = received_.load(std::memory_order_relaxed);
    // With every slot back, the next answers go from the first slot on again (the claimed ones
    // hold nothing yet): a flow the writer keeps up with stays in a few warm slots.
    if (released == received) {
      claimed_.clear();
      next_ = 0;
    }
    const std::size_t free =
        order_.size() - static_cast<std::size_t>(received - released) - claimed_.size();
    for (std::size_t more = std::min(free, most - std::min(most, claimed_.size())); more > 0;
         --more) {
      claimed_.push_back(&memory_[(next_ + claimed_.size()) % order_.size()]);
    }
  };
  fill(released_.load(std::memory_order_acquire));
  if (claimed_.empty()) {
    // Asks for a signal, then looks once more: slots handed back meanwhile are seen either here
    // or by the writer, which then signals.
    receiverWaits_.store(true, std::memory_order_seq_cst);
    receiverArmed_ = true;
    fill(released_.load(std::memory_order_seq_cst));
  }
  return claimed_;
}

void Inbox::publish(std::size_t count) {
  if (count == 0) {
    return;
  }
  const std::uint64_t received = received_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    order_[(received + i) % order_.size()] =
        static_cast<std::uint32_t>((next_ + i) % order_.size());
  }
  next_ = static_cast<std::uint32_t>((next_ + count) % order_.size());
  claimed_.erase(claimed_.begin(), claimed_.begin() + static_cast<std::ptrdiff_t>(count));
  received_.store(received + count, std::memory_order_seq_cst);
  wakeWriter();
}

std::optional<std::chrono::steady_clock::duration> Inbox::giveBackAfter(
    std::chrono::steady_clock::duration spell) {
  if (released_.load(std::memory_order_acquire) != received_.load(std::memory_order_relaxed)) {
    return spell;
  }
  const std::chrono::steady_clock::time_point idleSince{
      std::chrono::steady_clock::duration{idleSince_.load(std::memory_order_relaxed)}};
  if (const auto idle = std::chrono::steady_clock::now() - idleSince; idle < spell) {
    return spell - idle;
  }
  memory_.giveBack();
  claimed_.clear();
  next_ = 0;
  return std::nullopt;
}

void Inbox::close() {
  closed_.store(true, std::memory_order_seq_cst);
  wakeWriter();
}

void Inbox::push(std::unique_ptr<NoteList> notes) {
  NoteList* const list = notes.release();
  list->next = notes_.load(std::memory_order_relaxed);
  while (!notes_.compare_exchange_weak(list->next, list, std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
  }
}

void Inbox::collect(Taken& taken) {
  taken.closed = closed_.load(std::memory_order_seq_cst);
  // The stack holds the last put on top: turned over, the lists come in the order they were put.
  std::unique_ptr<NoteList> first;
  for (NoteList* list = notes_.exchange(nullptr, std::memory_order_seq_cst); list != nullptr;) {
    NoteList* const next = list->next;
    list->next = first.release();
    first.reset(list);
    list = next;
  }
  // A note put by another thread may have read the count of answers before a note put after it,
  // or before answers already taken: it goes no earlier than either.
  taken.first = released_.load(std::memory_order_relaxed);
  std::uint64_t earliest = taken.notes.empty() ? taken.first : taken.notes.back().at;
  while (first) {
    for (Note& note : first->notes) {
      note.at = std::max(note.at, earliest);
      earliest = note.at;
      taken.notes.push_back(std::move(note));
    }
    first.reset(first->next);
  }
  taken.end = received_.load(std::memory_order_seq_cst);
}

void Inbox::take(Taken& taken) {
  taken.notes.clear();
  if (writerArmed_) {
    writerArmed_ = false;
    writerWaits_.store(false, std::memory_order_relaxed);
    drain(ready_);
  }
  collect(taken);
  if (taken.empty()) {
    // Asks for a signal, then looks once more: what came meanwhile is seen either here or by the
    // side that put it, which then signals.
    writerWaits_.store(true, std::memory_order_seq_cst);
    writerArmed_ = true;
    collect(taken);
  }
}

void Inbox::release(const Taken& taken) {
  if (taken.end == taken.first) {
    return;
  }
  if (taken.end == received_.load(std::memory_order_acquire)) {
    idleSince_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
  }
  released_.store(taken.end, std::memory_order_seq_cst);
  if (receiverWaits_.load(std::memory_order_seq_cst) &&
      receiverWaits_.exchange(false, std::memory_order_seq_cst)) {
    signal(room_);
  }
}

void Inbox::wakeWriter() {
  if (writerWaits_.load(std::memory_order_seq_cst) &&
      writerWaits_.exchange(false, std::memory_order_seq_cst)) {
    signal(ready_);
  }
}

void Inbox::signal(const Fd& event) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(event.get(), &one, sizeof one);
}

void Inbox::drain(const Fd& event) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(event.get(), &count, sizeof count);
}

}  // namespace ds
