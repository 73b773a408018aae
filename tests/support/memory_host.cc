#include "tests/support/memory_host.h"

#include "tests/support/memory_command_bars.h"

#include <algorithm>
#include <compare>
#include <string_view>
#include <unordered_map>

namespace fennrow::testing {

struct MemoryItemData {
  uint64_t id;
  bool isMail;
  ItemProperties props;
  std::u16string label;
  MemoryFolder* folder;  // null while between folders
  // Where the item stands in the last view that sorted it, so that a view
  // finds a moved item without a search.
  uint64_t viewId = 0;
  size_t viewIndex = 0;
};

namespace {

// Outlook answers a bad index or an unknown name with DISP_E_EXCEPTION
// carrying the store's own text.
constexpr int32_t kHostError = static_cast<int32_t>(0x80020009);

RuntimeError HostError(std::u16string text) { return {kHostError, std::move(text)}; }

std::u16string Ascii(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::strong_ordering CompareDates(double a, double b) {
  if (a < b) return std::strong_ordering::less;
  if (b < a) return std::strong_ordering::greater;
  if (a == b) return std::strong_ordering::equal;
  return std::strong_order(a, b);
}

void FaultPlan::Fail(Member member, RuntimeError error, std::u16string label, int nth) {
  rules_.push_back(Rule{member, std::move(error), {}, std::move(label), nth});
}

void FaultPlan::Before(Member member, std::function<void()> action, std::u16string label, int nth) {
  rules_.push_back(Rule{member, std::nullopt, std::move(action), std::move(label), nth});
}

void FaultPlan::Hit(Member member, const std::u16string& label) {
  ++calls_[static_cast<size_t>(member)];
  for (Rule& rule : rules_) {
    if (rule.member != member || (!rule.label.empty() && rule.label != label)) continue;
    ++rule.seen;
    if (rule.nth != 0 && rule.seen != rule.nth) continue;
    if (rule.error) throw *rule.error;
    rule.action();
  }
}

// One item object, as Items.Item hands it out: a new one per call, so that
// the count of open objects shows how long the caller keeps them.
class MemoryItemHandle : public host::Item,
                         public host::MailItem,
                         public std::enable_shared_from_this<MemoryItemHandle> {
 public:
  MemoryItemHandle(std::shared_ptr<MemoryItemData> data, std::shared_ptr<StoreState> state)
      : data_(std::move(data)), state_(std::move(state)) {
    OpenItemCounter& open = state_->open;
    open.peak = std::max(open.peak, ++open.open);
  }
  ~MemoryItemHandle() override { --state_->open.open; }

  const std::u16string& Label() const { return data_->label; }

  std::shared_ptr<host::MailItem> AsMailItem() override {
    if (!data_->isMail) return nullptr;
    return std::static_pointer_cast<host::MailItem>(shared_from_this());
  }

  double SentOn() override {
    Hit(Member::MailSentOn);
    return data_->props.SentOn;
  }
  double ReceivedTime() override {
    Hit(Member::MailReceivedTime);
    return data_->props.ReceivedTime;
  }
  std::u16string Subject() override {
    Hit(Member::MailSubject);
    return data_->props.Subject;
  }
  std::u16string SenderName() override {
    Hit(Member::MailSenderName);
    return data_->props.SenderName;
  }

  void Move(const std::shared_ptr<host::MAPIFolder>& destination) override {
    Hit(Member::MailMove);
    auto target = std::dynamic_pointer_cast<MemoryFolder>(destination);
    if (!target) throw errors::TypeMismatch();
    if (data_->folder) data_->folder->Remove(data_);
    target->Insert(data_);
  }

 private:
  void Hit(Member member) { state_->faults.Hit(member, data_->label); }

  std::shared_ptr<MemoryItemData> data_;
  std::shared_ptr<StoreState> state_;
};

// A folder's items as one collection object. Positions are kept in a
// Fenwick tree over the sorted order, so that Item(i) stays O(log n) while
// moves take items out of the middle.
class MemoryItems : public host::Items {
 public:
  explicit MemoryItems(std::shared_ptr<MemoryFolder> folder)
      : folder_(std::move(folder)), seenRemovals_(folder_->removed_.size()) {
    static uint64_t views = 0;
    id_ = ++views;
    for (const auto& item : folder_->items_) {
      if (item->folder == folder_.get()) order_.push_back(item);
    }
    Rebuild();
    folder_->views_.push_back(this);
  }
  ~MemoryItems() override { std::erase(folder_->views_, this); }
  MemoryItems(const MemoryItems&) = delete;
  MemoryItems& operator=(const MemoryItems&) = delete;

  // Puts an item that arrived in the folder at 1-based `position`.
  void Arrive(std::shared_ptr<MemoryItemData> item, int32_t position) {
    Sync();
    size_t k = order_.size();
    if (position >= 1 && static_cast<size_t>(position) <= liveCount_) k = FindLive(static_cast<size_t>(position));
    if (item->viewId == 0) item->viewId = id_;
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(k), std::move(item));
    alive_.insert(alive_.begin() + static_cast<std::ptrdiff_t>(k), true);
    for (size_t i = k; i < order_.size(); ++i) {
      if (order_[i]->viewId == id_) order_[i]->viewIndex = i;
    }
    ++liveCount_;
    RebuildTree();
  }

  void Sort(const std::u16string& property, bool descending) override {
    Hit(Member::ItemsSort);
    Sync();
    std::vector<SortKey> keys = ParseSortKeys(property);
    // Sorting rows of copied keys keeps the comparisons in cache.
    struct Row {
      double sentOn;
      double receivedTime;
      const std::u16string* subject;
      const std::u16string* senderName;
      size_t index;
    };
    std::vector<Row> rows;
    rows.reserve(liveCount_);
    for (size_t k = 0; k < order_.size(); ++k) {
      if (!alive_[k]) continue;
      const ItemProperties& p = order_[k]->props;
      rows.push_back({p.SentOn, p.ReceivedTime, &p.Subject, &p.SenderName, k});
    }
    auto compare = [](SortKey key, const Row& a, const Row& b) {
      switch (key) {
        case SortKey::SentOn: return CompareDates(a.sentOn, b.sentOn);
        case SortKey::ReceivedTime: return CompareDates(a.receivedTime, b.receivedTime);
        case SortKey::Subject: return *a.subject <=> *b.subject;
        case SortKey::SenderName: return *a.senderName <=> *b.senderName;
      }
      return std::strong_ordering::equal;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      for (SortKey key : keys) {
        std::strong_ordering c = compare(key, a, b);
        if (c != 0) return descending ? c > 0 : c < 0;
      }
      return false;
    });
    std::vector<std::shared_ptr<MemoryItemData>> sorted;
    sorted.reserve(rows.size());
    for (const Row& row : rows) sorted.push_back(std::move(order_[row.index]));
    order_ = std::move(sorted);
    Rebuild();
  }

