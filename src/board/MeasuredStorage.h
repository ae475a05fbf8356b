#pragma once

#include <memory>

#include "board/Metrics.h"
#include "board/Storage.h"

namespace marbloon::board {

// A store that times each of its calls into `metrics`, and otherwise is `store`.
std::unique_ptr<Storage> MeasuredStorage(Storage& store, Metrics& metrics);

}  // namespace marbloon::board
