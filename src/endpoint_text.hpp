// Endpoint text: how a UDP endpoint is written in every message, e.g. 192.168.1.20:9981,
// [2001:db8::1]:9982 or [fe80::1%eth0]:9981.
#pragma once

#include <net/if.h>
#include <sys/socket.h>

#include <string>

namespace ds {

// Writes the name of interface `index` into `name`; false where no name is known.
using InterfaceNamer = bool (*)(unsigned index, char (&name)[IF_NAMESIZE]);

// The host's own interface names.
bool hostInterfaceName(unsigned index, char (&name)[IF_NAMESIZE]);

// IPv4 and IPv4-mapped IPv6 addresses in dotted decimal; any other IPv6 address in RFC 5952 form
// with its zone, in brackets; then the port. An address of another family, or one too short for
// its family, is written as "?".
void appendEndpointText(std::string& out, const sockaddr* address, socklen_t size,
                        InterfaceNamer interfaceName = hostInterfaceName);

std::string endpointText(const sockaddr* address, socklen_t size,
                         InterfaceNamer interfaceName = hostInterfaceName);

}  // namespace ds
