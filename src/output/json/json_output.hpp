// JSON Lines (-j): one record per answer, failure and device change, and a summary at the end.
#pragma once

#include <memory>

#include "base/console.hpp"
#include "output/output.hpp"

namespace ds {

std::unique_ptr<Output> makeJsonOutput(const Console& console);

}  // namespace ds
