// What went wrong in a run, as a value: what was being done, on which endpoints, the host's error
// and the counts. The engine only reports it; each output turns it into text in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "net/address.hpp"

namespace ds {

enum class FailureKind {
  listen,   // the reply port can't be opened; the run ends
  dial,     // the probe socket can't be opened; no probes
  send,     // a probe can't be sent; tried again next pass
  tooLong,  // an answer longer than maxAnswerSize; none of it is shown
  dropped,  // answers were lost, for the reason in `loss`
  receive,  // a receive failed; the run ends
  full,     // the device roster is full; answers from more devices are shown but not followed
  save,     // the known-devices or the metrics file can't be written; tried again later
};

// Why answers were lost.
enum class Loss {
  bufferFull,  // the host dropped them before they could be received
  unread,      // they still waited in the socket when the run ended
  unshown,     // they were received, but the run ended before they were shown
};

struct Failure {
  FailureKind kind = FailureKind::receive;
  // The system call that failed and its errno; none for lost answers and a full roster.
  SysError error;
  // The local endpoint (the reply port, or where a probe left from) and the remote one (where a
  // probe went); none where not known.
  std::optional<Address> local;
  std::optional<Address> remote;
  // The interface a probe was sent out of, where one was named.
  std::string interface;
  // Probes to a whole target network not sent in a pass: the network's text, and how many.
  std::string network;
  std::uint64_t unsent = 0;
  // An answer too long to show: who sent it, and how long it was.
  std::optional<Address> sender;
  std::string senderZone;
  std::size_t size = 0;
  // Answers lost, and why.
  std::uint64_t dropped = 0;
  Loss loss = Loss::bufferFull;
  // The capacity of a full roster.
  std::size_t capacity = 0;
  // The file that could not be written.
  std::string path;

  static Failure listen(const Address& tried, SysError error) {
    return onLocal(FailureKind::listen, tried, error);
  }
  static Failure dial(const Address& remote, SysError error) {
    Failure failure;
    failure.kind = FailureKind::dial;
    failure.remote = remote;
    failure.error = error;
    return failure;
  }
  // `local` is none where the probe's source is not known.
  static Failure send(const std::optional<Address>& local, const Address& remote, SysError error,
                      std::string interface = {}) {
    Failure failure;
    failure.kind = FailureKind::send;
    failure.local = local;
    failure.remote = remote;
    failure.error = error;
    failure.interface = std::move(interface);
    return failure;
  }
  static Failure unsentProbes(const std::optional<Address>& local, std::string network,
                              SysError error, std::uint64_t count) {
    Failure failure;
    failure.kind = FailureKind::send;
    failure.local = local;
    failure.network = std::move(network);
    failure.error = error;
    failure.unsent = count;
    return failure;
  }
  static Failure receive(const Address& listener, SysError error) {
    return onLocal(FailureKind::receive, listener, error);
  }
  static Failure tooLong(const Address& listener, SysError error, const Address& sender,
                         std::size_t size) {
    Failure failure = onLocal(FailureKind::tooLong, listener, error);
    failure.sender = sender;
    failure.size = size;
    return failure;
  }
  static Failure lost(const Address& listener, Loss loss, std::uint64_t count) {
    Failure failure = onLocal(FailureKind::dropped, listener, {});
    failure.loss = loss;
    failure.dropped = count;
    return failure;
  }
  static Failure full(const Address& listener, std::size_t capacity) {
    Failure failure = onLocal(FailureKind::full, listener, {});
    failure.capacity = capacity;
    return failure;
  }
  static Failure save(std::string path, SysError error) {
    Failure failure;
    failure.kind = FailureKind::save;
    failure.path = std::move(path);
    failure.error = error;
    return failure;
  }

 private:
  static Failure onLocal(FailureKind kind, const Address& local, SysError error) {
    Failure failure;
    failure.kind = kind;
    failure.local = local;
    failure.error = error;
    return failure;
  }
};

}  // namespace ds
