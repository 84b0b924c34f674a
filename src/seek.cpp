/*
 * Opens one socket to the broadcast endpoint and sends the same datagram on it at a fixed
 * interval, turning failures into console lines.
 */
#include "seek.hpp"

#include <thread>

#include "failure_text.hpp"
#include "messages.hpp"
#include "protocol.hpp"
#include "udp.hpp"

namespace ds {

void seek(Console& console) {
  const Address dstAddr = Address::ipv4(broadcastAddress, probePort);
  const std::string remote = endpointText(dstAddr);
  auto conn = openBroadcaster(dstAddr);
  if (!conn.ok()) {
    console.write(formatted(dialFailFormat, {failureText("dial", remote, conn.error())}));
    return;
  }
  const auto local = localAddress(conn.value());
  const std::string endpoints = (local.ok() ? endpointText(local.value()) : "?") + "->" + remote;
  for (;;) {
    // A failed send is reported and the loop goes on, so the next interval tries again on the same
    // socket.
    if (const SysError err = sendDatagram(conn.value(), probeMessage); err.code != 0) {
      console.write(formatted(sendFailFormat, {failureText("write", endpoints, err)}));
    }
    std::this_thread::sleep_for(probeInterval);
  }
}

// The detached thread holds a reference to `console`, which must therefore outlive it.
void startSeek(Console& console) { std::thread(seek, std::ref(console)).detach(); }

}  // namespace ds
