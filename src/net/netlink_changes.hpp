// Hearing that the host's links or addresses changed, without asking for the whole list again on
// every look: a netlink socket subscribed to the groups that say so.
#pragma once

#include "base/fd.hpp"

namespace ds {

// A socket that hears the notifications of `groups` (RTMGRP_...); none where the host refuses one.
Fd openNetlinkChanges(unsigned groups);

// Whether a notification came on `changes` since the last look, taking all that wait. Always
// true without a socket: nothing then says that nothing changed.
bool changesCame(const Fd& changes);

}  // namespace ds
