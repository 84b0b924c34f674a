// The output a run's options ask for, chosen here, above every mode: the run and the outputs
// know nothing of one another's choice.
#pragma once

#include <memory>

#include "base/console.hpp"
#include "cli/options.hpp"
#include "output/output.hpp"

namespace ds {

std::unique_ptr<Output> makeOutput(const Console& console, const Options& options);

}  // namespace ds
