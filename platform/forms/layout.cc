/*
 * Turns the text of a form layout into a FormLayout, keeps the parsed results, and works out the
 * focus order. ParseFormLayout goes line by line: a LineReader made for each line splits it into
 * tokens and carries the form name and line number that Fail puts into the error. FormLayoutNamed
 * parses a layout on its first request and hands out the same object afterwards. TabOrder returns
 * pointers into the layout it is given, so that layout must stay alive and its control list
 * unchanged while they are used.
 */
#include "platform/forms/layout.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

namespace fennrow::platform::forms {
namespace {

// Names, kinds, settings and numbers are ASCII; a non-ASCII unit turns into
// '?', which matches no keyword.
std::string Ascii(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// The quotes are stripped from the text, so the flag is what tells a quoted word from a bare one:
// a caption must have it, a keyword or number must not.
struct Token {
  std::u16string text;
  bool quoted = false;
};

class LineReader {
 public:
  LineReader(std::u16string_view form, int line) : form_(Ascii(form)), line_(line) {}

  // Being noreturn, this lets callers go on without a return value, as KindOf does before it
  // dereferences its lookup. Until a form statement has been read, the name shows as "?".
  [[noreturn]] void Fail(const std::string& why) const {
    throw LayoutError("form layout " + (form_.empty() ? std::string("?") : form_) + ", line " +
                      std::to_string(line_) + ": " + why);
  }

  std::vector<Token> Split(std::u16string_view line) const {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
      // Skipping the carriage return lets files with CRLF line ends parse like those with LF.
      if (line[i] == u' ' || line[i] == u'\t' || line[i] == u'\r') {
        ++i;
        continue;
      }
      Token token;
      if (line[i] == u'"') {
        // For "OK" opening at index 4, the closing quote is found at 7, the text is the 2 units
        // from 5, and reading goes on at 8. A quote in the middle of a bare word is not special.
        const size_t end = line.find(u'"', i + 1);
        if (end == std::u16string_view::npos) Fail("unclosed quote");
        token.text = std::u16string(line.substr(i + 1, end - i - 1));
        token.quoted = true;
        i = end + 1;
      } else {
        size_t end = i;
        while (end < line.size() && line[end] != u' ' && line[end] != u'\t' && line[end] != u'\r') ++end;
        token.text = std::u16string(line.substr(i, end - i));
        i = end;
      }
      tokens.push_back(std::move(token));
    }
    return tokens;
  }

  double Number(const Token& token) const {
    const std::string text = Ascii(token.text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole token must be consumed, so 12.5 passes while 12pt stops early at the p and fails.
    // from_chars ignores the locale, so the decimal sign is a point on every system.
    if (token.quoted || ec != std::errc() || end != text.data() + text.size() || value < 0) {
      Fail("bad number '" + text + "'");
    }
    return value;
  }

  void SetForm(std::u16string_view form) { form_ = Ascii(form); }

 private:
  std::string form_;
  int line_;
};

ControlKind KindOf(const LineReader& reader, const std::string& word) {
  static const std::map<std::string, ControlKind> kinds = {
      {"frame", ControlKind::kFrame},       {"label", ControlKind::kLabel},
      {"button", ControlKind::kCommandButton}, {"checkbox", ControlKind::kCheckBox},
      {"combobox", ControlKind::kComboBox}, {"image", ControlKind::kImage}};
  const auto found = kinds.find(word);
  if (found == kinds.end()) reader.Fail("unknown kind '" + word + "'");
  return found->second;
}

void ApplySetting(const LineReader& reader, ControlLayout& control, const std::string& word) {
  // Tests the control's kind, so the kind must be set before any setting is applied.
  const auto only = [&](bool fits) {
    if (!fits) reader.Fail("setting '" + word + "' does not fit the control's kind");
  };
  if (word == "hidden") {
    control.visible = false;
  } else if (word == "disabled") {
    control.enabled = false;
  } else if (word == "checked" || word == "unchecked" || word == "null") {
    only(control.kind == ControlKind::kCheckBox);
    control.value = word == "checked" ? CheckValue::kChecked
                    : word == "null"  ? CheckValue::kNull
                                      : CheckValue::kUnchecked;
  } else if (word == "default" || word == "cancel") {
    only(control.kind == ControlKind::kCommandButton);
    (word == "default" ? control.isDefault : control.isCancel) = true;
  } else if (word == "etched") {
    only(control.kind == ControlKind::kFrame);
    control.etched = true;
  } else if (word == "droplist") {
    only(control.kind == ControlKind::kComboBox);
    control.dropList = true;
  } else if (word == "icon") {
    only(control.kind == ControlKind::kImage);
    control.icon = true;
  } else {
    reader.Fail("unknown setting '" + word + "'");
  }
}

}  // namespace

// The pointer leads into the controls vector, so adding a control may invalidate it; the parser
// copies the parent's name out before it appends.
const ControlLayout* FormLayout::Find(std::u16string_view control) const {
  for (const ControlLayout& c : controls) {
    if (c.name == control) return &c;
  }
  return nullptr;
}

FormLayout ParseFormLayout(std::u16string_view text) {
  FormLayout layout;
  bool sized = false, captioned = false;
  int lineNumber = 0;
  size_t start = 0;
  // The bound is inclusive so that a last line without a newline is read and the loop still ends:
  // there end is text.size(), and start becomes one past it. Empty text counts as one blank line
  // and fails the final check.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    LineReader reader(layout.name, lineNumber);
    const std::vector<Token> tokens = reader.Split(line);
    if (tokens.empty() || (!tokens[0].quoted && tokens[0].text.starts_with(u"#"))) continue;
    // A quoted first word becomes an empty statement, so it can never match a keyword and ends in
    // an error.
    const std::string statement = tokens[0].quoted ? "" : Ascii(tokens[0].text);
    const auto want = [&](size_t count) {
      // The count includes the keyword itself: size asks for 3 tokens and reports 2 values.
      if (tokens.size() != count) reader.Fail("'" + statement + "' takes " + std::to_string(count - 1) + " values");
    };
    if (statement == "form") {
      want(2);
      if (!layout.name.empty()) reader.Fail("a second form statement");
      layout.name = tokens[1].text;
    } else if (layout.name.empty()) {
      reader.Fail("the file must start with 'form <name>'");
    } else if (statement == "caption") {
      want(2);
      if (!tokens[1].quoted) reader.Fail("the caption must be quoted");
      layout.caption = tokens[1].text;
      captioned = true;
    } else if (statement == "size") {
      want(3);
      layout.width = reader.Number(tokens[1]);
      layout.height = reader.Number(tokens[2]);
      sized = true;
    } else if (statement == "control") {
      if (tokens.size() < 10) reader.Fail("'control' takes at least 9 values");
      ControlLayout control;
      control.name = tokens[1].text;
      if (control.name.empty() || layout.Find(control.name) != nullptr) {
        reader.Fail("missing or repeated control name");
      }
      control.kind = KindOf(reader, Ascii(tokens[2].text));
      if (tokens[3].text != u"-") {
        // Only controls already read can be found, so a parent always comes earlier and frames
        // cannot form a cycle. The recursion in TabOrder and in ControlState::Reachable relies on
        // this to end.
        const ControlLayout* parent = layout.Find(tokens[3].text);
        if (parent == nullptr || parent->kind != ControlKind::kFrame) {
          reader.Fail("the parent must be '-' or an earlier frame");
        }
        control.parent = parent->name;
      }
      control.left = reader.Number(tokens[4]);
      control.top = reader.Number(tokens[5]);
      control.width = reader.Number(tokens[6]);
      control.height = reader.Number(tokens[7]);
      const double tab = reader.Number(tokens[8]);
      control.tabIndex = static_cast<int>(tab);
      // The cast drops the fraction, so 2.5 becomes 2 and the comparison rejects it.
      if (control.tabIndex != tab) reader.Fail("the tab place must be a whole number");
      for (const ControlLayout& other : layout.controls) {
        // Tab places need to be unique only within one parent. This also keeps the sort in
        // TabOrder unambiguous, as std::sort gives equal items no fixed order.
        if (other.parent == control.parent && other.tabIndex == control.tabIndex) {
          reader.Fail("two controls share a tab place");
        }
      }
      if (!tokens[9].quoted) reader.Fail("the caption must be quoted");
      control.caption = tokens[9].text;
      for (size_t i = 10; i < tokens.size(); ++i) ApplySetting(reader, control, Ascii(tokens[i].text));
      layout.controls.push_back(std::move(control));
    } else {
      reader.Fail("unknown statement '" + statement + "'");
    }
  }
  // Flags record the caption and size, so an empty caption or a zero size still counts as given.
  if (layout.name.empty() || !captioned || !sized) {
    LineReader(layout.name, lineNumber).Fail("a form needs its name, caption and size");
  }
  return layout;
}

const FormLayout& FormLayoutNamed(std::u16string_view name) {
  static std::mutex lock;
  static std::map<std::u16string, std::unique_ptr<FormLayout>, std::less<>> parsed;
  // Held through the parse, so two threads asking for the same form cannot both parse it.
  std::lock_guard<std::mutex> hold(lock);
  const auto found = parsed.find(name);
  if (found != parsed.end()) return *found->second;
  const char16_t* text = FormLayoutText(name);
  if (text == nullptr) {
    throw RuntimeError(errors::kInvalidCall, u"フォーム " + std::u16string(name) + u" のレイアウトがありません。");
  }
  auto layout = std::make_unique<FormLayout>(ParseFormLayout(text));
  // Stored only after a successful parse, so a layout that throws is tried again on the next
  // request. Entries are never removed, which keeps the returned references valid.
  return *parsed.emplace(std::u16string(name), std::move(layout)).first->second;
}

std::vector<const ControlLayout*> TabOrder(const FormLayout& layout) {
  std::vector<const ControlLayout*> order;
  // The lambda receives itself as an argument in order to recurse. If the form holds a frame at
  // place 0 and a button at 1, and the frame holds two check boxes, the order is frame, both check
  // boxes, button. Labels and hidden controls are listed too; callers pick out what can take the
  // focus.
  const auto walk = [&](const auto& self, const std::u16string& parent) -> void {
    std::vector<const ControlLayout*> children;
    for (const ControlLayout& c : layout.controls) {
      if (c.parent == parent) children.push_back(&c);
    }
    std::sort(children.begin(), children.end(),
              [](const ControlLayout* a, const ControlLayout* b) { return a->tabIndex < b->tabIndex; });
    for (const ControlLayout* c : children) {
      order.push_back(c);
      if (c->kind == ControlKind::kFrame) self(self, c->name);
    }
  };
  walk(walk, u"");
  return order;
}

}  // namespace fennrow::platform::forms
