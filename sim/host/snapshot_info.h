// What a snapshot file holds, for a person (vboard --snapshot-info): the
// board variant and image it was taken on, its board time and MCLK, and
// its sections with their sizes.  Read without a board: nothing is
// restored.
#pragma once

#include <string>

#include "sim/host/snapshot.h"

namespace vb {

// Throws StateError when the file is no snapshot this vboard reads.
std::string describe_snapshot(const Snapshot& s);

}  // namespace vb
