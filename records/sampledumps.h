#pragma once
// The raw sample files written when an archived examination is opened for
// analysis: headerless 32-bit little-endian samples, one file per lead, in the
// layout of the recording screens' sample files. File names come from a fixed
// set of lead names only, so that a name read from the archive (or from an
// imported file) can never choose where a file is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace z8::dumps {

struct DumpFile {
  const char* name;
  int lead;  // lead number in the entry's signal map
};

// The files of a 12-lead entry, in writing order: 'S' the two limb leads and
// V1-V6, 'A' the four independent leads, any other system the 'S' names over
// leads 0 to 7.
std::vector<DumpFile> Files12(char leadSystem);

// A lead's name as the program gives it: the lead-name table of both lead
// systems, the 12-lead file names, or a lead number 0-11.
bool IsKnownLeadName(const std::string& name);

// `folder`/`name` when the name is a known lead name; none otherwise.
std::optional<std::filesystem::path> FilePath(const std::filesystem::path& folder, const std::string& name);

enum class WriteResult { Ok, CannotCreate, CannotWrite };

// Creates or truncates `file` and writes `count` samples of `samples`, little
// endian; fewer samples than `count` is a failed write.
WriteResult WriteSamples(const std::filesystem::path& file, const std::vector<std::int32_t>& samples,
                         std::size_t count);

}  // namespace z8::dumps