  int32_t Count() override {
    Hit(Member::ItemsCount);
    Sync();
    return static_cast<int32_t>(liveCount_);
  }

  std::shared_ptr<host::Item> Item(int32_t index) override {
    Hit(Member::ItemsItem);
    Sync();
    if (index < 1 || static_cast<size_t>(index) > liveCount_) {
      throw HostError(u"配列のインデックスが範囲外です。");
    }
    // Every item below the first one moved away still stands where the sort
    // put it.
    size_t k = static_cast<size_t>(index) <= firstRemoved_ ? static_cast<size_t>(index) - 1
                                                           : FindLive(static_cast<size_t>(index));
    return std::make_shared<MemoryItemHandle>(order_[k], folder_->state_);
  }

  bool KeepsProperties() override { return folder_->state_->keepsProperties; }

 private:
  enum class SortKey { SentOn, ReceivedTime, Subject, SenderName };

  static std::vector<SortKey> ParseSortKeys(const std::u16string& text) {
    std::vector<SortKey> keys;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t comma = text.find(u',', pos);
      if (comma == std::u16string::npos) comma = text.size();
      std::u16string name = text.substr(pos, comma - pos);
      if (name == u"[SentOn]") keys.push_back(SortKey::SentOn);
      else if (name == u"[ReceivedTime]") keys.push_back(SortKey::ReceivedTime);
      else if (name == u"[Subject]") keys.push_back(SortKey::Subject);
      else if (name == u"[SenderName]") keys.push_back(SortKey::SenderName);
      else throw HostError(u"プロパティ \"" + name + u"\" では並べ替えできません。");
      pos = comma + 1;
    }
    return keys;
  }

