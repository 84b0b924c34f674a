/*
 * Turns a Failure into the text that the outputs show. A fixed label is chosen by the failure's
 * kind, and then a text is built from the fields which that kind uses. Both are joined in
 * appendFailureMessage, and the string and one-line forms build on that, so a change of wording
 * here reaches them all. The append functions add to the end of the caller's string and leave what
 * it already holds.
 */
#include "output/failure_message.hpp"

#include "text/endpoint_text.hpp"
#include "text/failure_text.hpp"
#include "text/line_text.hpp"

namespace ds {
namespace {

// The endpoint text of `address`, or "?" where it is not known.
void appendEndpoint(std::string& out, const std::optional<Address>& address) {
  if (address) {
    appendEndpointText(out, address->get(), address->size);
  } else {
    out += '?';
  }
}

std::string_view lossReason(Loss loss) {
  switch (loss) {
    case Loss::bufferFull:
      return "receive buffer full";
    case Loss::unread:
      return "the run ended before they were received";
    case Loss::unshown:
      return "the run ended before they were shown";
  }
  // Reached only by a value outside the cases above; the empty view then adds nothing to the text.
  return {};
}

}  // namespace

std::string_view failureLabel(FailureKind kind) {
  switch (kind) {
    case FailureKind::listen:
      return "listen fail, error: ";
    case FailureKind::dial:
      return "seek fail, error: ";
    case FailureKind::send:
      return "seek fail 2, error: ";
    // These four kinds share one label, so only the text after it tells them apart.
    case FailureKind::tooLong:
    case FailureKind::dropped:
    case FailureKind::receive:
    case FailureKind::full:
      return "seek fail 3, error: ";
    case FailureKind::save:
      return "save fail, error: ";
  }
  return {};
}

void appendFailureText(std::string& out, const Failure& failure) {
  std::string endpoints;
  switch (failure.kind) {
    case FailureKind::listen:
      appendEndpoint(endpoints, failure.local);
      out += failureText("listen", endpoints, failure.error);
      return;
    case FailureKind::dial:
      appendEndpoint(endpoints, failure.remote);
      out += failureText("dial", endpoints, failure.error);
      return;
    // With neither address known, no network and the interface "eth0", the endpoints read "?->? on
    // eth0".
    case FailureKind::send:
      appendEndpoint(endpoints, failure.local);
      endpoints += "->";
      // A named network takes the place of the remote address, which is then not shown even if it
      // is set.
      if (!failure.network.empty()) {
        endpoints += failure.network;
      } else {
        appendEndpoint(endpoints, failure.remote);
      }
      if (!failure.interface.empty()) {
        endpoints += " on ";
        endpoints += failure.interface;
      }
      out += failureText("write", endpoints, failure.error);
      // The count follows the error: 1 gives ", 1 probe not sent in this pass", 3 gives ", 3
      // probes not sent in this pass", and 0 adds nothing.
      if (failure.unsent > 0) {
        out += ", ";
        out += std::to_string(failure.unsent);
        out += failure.unsent == 1 ? " probe" : " probes";
        out += " not sent in this pass";
      }
      return;
    case FailureKind::tooLong:
    case FailureKind::receive:
      appendEndpoint(endpoints, failure.local);
      out += failureText("read", endpoints, failure.error);
      return;
    // There is no call or error code to show here, so the text is put together without
    // failureText: 2 lost to a full buffer at an unknown address give "read udp ?: 2 answers lost:
    // receive buffer full".
    case FailureKind::dropped:
      out += "read udp ";
      appendEndpoint(out, failure.local);
      out += ": ";
      out += std::to_string(failure.dropped);
      out += failure.dropped == 1 ? " answer lost: " : " answers lost: ";
      out += lossReason(failure.loss);
      return;
    case FailureKind::full:
      out += "read udp ";
      appendEndpoint(out, failure.local);
      out += ": device roster full at ";
      out += std::to_string(failure.capacity);
      out += " devices: answers from further devices are shown but not followed";
      return;
    // The path goes in as it is; escaping is left to whoever writes the finished message, as
    // appendFailureLine does.
    case FailureKind::save:
      out += "write ";
      out += failure.path;
      out += ": ";
      out += failure.error.call;
      out += ": ";
      out += errorMessage(failure.error.code);
      return;
  }
}

void appendFailureMessage(std::string& out, const Failure& failure) {
  // No separator is needed between the two, because each label ends in a colon and a blank.
  out += failureLabel(failure.kind);
  appendFailureText(out, failure);
}

std::string failureMessage(const Failure& failure) {
  std::string message;
  appendFailureMessage(message, failure);
  return message;
}

void appendFailureLine(std::string& out, const Failure& failure) {
  appendOneLine(out, failureMessage(failure));
}

}  // namespace ds
