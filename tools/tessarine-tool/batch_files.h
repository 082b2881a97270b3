// The batch's names under --out-dir and its small file and path helpers, shared by the
// parent (batch.cpp, batch_plan.cpp, batch_run.cpp) and the child (batch_child.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tool::batch {

using json = nlohmann::json;

// The hidden first argument of the child mode: convert --batch-one IN STAGE NAME TO VERIFY
// converts one file as a child of the batch does (the batch calls it after fork).
constexpr char kChildMode[] = "--batch-one";
// Under --out-dir: one JSON line per conversion, the last line of an input counting.
constexpr char kStateName[] = ".tessarine-convert.jsonl";
// Staging folders, one per running child, in the folder its outputs go to.
constexpr char kStagingPrefix[] = ".tess-convert-";
constexpr char kResultName[] = ".tess-result.json";
constexpr char kLogName[] = ".tess-log.txt";
// Part of the options fingerprint: raise it when the batch's outputs change for the same
// options, so that a re-run redoes them.
constexpr char kLayoutVersion[] = "1";

std::string Dump(const json& j);
std::string Lower(std::string s);
std::string StemOf(const std::string& name);
std::string ExtensionOf(const std::string& name);
std::string RelFolder(const std::string& rel);
bool StaysBeside(const std::string& name);
bool StartsWith(const std::string& s, const char* prefix);
double Now();
bool MakeFolders(const std::string& path, std::string* why);

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator<(const FileId& a, const FileId& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  }
};

bool IdOf(const std::string& path, FileId* id);
int64_t MTime(const std::string& path);
int64_t SizeOf(const std::string& path);
bool SameBytes(const std::string& a, const std::string& b);
bool IsDiskFull(const std::string& text);
bool ParseWhole(const std::string& text, long long lo, long long hi, long long* value);
std::string Seconds(double s);

}  // namespace tool::batch
