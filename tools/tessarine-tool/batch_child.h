// The child of a batch: converts one file into a staging folder and writes the result there
// as JSON for the parent (convert --batch-one IN STAGE NAME TO VERIFY).
#pragma once

#include "tool.h"

namespace tool::batch {

// Converts one file as a child of the batch does; the batch calls it after fork.
int RunChild(const Args& args);

}  // namespace tool::batch
