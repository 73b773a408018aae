#include "cli/near_miss.h"

#include "dedup/duplicates.h"

namespace fennrow::cli {
namespace {

char16_t LowerCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c < 0x80) return c;
  // Latin-1 capitals, but for the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // Latin Extended-A pairs its letters as capital, small.
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return static_cast<char16_t>(c + 1);
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return static_cast<char16_t>(c + 1);
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return static_cast<char16_t>(c + 1);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);  // Greek
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);  // full-width Latin
  return c;
}

// The full-width katakana of the half-width forms U+FF66 to U+FF9D, and the
// punctuation of U+FF61 to U+FF65.
constexpr char16_t kKatakana[] =
    u"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
constexpr char16_t kKanaPunctuation[] = u"。「」、・";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0 || c == 0x3000; }

// Half-width katakana and the voicing marks that follow them become one
// full-width character; full-width ASCII becomes ASCII.
std::u16string Narrowed(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xFF01 && c <= 0xFF5E) {
      out += static_cast<char16_t>(c - 0xFEE0);
    } else if (c == 0x3000) {
      out += u' ';
    } else if (c >= 0xFF61 && c <= 0xFF65) {
      out += kKanaPunctuation[c - 0xFF61];
    } else if (c >= 0xFF66 && c <= 0xFF9D) {
      char16_t kana = kKatakana[c - 0xFF66];
      const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
      // Voiced (ﾞ) and semi-voiced (ﾟ) forms follow their base in the
      // full-width block: カ ガ, ハ バ パ.
      const bool voiceable = (kana >= u'カ' && kana <= u'ト') || (kana >= u'ハ' && kana <= u'ホ') || kana == u'ウ';
      if (next == 0xFF9E && voiceable) {
        kana = kana == u'ウ' ? u'ヴ' : static_cast<char16_t>(kana + 1);
        ++i;
      } else if (next == 0xFF9F && kana >= u'ハ' && kana <= u'ホ') {
        kana = static_cast<char16_t>(kana + 2);
        ++i;
      }
      out += kana;
    } else if (c == 0xFF9E) {
      out += u'゛';
    } else if (c == 0xFF9F) {
      out += u'゜';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::u16string Folded(std::u16string_view text, unsigned folds) {
  std::u16string out = folds & kFoldWidth ? Narrowed(text) : std::u16string(text);
  if (folds & kFoldCase) {
    for (char16_t& c : out) c = LowerCase(c);
  }
  if (folds & kFoldBlanks) {
    std::u16string squeezed;
    bool blank = false;
    for (char16_t c : out) {
      if (IsBlank(c)) {
        blank = true;
        continue;
      }
      if (blank && !squeezed.empty()) squeezed += u' ';
      blank = false;
      squeezed += c;
    }
    out = std::move(squeezed);
  }
  return out;
}

std::optional<unsigned> NearMiss(std::u16string_view a, std::u16string_view b) {
  if (a == b) return std::nullopt;
  // One way first, then two, then all three.
  const unsigned tries[] = {kFoldCase,
                            kFoldWidth,
                            kFoldBlanks,
                            kFoldCase | kFoldWidth,
                            kFoldCase | kFoldBlanks,
                            kFoldWidth | kFoldBlanks,
                            kFoldCase | kFoldWidth | kFoldBlanks};
  for (unsigned folds : tries) {
    if (Folded(a, folds) == Folded(b, folds)) return folds;
  }
  return std::nullopt;
}

std::string FoldNames(unsigned folds) {
  std::string names;
  const std::pair<unsigned, const char*> all[] = {{kFoldCase, "letter case"}, {kFoldWidth, "width"},
                                                   {kFoldBlanks, "blanks"}};
  int count = 0;
  for (const auto& [fold, name] : all) count += (folds & fold) != 0;
  int k = 0;
  for (const auto& [fold, name] : all) {
    if (!(folds & fold)) continue;
    if (k > 0) names += k + 1 == count ? " and " : ", ";
    names += name;
    ++k;
  }
  return names;
}

std::vector<NearMissPair> FindNearMisses(host::Items& items, int32_t count, const options::ComparisonOptions& options) {
  constexpr unsigned kAll = kFoldCase | kFoldWidth | kFoldBlanks;
  struct Texts {
    std::u16string subject, sender, foldedSubject, foldedSender;
  };
  const size_t n = static_cast<size_t>(count);
  std::vector<Texts> texts(n);
  std::vector<dedup::MailKey> exact(n), folded(n);
  for (int32_t i = 1; i <= count; ++i) {
    std::shared_ptr<host::MailItem> mail = items.Item(i)->AsMailItem();
    if (!mail) continue;
    const size_t k = static_cast<size_t>(i - 1);
    Texts& t = texts[k];
    t.subject = mail->Subject();
    t.sender = mail->SenderName();
    t.foldedSubject = Folded(t.subject, kAll);
    t.foldedSender = Folded(t.sender, kAll);
    dedup::MailKey& key = exact[k];
    key.isMail = true;
    key.sentOn = mail->SentOn();
    key.receivedTime = mail->ReceivedTime();
    key.textHash = dedup::TextHash(t.subject, t.sender);
    folded[k] = key;
    folded[k].textHash = dedup::TextHash(t.foldedSubject, t.foldedSender);
  }
  const std::vector<dedup::Verdict> verdicts = dedup::FindDuplicates(exact, options, [&](size_t a, size_t b) {
    return texts[a].subject == texts[b].subject && texts[a].sender == texts[b].sender;
  });
  std::vector<uint32_t> matches;
  const std::vector<dedup::Verdict> alike = dedup::FindDuplicates(
      folded, options,
      [&](size_t a, size_t b) {
        return texts[a].foldedSubject == texts[b].foldedSubject && texts[a].foldedSender == texts[b].foldedSender;
      },
      &matches);
  std::vector<NearMissPair> pairs;
  for (size_t k = 0; k < n; ++k) {
    if (alike[k] != dedup::Verdict::Duplicate || verdicts[k] != dedup::Verdict::Keep) continue;
    const Texts& a = texts[matches[k]];
    const Texts& b = texts[k];
    std::string why;
    if (std::optional<unsigned> folds = NearMiss(a.subject, b.subject)) why = "subjects differ only in " + FoldNames(*folds);
    if (std::optional<unsigned> folds = NearMiss(a.sender, b.sender))
      why += (why.empty() ? "" : "; ") + std::string("sender names differ only in ") + FoldNames(*folds);
    pairs.push_back({static_cast<int32_t>(k + 1), static_cast<int32_t>(matches[k] + 1), std::move(why)});
  }
  return pairs;
}

}  // namespace fennrow::cli
