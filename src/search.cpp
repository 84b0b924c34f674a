#include "search.hpp"

#include <cerrno>

#include "failure_text.hpp"
#include "messages.hpp"
#include "protocol.hpp"
#include "seek.hpp"
#include "terminal_text.hpp"
#include "udp.hpp"

namespace ds {

void appendAnswer(std::string& out, std::string_view sender, std::string_view payload,
                  bool terminalSafe) {
  // The payload is the last piece, so it can be escaped straight into `out`.
  const std::size_t payloadMark = answerFormat.rfind("%s");
  appendFormatted(out, answerFormat.substr(0, payloadMark), {sender});
  if (terminalSafe) {
    appendTerminalSafe(out, payload);
  } else {
    out.append(payload);
  }
  out.append(answerFormat.substr(payloadMark + 2));
}

int search(Console& console) {
  Address tried = Address::ipv6Any(replyPort);
  auto listener = openListener(tried);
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
  startSeek(console);

  const auto local = localAddress(listener.value());
  const std::string localText = local.ok() ? endpointText(local.value()) : endpointText(tried);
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
