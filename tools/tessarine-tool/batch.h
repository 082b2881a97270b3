// tessarine-tool convert over many files and folders: each file converted in a child process
// of its own, the results laid out under --out-dir. See docs/tool.md, "convert: a library at
// once".
#pragma once

#include "tool.h"

namespace tool {

// True when the convert command line asks for a batch: several inputs, a folder among them,
// --out-dir, --to, or the child mode the batch runs each file in.
bool IsBatchConvert(const Args& args);

// Runs the batch (or, in the child mode, converts one file of it).
int RunBatchConvert(const Args& args);

// The batch's part of convert --help, starting with an empty line.
const char* BatchUsage();

}  // namespace tool
