#include "search/inbox.hpp"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <numeric>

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
      order_(memory_.size()),
      free_(memory_.size()),
      freeCount_(memory_.size()) {
  // Slot 0 on top: a fresh burst fills the slots from the start of the memory on.
  std::iota(free_.rbegin(), free_.rend(), 0U);
  claimed_.reserve(BatchReceiver::batchSize);
  claimedNumbers_.reserve(BatchReceiver::batchSize);
}

std::span<AnswerSlot* const> Inbox::claim(std::size_t most) {
  most = std::min(most, claimed_.capacity());
  const std::lock_guard lock(mutex_);
  if (roomSignalled_) {
    roomSignalled_ = false;
    drain(room_);
  }
  while (claimed_.size() < most && freeCount_ > 0) {
    const std::uint32_t number = free_[--freeCount_];
    claimedNumbers_.push_back(number);
    claimed_.push_back(&memory_[number]);
  }
  if (claimed_.empty()) {
    receiverWaits_ = true;
  }
  return claimed_;
}

void Inbox::publish(std::size_t count) {
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    order_[(received_ + i) % order_.size()] = claimedNumbers_[i];
  }
  received_ += count;
  claimed_.erase(claimed_.begin(), claimed_.begin() + static_cast<std::ptrdiff_t>(count));
  claimedNumbers_.erase(claimedNumbers_.begin(),
                        claimedNumbers_.begin() + static_cast<std::ptrdiff_t>(count));
  wakeWriter();
}

std::optional<std::chrono::steady_clock::duration> Inbox::giveBackAfter(
    std::chrono::steady_clock::duration spell) {
  const std::lock_guard lock(mutex_);
  if (released_ != received_) {
    return spell;
  }
  if (const auto idle = std::chrono::steady_clock::now() - idleSince_; idle < spell) {
    return spell - idle;
  }
  memory_.giveBack();
  claimed_.clear();
  claimedNumbers_.clear();
  freeCount_ = free_.size();
  std::iota(free_.rbegin(), free_.rend(), 0U);
  return std::nullopt;
}

void Inbox::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  wakeWriter();
}

void Inbox::take(Taken& taken) {
  taken.notes.clear();
  const std::lock_guard lock(mutex_);
  if (readySignalled_) {
    readySignalled_ = false;
    drain(ready_);
  }
  taken.first = released_;
  taken.end = received_;
  std::swap(taken.notes, notes_);
  taken.closed = closed_;
  writerWaits_ = taken.empty();
}

void Inbox::release(const Taken& taken) {
  const std::lock_guard lock(mutex_);
  for (std::uint64_t number = taken.first; number < taken.end; ++number) {
    free_[freeCount_++] = order_[number % order_.size()];
  }
  released_ = taken.end;
  if (released_ == received_ && taken.end > taken.first) {
    idleSince_ = std::chrono::steady_clock::now();
  }
  if (receiverWaits_ && taken.end > taken.first) {
    receiverWaits_ = false;
    roomSignalled_ = true;
    signal(room_);
  }
}

void Inbox::wakeWriter() {
  if (writerWaits_) {
    writerWaits_ = false;
    readySignalled_ = true;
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
