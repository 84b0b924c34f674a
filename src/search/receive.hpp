// The receiving task: drains the reply socket as fast as the host fills it.
#pragma once

#include <cstdint>
#include <string>

#include "base/fd.hpp"
#include "search/inbox.hpp"

namespace ds {

class Receiver {
 public:
  // `listenerText` is the listener's endpoint text, for failure texts.
  Receiver(Inbox& inbox, const Fd& listener, std::string listenerText)
      : inbox_(inbox), listener_(listener), listenerText_(std::move(listenerText)) {}

  // Receives until `stop` is readable or a receive fails, handing every answer, every answer too
  // long to show, every count of answers the host dropped and a failed receive to the inbox, in
  // the order they came.
  void run(const Fd& stop);

  // Hands over answers the host dropped that have not been reported yet; for a last look once
  // run() has returned.
  void reportDrops();

 private:
  void noteDrops(Batch& batch, std::uint32_t dropped);

  Inbox& inbox_;
  const Fd& listener_;
  std::string listenerText_;
  std::uint32_t reportedDrops_ = 0;
};

}  // namespace ds
