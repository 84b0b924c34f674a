#include "output.hpp"

namespace ds {

std::unique_ptr<Output> makeWatchOutput(const Console& /*console*/, const Options& /*options*/) {
  return nullptr;
}

}  // namespace ds
