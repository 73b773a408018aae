#include "headers/body.h"

namespace fennrow::headers {
namespace {

constexpr size_t kLongestBlankRun = 64 * 1024;
// The normal form is digested in pieces of about this size: small, as the
// bodies are read on many threads at once, each holding one piece.
constexpr size_t kDigestPiece = 16 * 1024;

}  // namespace

BodyNormaliser::BodyNormaliser() : checksum_(std::in_place) {}

BodyNormaliser::BodyNormaliser(std::string* text) : text_(text) {}

BodyNormaliser::~BodyNormaliser() = default;

void BodyNormaliser::Emit(std::string_view bytes) {
  out_ += bytes;
  if (out_.size() >= kDigestPiece) Flush();
}

void BodyNormaliser::Flush() {
  if (text_) {
    *text_ += out_;
  } else if (!out_.empty()) {
    checksum_->Add(out_);
  }
  out_.clear();
}

void BodyNormaliser::Add(std::string_view bytes) {
  size_ += bytes.size();
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char c = *p;
    if (c == '\n') {
      blanks_.clear();
      ++breaks_;
      ++p;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      blanks_ += c;
      ++p;
      if (blanks_.size() > kLongestBlankRun) {
        for (; breaks_ > 0; --breaks_) Emit("\n");
        Emit(blanks_);
        blanks_.clear();
        any_ = true;
      }
      continue;
    }
    for (; breaks_ > 0; --breaks_) Emit("\n");
    if (!blanks_.empty()) {
      Emit(blanks_);
      blanks_.clear();
    }
    // The run of other bytes up to the next blank or line break goes as
    // it stands.
    const char* q = p + 1;
    while (q < end && *q != '\n' && *q != ' ' && *q != '\t' && *q != '\r') ++q;
    Emit(std::string_view(p, static_cast<size_t>(q - p)));
    any_ = true;
    p = q;
  }
}

BodyPrint BodyNormaliser::Finish() {
  if (any_) Emit("\n");
  Flush();
  BodyPrint print;
  print.size = size_;
  if (checksum_) print.digest = checksum_->Finish();
  return print;
}

std::string BodyNormaliser::NormalForm(std::string_view body) {
  std::string text;
  BodyNormaliser normaliser(&text);
  normaliser.Add(body);
  normaliser.Finish();
  return text;
}

BodyPrint PrintBody(std::string_view body) {
  BodyNormaliser normaliser;
  normaliser.Add(body);
  return normaliser.Finish();
}

}  // namespace fennrow::headers
