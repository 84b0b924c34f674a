/*
 * Checks the part of a failure message without its label: operation, "udp", endpoints, call and
 * the system's error text, joined in that order. The endpoints are passed as finished text, so no
 * address is formatted here.
 */
#include "text/failure_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace ds {
namespace {

TEST(FailureText, NamesOperationEndpointsCallAndHostMessage) {
  struct Case {
    const char* operation;
    const char* endpoints;
    SysError error;
    const char* expected;
  };
  const Case cases[] = {
      {"dial",
       "255.255.255.255:9981",
       {"connect", ENETUNREACH},
       "dial udp 255.255.255.255:9981: connect: Network is unreachable"},
      {"write",
       "198.51.100.1:40000->255.255.255.255:9981",
       {"send", EPERM},
       "write udp 198.51.100.1:40000->255.255.255.255:9981: send: Operation not permitted"},
      {"read",
       "[::]:9982",
       {"recvmmsg", EMSGSIZE},
       "read udp [::]:9982: recvmmsg: Message too long"},
      {"listen",
       "[::]:9982",
       {"bind", EADDRINUSE},
       "listen udp [::]:9982: bind: Address already in use"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureText(c.operation, c.endpoints, c.error), c.expected);
  }
}

// 99999 is not an error number the system defines, so the C library's fallback text, which
// includes the number, is expected.
TEST(FailureText, UnknownErrorCodeStillHasAMessage) {
  EXPECT_EQ(errorMessage(99999), "Unknown error 99999");
}

}  // namespace
}  // namespace ds
