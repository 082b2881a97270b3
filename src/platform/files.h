// Files as the formats use them: whole-file reads, and writes that never leave a damaged
// target behind.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// Reads a whole file. nullopt when it cannot be opened or read, or is not a regular file.
std::optional<std::string> ReadWholeFile(const std::string& utf8Path);

// Writes data to a temporary file in the target's directory and renames it over the target,
// so a failed write leaves any existing file as it was. False on any failure, with the
// system's reason ("No space left on device") in why when given.
bool WriteFileAtomically(const std::string& utf8Path, std::string_view data,
                         std::string* why = nullptr);
// The same with the file's bytes given as pieces written one after the other, so that a
// caller need not join them into one string first.
bool WriteFileAtomically(const std::string& utf8Path,
                         std::initializer_list<std::string_view> pieces,
                         std::string* why = nullptr);
bool WriteFileAtomically(const std::string& utf8Path, const std::vector<std::string_view>& pieces,
                         std::string* why = nullptr);

// Current directory as UTF-8 ("" when it cannot be read) and changing it.
std::string CurrentDirectory();
bool SetCurrentDirectory(const std::string& utf8Path);

bool FileExists(const std::string& utf8Path);

// The folder that holds the running program ("" when it cannot be told).
std::string ExecutableDirectory();
// Where one of the program's own data files is ("pict/ButtonOK.png", "model/pavo1.43a.dae"):
// beside the current directory as the program has always looked, else beside the executable
// (a build tree), else in the installed data folder (PREFIX/share/tessarine beside
// PREFIX/bin). The first of these that exists; the current directory's when none does.
std::string FindDataFile(std::string_view relative);
bool IsDirectory(const std::string& utf8Path);
// The folder part of a path: "." when it has none, "/" for a file in the root.
std::string FolderOf(const std::string& utf8Path);
bool IsRegularFile(const std::string& utf8Path);

// The name of an entry of folder ("" for the current directory) that equals name without
// regard to ASCII case; "" when none (any one of them when several do). Reads at most
// maxEntries entries, so a huge folder costs a bounded time.
std::string FindNameIgnoringCase(const std::string& folder, std::string_view name,
                                 size_t maxEntries = 10000);

}  // namespace tess
