#include "options/comparison_options.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/platform/layer.h"
#include "util/error.h"

namespace fennrow::options {
namespace {

class ComparisonOptionsLoad : public ::testing::Test {
 protected:
  std::u16string Settings(const std::string& text) {
    std::filesystem::path p = folder_.path() / "Fennrow.ini";
    testing::WriteAll(p, text);
    return p.u16string();
  }

  testing::TempFolder folder_;
};

TEST_F(ComparisonOptionsLoad, MissingFileSectionOrKeyGivesTheDefaults) {
  const std::string rows[] = {"", "[Other]\nSDT=1\nRDT=0\n", "[Fennrow]\nUnrelated=1\n"};
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    bool sdt = true, rdt = false;
    LoadComparisonOptions(Settings(text), sdt, rdt);
    EXPECT_FALSE(sdt);
    EXPECT_TRUE(rdt);
  }
  bool sdt = true, rdt = false;
  LoadComparisonOptions((folder_.path() / "missing.ini").u16string(), sdt, rdt);
  EXPECT_FALSE(sdt);
  EXPECT_TRUE(rdt);
}

TEST_F(ComparisonOptionsLoad, ValuesGoThroughTheBooleanConversion) {
  struct Row {
    const char* sdt;
    const char* rdt;
    bool expectedSdt, expectedRdt;
  };
  const Row rows[] = {
      {"1", "0", true, false},      {"true", "FALSE", true, false}, {"-1", "2", true, true},
      {"0.0", "0", false, false},   {" True ", "&H0", true, false}, {"1,000", "0E5", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.sdt) + " / " + row.rdt);
    bool sdt = !row.expectedSdt, rdt = !row.expectedRdt;
    LoadComparisonOptions(Settings(std::string("[Fennrow]\nSDT=") + row.sdt + "\nRDT=" + row.rdt + "\n"), sdt, rdt);
    EXPECT_EQ(sdt, row.expectedSdt);
    EXPECT_EQ(rdt, row.expectedRdt);
  }
}

// A bad value fails with the type mismatch; the flag being read keeps its
// value, and so does every flag read after it.
TEST_F(ComparisonOptionsLoad, ABadValueStopsTheLoadWhereItIs) {
  struct Row {
    const char* text;
    bool expectedSdt, expectedRdt;  // starting from SDT=true, RDT=false
  };
  const Row rows[] = {
      {"[Fennrow]\nSDT=\nRDT=1\n", true, false},
      {"[Fennrow]\nSDT=yes\nRDT=1\n", true, false},
      {"[Fennrow]\nSDT=0\nRDT=on\n", false, false},
      {"[Fennrow]\nRDT=\n", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    bool sdt = true, rdt = false;
    std::optional<int32_t> number;
    try {
      LoadComparisonOptions(Settings(row.text), sdt, rdt);
    } catch (const RuntimeError& e) {
      number = e.Number();
    }
    EXPECT_EQ(number, errors::kTypeMismatch);
    EXPECT_EQ(sdt, row.expectedSdt);
    EXPECT_EQ(rdt, row.expectedRdt);
  }
}

}  // namespace
}  // namespace fennrow::options