  void Hit(Member member) { folder_->state_->faults.Hit(member, folder_->name_); }

  void Rebuild() {
    size_t n = order_.size();
    for (size_t k = 0; k < n; ++k) {
      order_[k]->viewId = id_;
      order_[k]->viewIndex = k;
    }
    alive_.assign(n, true);
    liveCount_ = n;
    RebuildTree();
  }

  // The position tree and the first gap, from alive_.
  void RebuildTree() {
    size_t n = order_.size();
    tree_.assign(n + 1, 0);
    for (size_t k = 1; k <= n; ++k) {
      tree_[k] += alive_[k - 1] ? 1 : 0;
      size_t parent = k + (k & (~k + 1));
      if (parent <= n) tree_[parent] += tree_[k];
    }
    positions_.clear();
    firstRemoved_ = n;
    for (size_t k = 0; k < n; ++k) {
      if (!alive_[k]) {
        firstRemoved_ = k;
        break;
      }
    }
  }

  // Takes out of this view the items that left the folder since it last looked.
  void Sync() {
    const auto& removed = folder_->removed_;
    for (; seenRemovals_ < removed.size(); ++seenRemovals_) {
      const MemoryItemData& item = *removed[seenRemovals_];
      size_t index;
      if (item.viewId == id_) {
        index = item.viewIndex;
      } else {
        if (positions_.empty()) {
          for (size_t k = 0; k < order_.size(); ++k) positions_.emplace(order_[k]->id, k);
        }
        auto it = positions_.find(item.id);
        if (it == positions_.end()) continue;
        index = it->second;
      }
      if (!alive_[index]) continue;
      alive_[index] = false;
      firstRemoved_ = std::min(firstRemoved_, index);
      --liveCount_;
      for (size_t k = index + 1; k < tree_.size(); k += k & (~k + 1)) --tree_[k];
    }
  }

  // The index in order_ of the live item at 1-based position `index`.
  size_t FindLive(size_t index) const {
    size_t pos = 0;
    size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step < tree_.size() && static_cast<size_t>(tree_[pos + step]) < index) {
        pos += step;
        index -= static_cast<size_t>(tree_[pos]);
      }
    }
    return pos;  // 1-based tree position pos + 1 is order_ index pos
  }

  std::shared_ptr<MemoryFolder> folder_;
  uint64_t id_;
  std::vector<std::shared_ptr<MemoryItemData>> order_;
  std::vector<bool> alive_;
  std::vector<int32_t> tree_;
  size_t liveCount_ = 0;
  size_t firstRemoved_ = 0;  // index in order_ of the first item moved away
  size_t seenRemovals_;
  std::unordered_map<uint64_t, size_t> positions_;
};

class MemoryFolders : public host::Folders {
 public:
  MemoryFolders(std::vector<MemoryFolder::Child> children, std::shared_ptr<StoreState> state,
                std::u16string label)
      : children_(std::move(children)), state_(std::move(state)), label_(std::move(label)) {}

  int32_t Count() override {
    state_->faults.Hit(Member::FoldersCount, label_);
    return static_cast<int32_t>(children_.size());
  }

