// What the receiving and probing threads hand to the one thread that writes, in the order it
// happened. Answers are received straight into a fixed ring of slots, shown from there and handed
// back: no answer is allocated or copied on the way. Failures and passes of probes travel beside
// them as notes, each placed between the answers that came before and after it. The receiving
// thread and the writer share no lock: each moves a count of its own that the other reads, so
// the receiving thread never waits for the writer while free slots remain.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "net/answer.hpp"
#include "search/failure.hpp"

namespace ds {

// A failure or a pass of probes, and how many answers came before it. A pass is put before its
// probes are sent, so that no answer to them can come before it; probe, once they have gone, says
// how many did.
struct Note {
  enum class Kind : std::uint8_t { failure, pass, probe };
  Kind kind = Kind::failure;
  std::uint64_t at = 0;
  WallClock::time_point time;
  Failure failure;
  // A pass of probes: how many were sent, and how many found no room to leave in time.
  std::uint32_t probesSent = 0;
  std::uint32_t probesSkipped = 0;
};

// Notes added at once, after the answers handed over so far.
class Batch {
 public:
  void addFailure(WallClock::time_point time, Failure failure);
  void addPass(WallClock::time_point time);
  void addProbes(WallClock::time_point time, std::uint32_t sent, std::uint32_t skipped = 0);

 private:
  friend class Inbox;
  Batch(std::vector<Note>& notes, std::uint64_t at) : notes_(notes), at_(at) {}
  std::vector<Note>& notes_;
  std::uint64_t at_;
};

// Slots mapped once, untouched until the host writes into them.
class SlotMemory {
 public:
  static Result<SlotMemory> map(std::size_t count);
  SlotMemory(SlotMemory&& other) noexcept;
  SlotMemory& operator=(SlotMemory&& other) = delete;
  SlotMemory(const SlotMemory&) = delete;
  SlotMemory& operator=(const SlotMemory&) = delete;
  ~SlotMemory();

  [[nodiscard]] std::size_t size() const { return count_; }
  AnswerSlot& operator[](std::size_t index) { return slots_[index]; }
  // Gives the pages back to the host; the slots read as zeros until they are written again.
  void giveBack();

 private:
  SlotMemory(AnswerSlot* slots, std::size_t count) : slots_(slots), count_(count) {}
  AnswerSlot* slots_;
  std::size_t count_;
};

// What the writer took: answers [first, end) and the notes among them.
struct Taken {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  std::vector<Note> notes;
  // The receiving side has closed the inbox: this is the last of its answers.
  bool closed = false;
  [[nodiscard]] bool empty() const { return first == end && notes.empty(); }
};

class Inbox {
 public:
  // Room for `slots` answers waiting, or as many as the address space allows, down to one batch.
  static Result<std::unique_ptr<Inbox>> open(std::size_t slots);
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  Inbox(Inbox&&) = delete;
  Inbox& operator=(Inbox&&) = delete;
  ~Inbox();

  // Adds notes at once: for the probing thread and for failures, which never wait for the output.
  template <typename Fill>
  void putNow(Fill fill) {
    auto notes = std::make_unique<NoteList>();
    Batch batch(notes->notes, received_.load(std::memory_order_acquire));
    fill(batch);
    push(std::move(notes));
    wakeWriter();
  }
  // A failure that happened just now.
  void report(Failure failure) {
    putNow([&](Batch& batch) { batch.addFailure(WallClock::now(), std::move(failure)); });
  }

  // The receiving side. Free slots for the next receive, up to `most`; none while every slot
  // waits for the writer, and room() is then signalled once some come back.
  std::span<AnswerSlot* const> claim(std::size_t most);
  // Hands the first `count` claimed slots to the writer, in order; the others stay claimed and
  // move up.
  void publish(std::size_t count);
  [[nodiscard]] const Fd& room() const { return room_; }
  // Gives the slots' pages back where the writer has held none for `spell`; otherwise, how much
  // longer to wait before asking again.
  std::optional<std::chrono::steady_clock::duration> giveBackAfter(
      std::chrono::steady_clock::duration spell);
  // Nothing more comes from the receiving side.
  void close();

  // The writing side. Readable once something waits after take() found nothing.
  [[nodiscard]] const Fd& ready() const { return ready_; }
  // Takes what waits into `taken` (emptied first); the answers stay in their slots until release.
  // Notes come in the order they were put; each one's place among the answers is where the
  // answers handed over had got to when it was put.
  void take(Taken& taken);
  [[nodiscard]] const AnswerSlot& answer(std::uint64_t number) {
    return memory_[order_[number % order_.size()]];
  }
  // Hands back the slots of what `taken` held, all in one step.
  void release(const Taken& taken);

 private:
  // Notes put at once, one list for each putNow, kept in a stack that any thread pushes to and
  // the writer empties whole.
  struct NoteList {
    std::vector<Note> notes;
    NoteList* next = nullptr;
  };

  static constexpr std::size_t cacheLine = 64;

  Inbox(SlotMemory memory, Fd ready, Fd room);

  void push(std::unique_ptr<NoteList> notes);
  // Adds to `taken` what waits: the closing first, then the notes, then the answers, so that
  // whatever it finds was put after all that came before it.
  void collect(Taken& taken);
  // Wakes a writer that waits; a syscall only when it does.
  void wakeWriter();
  static void signal(const Fd& event);
  static void drain(const Fd& event);

  SlotMemory memory_;
  Fd ready_;
  Fd room_;
  // Slot numbers in the order their answers came, answer n at n % size: written by the receiving
  // side before it counts the answer in received_, read by the writer after.
  std::vector<std::uint32_t> order_;
  // Answers handed over, and handed back, since the start: each written by one side only, and
  // on a cache line of its own, so that writing one does not take the other from its reader.
  alignas(cacheLine) std::atomic<std::uint64_t> received_{0};
  alignas(cacheLine) std::atomic<std::uint64_t> released_{0};
  alignas(cacheLine) std::atomic<NoteList*> notes_{nullptr};
  // When the writer last handed back all it held, in steady clock ticks.
  std::atomic<std::chrono::steady_clock::rep> idleSince_{0};
  // Set by a side about to wait, cleared by the other as it signals.
  std::atomic<bool> writerWaits_{false};
  std::atomic<bool> receiverWaits_{false};
  std::atomic<bool> closed_{false};

  // The receiving side's own. The slots are used in turn from next_, which goes back to the
  // first slot whenever the writer has handed all back: a few warm slots serve a steady flow.
  std::vector<AnswerSlot*> claimed_;
  std::uint32_t next_ = 0;
  bool receiverArmed_ = false;
  // The writer's own: it asked for a signal, which its next take drains.
  bool writerArmed_ = false;
};

}  // namespace ds
