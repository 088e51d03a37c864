/*
 * Chooses the sample files for a lead system, builds their paths and writes them. Files12 pairs
 * names with lead numbers, FilePath turns a name into a path only after IsKnownLeadName accepts
 * it, and WriteSamples splits each sample into bytes itself, so the result does not depend on the
 * machine's byte order.
 */
#include "records/sampledumps.h"

#include <cstdio>
#include <memory>

#include "model/examination.h"

namespace z8::dumps {

namespace {
// V1 to V6 sit at leads 6 to 11; leads 2 to 5 get no file.
const DumpFile kStandard[] = {{"1", 0},  {"2", 1},  {"V1", 6},  {"V2", 7},
                              {"V3", 8}, {"V4", 9}, {"V5", 10}, {"V6", 11}};
const DumpFile kAdditional[] = {{"D", 0}, {"A", 1}, {"Ab", 3}, {"Li", 4}};
const DumpFile kOther[] = {{"1", 0},  {"2", 1},  {"V1", 2},  {"V2", 3},
                           {"V3", 4}, {"V4", 5}, {"V5", 6},  {"V6", 7}};
}  // namespace

std::vector<DumpFile> Files12(char leadSystem) {
  if (leadSystem == 'S') return {std::begin(kStandard), std::end(kStandard)};
  if (leadSystem == 'A') return {std::begin(kAdditional), std::end(kAdditional)};
  return {std::begin(kOther), std::end(kOther)};
}

// The names in kAdditional are not searched for here, so they pass only if LeadNames holds them.
bool IsKnownLeadName(const std::string& name) {
  for (const char* lead : LeadNames)
    if (name == lead) return true;
  for (const DumpFile& f : kStandard)
    if (name == f.name) return true;
  for (int lead = 0; lead < 12; ++lead)
    if (name == std::to_string(lead)) return true;
  return false;
}

std::optional<std::filesystem::path> FilePath(const std::filesystem::path& folder, const std::string& name) {
  if (!IsKnownLeadName(name)) return std::nullopt;
  std::filesystem::path file = folder / name;
  // Lead names hold no separator; the check keeps it so should the table ever change.
  if (file.parent_path() != folder || file.filename() != name) return std::nullopt;
  return file;
}

WriteResult WriteSamples(const std::filesystem::path& file, const std::vector<std::int32_t>& samples,
                         std::size_t count) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!f) return WriteResult::CannotCreate;
  if (samples.size() < count) return WriteResult::CannotWrite;
  std::vector<unsigned char> bytes(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    // Shifting an unsigned copy gives the same bytes everywhere: -2 is 0xFFFFFFFE and is written
    // FE FF FF FF.
    const auto v = static_cast<std::uint32_t>(samples[i]);
    bytes[i * 4] = static_cast<unsigned char>(v);
    bytes[i * 4 + 1] = static_cast<unsigned char>(v >> 8);
    bytes[i * 4 + 2] = static_cast<unsigned char>(v >> 16);
    bytes[i * 4 + 3] = static_cast<unsigned char>(v >> 24);
  }
  if (count > 0 && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    return WriteResult::CannotWrite;
  // Buffered data may fail to reach the disk only now, so the result counts; release() keeps the
  // deleter from closing again.
  if (std::fclose(f.release()) != 0) return WriteResult::CannotWrite;
  return WriteResult::Ok;
}

}  // namespace z8::dumps