  std::shared_ptr<host::MAPIFolder> Item(int32_t index) override {
    state_->faults.Hit(Member::FoldersItem, label_);
    if (index < 1 || static_cast<size_t>(index) > children_.size()) {
      throw HostError(u"配列のインデックスが範囲外です。");
    }
    const auto& child = children_[static_cast<size_t>(index) - 1];
    if (!child.folder && !child.nothing) throw errors::TypeMismatch();
    return child.folder;
  }

 private:
  std::vector<MemoryFolder::Child> children_;
  std::shared_ptr<StoreState> state_;
  std::u16string label_;
};

MemoryFolder::MemoryFolder(std::u16string name, std::shared_ptr<StoreState> state)
    : name_(std::move(name)), state_(std::move(state)) {}

MemoryFolder::~MemoryFolder() {
  for (auto& item : items_) {
    if (item->folder == this) item->folder = nullptr;
  }
}

std::shared_ptr<MemoryFolder> MemoryFolder::AddFolder(std::u16string name) {
  auto child = std::make_shared<MemoryFolder>(std::move(name), state_);
  children_.push_back({child});
  return child;
}

void MemoryFolder::AddNonFolderChild() { children_.push_back({}); }
void MemoryFolder::AddNothingChild() { children_.push_back({nullptr, true}); }

void MemoryFolder::AddMail(ItemProperties properties, std::u16string label) {
  Add(true, std::move(properties), std::move(label));
}

void MemoryFolder::AddOther(ItemProperties properties, std::u16string label) {
  Add(false, std::move(properties), std::move(label));
}

std::shared_ptr<MemoryItemData> MemoryFolder::Add(bool isMail, ItemProperties properties, std::u16string label) {
  if (label.empty()) label = properties.Subject;
  auto item = std::make_shared<MemoryItemData>(
      MemoryItemData{state_->nextId++, isMail, std::move(properties), std::move(label), nullptr});
  Insert(item);
  return item;
}

void MemoryFolder::Deliver(ItemProperties properties, std::u16string label, int32_t position) {
  std::shared_ptr<MemoryItemData> item = Add(true, std::move(properties), std::move(label));
  for (MemoryItems* view : views_) view->Arrive(item, position);
}

void MemoryFolder::Delete(const std::u16string& label) {
  for (const auto& item : items_) {
    if (item->folder == this && item->label == label) {
      Remove(item);
      return;
    }
  }
}

void MemoryFolder::Insert(std::shared_ptr<MemoryItemData> item) {
  item->folder = this;
  items_.push_back(std::move(item));
  ++live_;
}

void MemoryFolder::Remove(std::shared_ptr<MemoryItemData> item) {
  item->folder = nullptr;
  removed_.push_back(std::move(item));
  --live_;
}

std::vector<std::u16string> MemoryFolder::Labels() const {
  std::vector<std::u16string> labels;
  for (const auto& item : items_) {
    if (item->folder == this) labels.push_back(item->label);
  }
  return labels;
}

size_t MemoryFolder::Size() const { return live_; }

std::shared_ptr<host::Items> MemoryFolder::GetItems() {
  state_->faults.Hit(Member::FolderItems, name_);
  // Items that moved away are dropped here, once no view needs their place.
  if (items_.size() > 2 * live_ + 16) {
    std::erase_if(items_, [this](const auto& item) { return item->folder != this; });
  }
  return std::make_shared<MemoryItems>(shared_from_this());
}

std::shared_ptr<host::Folders> MemoryFolder::GetFolders() {
  state_->faults.Hit(Member::FolderFolders, name_);
  return std::make_shared<MemoryFolders>(children_, state_, name_);
}

namespace {

class MemoryNameSpace : public host::NameSpace {
 public:
  MemoryNameSpace(std::shared_ptr<MemoryFolder> inbox, std::shared_ptr<MemoryFolder> deleted,
                  std::shared_ptr<StoreState> state)
      : inbox_(std::move(inbox)), deleted_(std::move(deleted)), state_(std::move(state)) {}

