// Endpoint text: how a UDP endpoint is written in every message, e.g. 192.168.1.20:9981,
// [2001:db8::1]:9982 or [fe80::1%eth0]:9981.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

#include "net/address.hpp"

namespace ds {

// The address alone: IPv4 and IPv4-mapped IPv6 addresses in dotted decimal, any other IPv6
// address in RFC 5952 form, without zone or brackets. An address of another family, or one too
// short for its family, is written as "?".
void appendAddressText(std::string& out, const sockaddr* address, socklen_t size);

// The address, then the port; an IPv6 one that is not mapped goes in brackets, with `zone` after
// a '%' where it has a scope (the scope's number where `zone` is empty).
void appendEndpointText(std::string& out, const sockaddr* address, socklen_t size,
                        std::string_view zone = {});

std::string endpointText(const sockaddr* address, socklen_t size, std::string_view zone = {});
std::string endpointText(const Address& address, std::string_view zone = {});

}  // namespace ds
