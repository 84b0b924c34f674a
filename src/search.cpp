/*
 * Opens the reply port, starts the probes, then loops for good: each batch of datagrams becomes
 * text in `out`, written with one call. Only a failed listen or receive leaves the function, both
 * with status 1.
 */
#include "search.hpp"

#include <cerrno>

#include "failure_text.hpp"
#include "messages.hpp"
#include "protocol.hpp"
#include "seek.hpp"
#include "udp.hpp"

namespace ds {

int search(Console& console) {
  Address tried = Address::ipv6Any(replyPort);
  auto listener = openListener(tried);
  // Only a host without IPv6 falls back to IPv4; `tried` follows, so a failure names the endpoint
  // last attempted.
  if (!listener.ok() && listener.error().code == EAFNOSUPPORT) {
    tried = Address::ipv4Any(replyPort);
    listener = openListener(tried);
  }
  if (!listener.ok()) {
    console.write(formatted(listenFailFormat,
                            {failureText("listen", endpointText(tried), listener.error())}));
    return 1;
  }
  console.write(banner);
  // Comes after the listener is open, so that early answers find the port bound.
  startSeek(console);

  const auto local = localAddress(listener.value());
  const std::string localText = local.ok() ? endpointText(local.value()) : endpointText(tried);
  // Built once, as it names no sender and so fits every oversized datagram.
  const std::string oversizedText = formatted(
      receiveFailFormat, {failureText("read", localText, {BatchReceiver::receiveCall, EMSGSIZE})});
  BatchReceiver receiver(listener.value());
  std::string out;
  std::string sender;
  for (;;) {
    auto batch = receiver.receive();
    if (!batch.ok()) {
      console.write(formatted(receiveFailFormat, {failureText("read", localText, batch.error())}));
      return 1;
    }
    out.clear();
    for (const Datagram& datagram : batch.value()) {
      if (datagram.oversized) {
        out.append(oversizedText);
        continue;
      }
      sender.clear();
      appendEndpointText(sender, datagram.sender, datagram.senderSize);
      appendAnswer(out, sender, datagram.payload, console.isTerminal());
    }
    console.write(out);
  }
}

}  // namespace ds
