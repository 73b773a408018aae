// The bodies the matching by Message-ID compares: the streaming normal
// form against one written line by line from its definition, on random
// bodies read in random pieces.

#include "headers/body.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace fennrow::headers {
namespace {

// The definition: lines at LF, spaces, tabs and CRs off each line's end,
// the empty lines at the end dropped, each line ended by one LF.
std::string ReferenceNormalForm(const std::string& body) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string form;
  for (const std::string& line : lines) form += line + "\n";
  return form;
}

BodyPrint PrintInPieces(const std::string& body, std::mt19937& random) {
  BodyNormaliser normaliser;
  for (size_t at = 0; at < body.size();) {
    const size_t piece = std::min<size_t>(random() % 7, body.size() - at);
    normaliser.Add(std::string_view(body).substr(at, piece));
    at += piece;
  }
  return normaliser.Finish();
}

TEST(BodyNormalForm, AgreesWithTheDefinitionOnRandomBodies) {
  const std::vector<std::string> pieces = {"a", "xyz", " ", "\t", "\r", "\n", "\r\n", "  \r\n", "\xe3\x81\x82", "-- ",
                                           std::string("\0", 1)};
  std::mt19937 random(23);
  std::vector<std::string> bodies;
  for (int i = 0; i < 3000; ++i) {
    std::string body;
    for (int n = static_cast<int>(random() % 14); n > 0; --n) body += pieces[random() % pieces.size()];
    SCOPED_TRACE(testing::PrintToString(body));
    const std::string form = ReferenceNormalForm(body);
    EXPECT_EQ(BodyNormaliser::NormalForm(body), form);
    const BodyPrint print = PrintInPieces(body, random);
    EXPECT_EQ(print.size, body.size());
    EXPECT_EQ(print.digest, PrintBody(form).digest);  // the normal form is its own
    bodies.push_back(body);
  }
  // Prints agree exactly where the normal forms do.
  for (size_t k = 0; k + 1 < bodies.size(); k += 2) {
    SCOPED_TRACE(testing::PrintToString(bodies[k]) + " and " + testing::PrintToString(bodies[k + 1]));
    EXPECT_EQ(PrintBody(bodies[k]).digest == PrintBody(bodies[k + 1]).digest,
              ReferenceNormalForm(bodies[k]) == ReferenceNormalForm(bodies[k + 1]));
  }
}

TEST(BodyNormalForm, AgreesOrDiffersAsCopiesDo) {
  struct Row {
    std::string a, b;
    bool agree;
  };
  const Row rows[] = {
      {"Hello\r\nWorld\r\n", "Hello\nWorld\n", true},
      {"Hello  \nWorld\t\n", "Hello\nWorld", true},
      {"Hello\nWorld\n\n\n \n", "Hello\nWorld\n", true},
      {"", "\r\n\r\n", true},
      {"Hello\n\nWorld\n", "Hello\nWorld\n", false},  // a blank line inside counts
      {"\nHello\n", "Hello\n", false},                // and one at the start
      {" Hello\n", "Hello\n", false},                 // leading blanks count
      {"Hello World\n", "Hello  World\n", false},
      {"Hello\rWorld\n", "Hello\nWorld\n", false},  // a CR inside a line is no line end
      {"Hello\n", "hello\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.a) + " and " + testing::PrintToString(row.b));
    EXPECT_EQ(PrintBody(row.a).digest == PrintBody(row.b).digest, row.agree);
  }
}

TEST(BodyNormalForm, KeepsALongRunOfBlanksAsItStands) {
  const std::string run(70 * 1024, ' ');
  // Such a run at a line's end makes two bodies differ that would agree...
  EXPECT_NE(BodyNormaliser::NormalForm("a" + run + "\n"), "a\n");
  // ...but never lets two agree that differ.
  EXPECT_NE(PrintBody("a" + run + "b\n").digest, PrintBody("a" + run + "\nb\n").digest);
  EXPECT_EQ(BodyNormaliser::NormalForm("a" + run + "b"), "a" + run + "b\n");
}

// The digest is the SHA-256 of the normal form, also of one longer than a
// piece digested at a time (sha256sum of the same bytes).
TEST(BodyPrint, IsTheSha256OfTheNormalForm) {
  const auto hex = [](const std::array<uint8_t, 32>& digest) {
    std::string text;
    for (const uint8_t b : digest) text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
    return text;
  };
  EXPECT_EQ(hex(PrintBody("abc \r\n\r\n").digest), "edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb");
  EXPECT_EQ(hex(PrintBody(std::string(100000, 'x')).digest),
            "bfea3d32f999b72aa62c59ea58089c7d910d03a088fea16033b5fc1c4824e525");
}

}  // namespace
}  // namespace fennrow::headers
