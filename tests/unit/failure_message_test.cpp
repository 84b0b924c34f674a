/*
 * Compares the complete text of each kind of failure: a label, the operation with its endpoints,
 * the interface where one is given, the call and the system's message for its error code. The
 * `Failure` factories fill in the parts and `failureMessage` joins them; `appendFailureLine` also
 * makes the result fit for one line of output. The expected strings contain the system's own error
 * messages, so they hold for a C library with the same wording.
 */
#include "output/failure_message.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace ds {
namespace {

// Dereferences without a check, so `text` has to be a numeric address that parses. A scope shows
// up in the message as a zone: fe80::1 with 3 reads [fe80::1%3].
Address at(const char* text, std::uint16_t port, unsigned scope = 0) {
  return *Address::parse(text, port, scope);
}

TEST(FailureMessage, EachFailureReadsAsItsLabelThenWhatWasDoneWhereAndWhy) {
  const Address listener = Address::ipv6Any(9982);
  const Address broadcast = at("255.255.255.255", 9981);
  // An unknown source address is written as "?", and " on eth9" appears only where an interface is
  // passed. For `tooLong`, the sender and the 1400 bytes stay out of the message, which reads like
  // any other failed receive. A count of 1 takes "answer" and 37 takes "answers"; the rest of the
  // sentence is the same for both.
  const struct {
    Failure failure;
    const char* expected;
  } cases[] = {
      {Failure::listen(listener, {"bind", EADDRINUSE}),
       "listen fail, error: listen udp [::]:9982: bind: Address already in use"},
      {Failure::listen(Address::ipv4Any(9982), {"bind", EACCES}),
       "listen fail, error: listen udp 0.0.0.0:9982: bind: Permission denied"},
      {Failure::dial(broadcast, {"connect", ENETUNREACH}),
       "seek fail, error: dial udp 255.255.255.255:9981: connect: Network is unreachable"},
      {Failure::send(at("198.51.100.1", 40000), broadcast, {"send", EPERM}),
       "seek fail 2, error: write udp 198.51.100.1:40000->255.255.255.255:9981: send: "
       "Operation not permitted"},
      {Failure::send(std::nullopt, broadcast, {"send", ENETDOWN}),
       "seek fail 2, error: write udp ?->255.255.255.255:9981: send: Network is down"},
      {Failure::send(std::nullopt, broadcast, {"if_nametoindex", ENODEV}, "eth9"),
       "seek fail 2, error: write udp ?->255.255.255.255:9981 on eth9: if_nametoindex: No such "
       "device"},
      {Failure::send(at("198.51.100.1", 40000), broadcast, {"sendmsg", ENETUNREACH}, "veth0"),
       "seek fail 2, error: write udp 198.51.100.1:40000->255.255.255.255:9981 on veth0: sendmsg: "
       "Network is unreachable"},
      {Failure::send(at("fe80::1", 40000, 3), at("fe80::2", 9981, 3), {"sendto", EHOSTUNREACH}),
       "seek fail 2, error: write udp [fe80::1%3]:40000->[fe80::2%3]:9981: sendto: No route to "
       "host"},
      {Failure::receive(listener, {"recvmmsg", EBADF}),
       "seek fail 3, error: read udp [::]:9982: recvmmsg: Bad file descriptor"},
      {Failure::tooLong(listener, {"recvmmsg", EMSGSIZE}, at("198.51.100.2", 4000), 1400),
       "seek fail 3, error: read udp [::]:9982: recvmmsg: Message too long"},
      {Failure::lost(listener, Loss::bufferFull, 1),
       "seek fail 3, error: read udp [::]:9982: 1 answer lost: receive buffer full"},
      {Failure::lost(listener, Loss::bufferFull, 37),
       "seek fail 3, error: read udp [::]:9982: 37 answers lost: receive buffer full"},
      {Failure::lost(Address::ipv4Any(9982), Loss::unread, 1),
       "seek fail 3, error: read udp 0.0.0.0:9982: 1 answer lost: the run ended before they were "
       "received"},
      {Failure::lost(listener, Loss::unread, 13321),
       "seek fail 3, error: read udp [::]:9982: 13321 answers lost: the run ended before they were "
       "received"},
      {Failure::lost(listener, Loss::unshown, 7),
       "seek fail 3, error: read udp [::]:9982: 7 answers lost: the run ended before they were "
       "shown"},
      {Failure::full(listener, 65536),
       "seek fail 3, error: read udp [::]:9982: device roster full at 65536 devices: answers from "
       "further devices are shown but not followed"},
      {Failure::save("/var/lib/x/known.json", {"rename", EACCES}),
       "save fail, error: write /var/lib/x/known.json: rename: Permission denied"},
  };
  for (const auto& c : cases) {
    // The whole string is compared, so a change of label, spacing or order in the message fails
    // here.
    EXPECT_EQ(failureMessage(c.failure), c.expected);
  }
}

TEST(FailureMessage, OneLineEscapesWhatATerminalWouldActOnAndEndsInLineFeed) {
  std::string out;
  // The line feed in the path comes out as the four characters \x0A, which leaves the one at the
  // end as the only real line feed. A reader can therefore still split the output into messages by
  // line.
  appendFailureLine(out, Failure::save("a\nb", {"open", ENOENT}));
  EXPECT_EQ(out, "save fail, error: write a\\x0Ab: open: No such file or directory\n");
}

}  // namespace
}  // namespace ds