  std::shared_ptr<host::MAPIFolder> GetDefaultFolder(int32_t folderType) override {
    state_->faults.Hit(Member::NameSpaceGetDefaultFolder, {});
    if (folderType == host::olFolderInbox) return inbox_;
    if (folderType == host::olFolderDeletedItems) return deleted_;
    throw HostError(u"既定のフォルダ " + Ascii(std::to_string(folderType)) + u" はありません。");
  }

 private:
  std::shared_ptr<MemoryFolder> inbox_;
  std::shared_ptr<MemoryFolder> deleted_;
  std::shared_ptr<StoreState> state_;
};

class MemoryExplorer : public host::Explorer {
 public:
  MemoryExplorer(std::shared_ptr<MemoryCommandBars> bars, std::shared_ptr<StoreState> state)
      : bars_(std::move(bars)), state_(std::move(state)) {}

  std::shared_ptr<host::CommandBars> GetCommandBars() override {
    state_->faults.Hit(Member::ExplorerCommandBars, {});
    return bars_;
  }

 private:
  std::shared_ptr<MemoryCommandBars> bars_;
  std::shared_ptr<StoreState> state_;
};

class MemoryApplication : public host::Application {
 public:
  MemoryApplication(std::shared_ptr<host::NameSpace> mapi, std::shared_ptr<MemoryCommandBars> bars,
                    std::shared_ptr<StoreState> state)
      : mapi_(std::move(mapi)), bars_(std::move(bars)), state_(std::move(state)) {}

  std::shared_ptr<host::Explorer> ActiveExplorer() override {
    state_->faults.Hit(Member::ApplicationActiveExplorer, {});
    if (!state_->explorerOpen) throw HostError(u"アクティブなエクスプローラがありません。");
    return std::make_shared<MemoryExplorer>(bars_, state_);
  }

  std::shared_ptr<host::NameSpace> GetNamespace(const std::u16string& type) override {
    state_->faults.Hit(Member::ApplicationGetNamespace, {});
    if (type != u"MAPI") throw HostError(u"名前空間 \"" + type + u"\" はありません。");
    return mapi_;
  }

 private:
  std::shared_ptr<host::NameSpace> mapi_;
  std::shared_ptr<MemoryCommandBars> bars_;
  std::shared_ptr<StoreState> state_;
};

}  // namespace

MemoryStore::MemoryStore()
    : state_(std::make_shared<StoreState>()),
      inbox_(std::make_shared<MemoryFolder>(u"受信トレイ", state_)),
      deleted_(std::make_shared<MemoryFolder>(u"削除済みアイテム", state_)),
      commandBars_(std::make_shared<MemoryCommandBars>(state_)),
      application_(std::make_shared<MemoryApplication>(
          std::make_shared<MemoryNameSpace>(inbox_, deleted_, state_), commandBars_, state_)) {
  // The explorer's menus as a Japanese Outlook has them.
  auto menuBar = commandBars_->AddBar(u"Menu Bar");
  for (const char16_t* caption : {u"ファイル(&F)", u"編集(&E)", u"表示(&V)"}) menuBar->AddPopup(caption);
  auto tools = menuBar->AddPopup(u"ツール(&T)")->Children();
  for (const char16_t* caption : {u"送受信(&E)", u"アドレス帳(&B)...", u"オプション(&O)..."}) {
    tools->AddButton(caption);
  }
  menuBar->AddPopup(u"ヘルプ(&H)");
  commandBars_->AddBar(u"Standard")->AddButton(u"新規作成(&N)");
}

MemoryStore::~MemoryStore() = default;

std::u16string LabelOf(const host::MailItem& mail) {
  const auto* item = dynamic_cast<const MemoryItemHandle*>(&mail);
  return item ? item->Label() : std::u16string();
}

}  // namespace fennrow::testing
