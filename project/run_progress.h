#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "project/project_record.h"

namespace trelvane {

// What a run over a list of projects (a batch, a merge's sources) tells every front in the same
// two ways, so that a front draws both kinds of run with the same code.

// The share of the list already done (0 to 100, a fraction) and the label beside it.
using RunProgressCallback = std::function<void(double percent, const std::string& label)>;
// The project at a position of the list, counted from 0, has a new status.
using RunStatusCallback = std::function<void(std::size_t position, RecordStatus status)>;

}  // namespace trelvane
