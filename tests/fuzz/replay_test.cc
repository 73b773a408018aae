// Every fuzz target over its seed corpus (corpus/TARGET/) and over every
// input that once failed it (regressions/TARGET/), as ordinary tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz.h"

namespace fennrow::fuzz {
namespace {

// ADD_FAILURE_AT records a nonfatal failure at the check's own place and returns to the check
// instead of ending the process; the trace set in the loop below adds the path of the input.
void RecordFailure(const char* condition, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "check failed: " << condition;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzReplay, EveryTargetPassesItsCorpusAndRegressions) {
  SetFailureHandler(RecordFailure);
  const std::filesystem::path root = FENNROW_FUZZ_DATA;
  // With an empty registry the loop below would pass without running anything.
  ASSERT_FALSE(Targets().empty());
  for (const Target& target : Targets()) {
    size_t inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      const std::filesystem::path folder = root / kind / target.name;
      // A target may lack either folder, for instance one with no regressions; a target that lacks
      // both ends with inputs at 0 and fails after the loop.
      if (!std::filesystem::is_directory(folder)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        const std::string input = ReadFile(entry.path());
        target.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++inputs;
      }
    }
    EXPECT_GT(inputs, 0u) << target.name << " has no seed corpus";
  }
}

}  // namespace
}  // namespace fennrow::fuzz
