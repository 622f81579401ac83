/*
 * Keeps an item's values in one array of packed slots, edits its list of children, and works out
 * which rows a refresh removes and adds. Reads and writes find their slot by binary search, so
 * put() and the erasing functions must keep the array sorted by column and role. Values that do
 * not fit a slot live on the heap and belong to it. Changes to the child list end in renumber(),
 * which keeps each child's stored row equal to its position.
 */
#include "async_model/async_item.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vv_log/viewer_log.hpp"

namespace async_model {

// Ids are not reused, so one kept after its item is gone cannot name a later item.
std::atomic<std::int64_t> item::s_next_id{0};

namespace {

// Below every role: the mark sorts first in its column.
constexpr int k_no_role = std::numeric_limits<int>::min();

// What a role_value holds, in its first byte. A text whose QString holds no shared data (a
// literal, raw data, the null or empty text) keeps its pointer; one that shares data keeps a
// reference to it, as a copy of the QString would. The length of both is in byte 1 and, up to
// 2^24, the top 16 bits of the pointer (user space pointers leave them clear; checked).
enum value_kind : unsigned char {
  // Owns nothing; a moved-from slot is left in this state so that its destructor frees nothing.
  k_empty,
  k_bool,
  k_int,
  k_long,
  k_latin1,
  k_shared,
  k_raw,
  k_other,
  k_wide
};
// The value has eight bytes, one for each character.
constexpr qsizetype k_latin1_max = 8;
using text_data = QTypedArrayData<char16_t>;

// The key and value of a column the 16 bits do not hold.
struct wide_value {
  int column;
  int role;
  QVariant value;
};

// Finds the characters from the header of their allocation, so a shared text needs only the header
// pointer in its slot.
char16_t* text_start(QArrayData* d) { return text_data::dataStart(d, alignof(text_data::AlignmentDummy)); }

template <class T>
void store(unsigned char* at, const T& v) {
  // Copied bytewise, because the same bytes hold different types over time and access through a
  // cast pointer would break the aliasing rules.
  std::memcpy(at, &v, sizeof v);
}
template <class T>
T load(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

bool fits_latin1(const QString& s) {
  // Empty texts are left to the pointer forms, which keep a null text distinct from an empty one.
  if (s.isEmpty() || s.size() > k_latin1_max) return false;
  return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// A text's pointer and length in bytes 1 and 8 .. 15; false when they do not fit.
bool store_text(unsigned char* bytes, const void* p, qsizetype size) {
  const auto bits = reinterpret_cast<std::uintptr_t>(p);
  // A refusal comes before the first write, so the caller can still choose another kind.
  if (size < 0 || size >= (qsizetype(1) << 24) || (bits >> 48) != 0) return false;
  // A length of 300 is 0x12C: 0x2C goes to byte 1, and 1 goes above the pointer. text_size() puts
  // them together as 1 * 256 + 44.
  bytes[1] = static_cast<unsigned char>(size & 0xFF);
  store(bytes + 8, static_cast<std::uint64_t>(bits | (static_cast<std::uint64_t>(size >> 8) << 48)));
  return true;
}
template <class T>
T* text_pointer(const unsigned char* bytes) {
  // The mask removes the length's upper part, which would otherwise corrupt the pointer.
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(load<std::uint64_t>(bytes + 8) & ((1ull << 48) - 1)));
}
qsizetype text_size(const unsigned char* bytes) {
  return static_cast<qsizetype>((load<std::uint64_t>(bytes + 8) >> 48) << 8 | bytes[1]);
}

}  // namespace

item::role_value::role_value(int column, int role, const QVariant& value) {
  // The key has two bytes for the column, so 65535 still fits, while 65536 and -1 take the heap
  // form.
  if (column < 0 || column > 0xFFFF) {
    m_bytes[0] = k_wide;
    store(m_bytes + 8, new wide_value{column, role, value});
    return;
  }
  store(m_bytes + 2, static_cast<std::uint16_t>(column));
  store(m_bytes + 4, role);
  keep(value);
}

item::role_value::role_value(role_value&& o) noexcept {
  // Ownership moves with the bytes. Slots cannot be copied, because declaring the moves deletes
  // the copies, so no two slots free the same pointer.
  std::memcpy(m_bytes, o.m_bytes, sizeof m_bytes);
  o.m_bytes[0] = k_empty;
}

item::role_value& item::role_value::operator=(role_value&& o) noexcept {
  // Without this check a self-move would release the value and leave the slot empty.
  if (this != &o) {
    release();
    std::memcpy(m_bytes, o.m_bytes, sizeof m_bytes);
    o.m_bytes[0] = k_empty;
  }
  return *this;
}

item::role_value::~role_value() { release(); }

int item::role_value::column() const noexcept {
  return m_bytes[0] == k_wide ? load<wide_value*>(m_bytes + 8)->column : load<std::uint16_t>(m_bytes + 2);
}

int item::role_value::role() const noexcept {
  return m_bytes[0] == k_wide ? load<wide_value*>(m_bytes + 8)->role : load<int>(m_bytes + 4);
}

void item::role_value::set(const QVariant& value) {
  // The key lives in the heap object too, so only its value is replaced.
  if (m_bytes[0] == k_wide) {
    load<wide_value*>(m_bytes + 8)->value = value;
    return;
  }
  // The new value is taken before the old one goes: it may share the old one's data.
  role_value next(column(), role(), value);
  *this = std::move(next);
}

void item::role_value::keep(const QVariant& v) {
  m_bytes[0] = k_empty;
  // An invalid value still takes a slot and reads back as invalid.
  if (!v.isValid()) return;
  // Types are matched exactly, so that value() returns the type that was stored: a double or an
  // unsigned integer is not converted but goes into a QVariant.
  const QMetaType type = v.metaType();
  if (type == QMetaType::fromType<bool>()) {
    m_bytes[0] = k_bool;
    m_bytes[8] = *static_cast<const bool*>(v.constData()) ? 1 : 0;
    return;
  }
  if (type == QMetaType::fromType<int>()) {
    m_bytes[0] = k_int;
    store(m_bytes + 8, *static_cast<const int*>(v.constData()));
    return;
  }
  if (type == QMetaType::fromType<qlonglong>()) {
    m_bytes[0] = k_long;
    store(m_bytes + 8, *static_cast<const qlonglong*>(v.constData()));
    return;
  }
  if (type == QMetaType::fromType<QString>() && keep_text(*static_cast<const QString*>(v.constData()))) return;
  m_bytes[0] = k_other;
  store(m_bytes + 8, new QVariant(v));
}

bool item::role_value::keep_text(const QString& s) {
  if (fits_latin1(s)) {
    m_bytes[0] = k_latin1;
    // The text "mm" is stored as length 2 with its characters in bytes 8 and 9.
    m_bytes[1] = static_cast<unsigned char>(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) m_bytes[8 + i] = static_cast<unsigned char>(s[i].unicode());
    return true;
  }
  // The const accessor keeps `s` from detaching; the cast is needed to raise the reference count
  // below.
  auto& dp = const_cast<QString::DataPointer&>(s.data_ptr());
  if (!dp.d_ptr()) {
    // Nothing here owns the characters, so they must outlive the slot, just as they must outlive a
    // QString made from raw data.
    if (!store_text(m_bytes, dp.data(), s.size())) return false;
    m_bytes[0] = k_raw;
    return true;
  }
  // Shared data that starts where its allocation starts (not a text cut at its front).
  if (dp.data() != text_start(dp.d_ptr()) || !store_text(m_bytes, dp.d_ptr(), s.size())) return false;
  // This reference belongs to the slot and keeps the characters alive after the last QString is
  // gone; release() gives it back.
  dp.d_ptr()->ref();
  m_bytes[0] = k_shared;
  return true;
}

void item::role_value::release() noexcept {
  // Only the shared, other and wide kinds own something; for the rest it is enough to change the
  // kind.
  if (m_bytes[0] == k_shared) {
    auto* d = text_pointer<text_data>(m_bytes);
    // The reference goes with a QString that adopts it.
    QString gone(QString::DataPointer(d, text_start(d), text_size(m_bytes)));
  } else if (m_bytes[0] == k_other) {
    delete load<QVariant*>(m_bytes + 8);
  } else if (m_bytes[0] == k_wide) {
    delete load<wide_value*>(m_bytes + 8);
  }
  m_bytes[0] = k_empty;
}

QVariant item::role_value::value() const {
  switch (m_bytes[0]) {
    case k_bool: return QVariant(m_bytes[8] != 0);
    case k_int: return QVariant(load<int>(m_bytes + 8));
    case k_long: return QVariant(load<qlonglong>(m_bytes + 8));
    case k_latin1: return QString::fromLatin1(reinterpret_cast<const char*>(m_bytes + 8), m_bytes[1]);
    case k_shared: {
      auto* d = text_pointer<text_data>(m_bytes);
      // The returned QString drops one reference when it dies. Without this extra one it would
      // give up the slot's own, and the slot would point to freed memory.
      d->ref();
      return QString(QString::DataPointer(d, text_start(d), text_size(m_bytes)));
    }
    case k_raw: return QString(QString::DataPointer(nullptr, text_pointer<char16_t>(m_bytes), text_size(m_bytes)));
    case k_other: return *load<QVariant*>(m_bytes + 8);
    case k_wide: return load<wide_value*>(m_bytes + 8)->value;
    default: return {};
  }
}

// The parent is only remembered here: the item gets its row when insertChildren() lists it, and
// until then the row is -1.
item::item(item* parent) : m_id(s_next_id.fetch_add(1)), m_parent(parent) {
  static_assert(sizeof(role_value) == 16);
  put(0, RefreshingRole, false);
  put(0, RefreshingChildrenCountRole, 0);
  put(0, InitializedRole, false);
}

item::~item() = default;

void item::setValue(const QVariant&) {}
void item::close() {}
void item::registerLlChanged(const callback_t&) {}
void item::unregisterLlChanged() {}
usr_t item::updateSelf(bool) { return {}; }
ucr_t item::updateChildren(bool, bool) { return {}; }

item_list item::_createChildren(int, int count, int) {
  item_list created;
  for (int i = 0; i < count; ++i) created.push_back(new item(this));
  return created;
}

item* item::child(int n) const {
  static const std::vector<item*> none;
  // A leaf has no vector, so an empty one stands in and at() throws std::out_of_range. A negative
  // `n` becomes a huge index and throws as well.
  return (m_children ? *m_children : none).at(static_cast<std::size_t>(n));
}

int item::childNumber() const { return m_parent ? m_row : -1; }

void item::renumber(int from, int to) {
  // Both ends are clamped, so a range reaching past the list is harmless.
  for (int r = std::max(from, 0); r < to && r < childCount(); ++r)
    (*m_children)[static_cast<std::size_t>(r)]->m_row = r;
}

namespace {
// The first value at or after (column, role) in an array sorted by column, then role.
template <class It>
It lower_slot(It begin, It end, int column, int role) {
  // The result may belong to another key. With slots (0,256), (0,258) and (1,0), a search for
  // (0,257) gives (0,258), and one for (0,300) gives (1,0); callers therefore compare the key
  // before using the slot.
  return std::lower_bound(begin, end, std::pair{column, role}, [](const auto& v, const std::pair<int, int>& key) {
    const int column = v.column();
    return column < key.first || (column == key.first && v.role() < key.second);
  });
}
}  // namespace

item::role_values::iterator item::find_slot(int column, int role) {
  return lower_slot(m_data.begin(), m_data.end(), column, role);
}

void item::put(int column, int role, const QVariant& value) {
  auto at = find_slot(column, role);
  // An existing key is overwritten in place, so a column and role pair has at most one slot.
  if (at != m_data.end() && at->column() == column && at->role() == role) {
    at->set(value);
    return;
  }
  // A column's first value replaces its mark.
  if (at != m_data.begin() && std::prev(at)->column() == column && std::prev(at)->role() == k_no_role) {
    *std::prev(at) = role_value(column, role, value);
    return;
  }
  // An item holds some 20 values: grown a few at a time, not doubled (a tree holds 100,000 items).
  if (m_data.size() == m_data.capacity()) {
    // reserve() moves the array and invalidates `at`, so the position is carried over as an index.
    const auto index = at - m_data.begin();
    m_data.reserve(m_data.size() + 4);
    at = m_data.begin() + index;
  }
  m_data.insert(at, role_value(column, role, value));
}

void item::reserveValues(int count) {
  // A negative count would turn into a huge size, and one below the present capacity changes
  // nothing.
  if (count > 0) m_data.reserve(static_cast<std::size_t>(count));
}

void item::erase_column(int column) {
  // k_no_role is the lowest role, so this finds the column's first slot, whether mark or value.
  // For an absent column `first` equals `last` and nothing is erased.
  auto first = find_slot(column, k_no_role);
  auto last = std::find_if(first, m_data.end(), [&](const role_value& v) { return v.column() != column; });
  m_data.erase(first, last);
}

// The last slot has the highest column. Gaps count too: values in columns 0 and 3 give 4 columns.
// Marks count as well, and an item without slots still reports one.
int item::columnCount() const { return m_data.empty() ? 1 : m_data.back().column() + 1; }

QVariant item::data(int column, int role) const {
  const auto at = lower_slot(m_data.cbegin(), m_data.cend(), column, role);
  // A missing role and a stored invalid value look the same to the caller.
  return at != m_data.end() && at->column() == column && at->role() == role ? at->value() : QVariant();
}

bool item::setData(int column, int role, const QVariant& value) {
  if (role == ValueRole) return false;
  put(column, role, value);
  return true;
}

void item::setDataUnchecked(int column, int role, const QVariant& value) { put(column, role, value); }

void item::eraseData(int column, int role) {
  auto first = find_slot(column, k_no_role);
  if (first == m_data.end() || first->column() != column) return;  // no such column
  auto value = find_slot(column, role);
  if (value != m_data.end() && value->column() == column && value->role() == role) m_data.erase(value);
  // A column left without values goes: its mark, if it had only that.
  first = find_slot(column, k_no_role);
  // Looked up anew, because the erase above may have invalidated the iterator. A column whose last
  // value was just erased has no mark left, since its first value replaced it.
  if (first != m_data.end() && first->column() == column && first->role() == k_no_role) m_data.erase(first);
}

// Without a stored PathRole this is an empty text.
QString item::path() const { return data(0, PathRole).toString(); }

std::string item::getPath() const { return path().toStdString(); }

bool item::insertChildren(int position, int count, int columns) {
  if (count <= 0) return true;
  // A position equal to childCount() appends.
  if (position < 0 || position > childCount()) return false;
  item_list created = _createChildren(position, count, columns);
  if (!m_children) m_children = std::make_unique<std::vector<item*>>();
  m_children->insert(m_children->begin() + position, created.begin(), created.end());
  // Only rows from `position` on have shifted: two items inserted at row 1 of three renumber rows
  // 1 to 4 and leave row 0 alone.
  renumber(position, childCount());
  // Created items are linked even when their number differs from `count`; the result then is
  // false.
  return static_cast<int>(created.size()) == count;
}

bool item::removeChildren(int position, int count, item_list& removed) {
  // Cleared first, so after a refusal the caller finds nothing to delete.
  removed.clear();
  if (position < 0 || count < 0 || position + count > childCount()) return false;
  // Must come before m_children is used, which is null for a leaf.
  if (count == 0) return true;
  const auto first = m_children->begin() + position;
  // The pointers are saved before the erase, which drops them from the list without deleting the
  // items.
  removed.assign(first, first + count);
  m_children->erase(first, first + count);
  for (item* gone : removed) gone->m_row = -1;
  renumber(position, childCount());
  return true;
}

bool item::moveChildren(int source, int count, int destination) {
  // `destination` is the block's first row after the move. Moving two rows from 1 to 2 in a b c d
  // e rotates b c d into d b c and gives a d b c e.
  const int n = childCount();
  if (source < 0 || destination < 0 || count <= 0 || source == destination || source + count > n ||
      destination + count > n)
    return false;
  // The checks above guarantee at least one child, so the vector exists.
  const auto begin = m_children->begin();
  if (source < destination)
    std::rotate(begin + source, begin + source + count, begin + destination + count);
  else
    std::rotate(begin + destination, begin + source, begin + source + count);
  // Rows outside the rotated range keep their numbers; in the example only rows 1 to 3 are set.
  renumber(std::min(source, destination), std::max(source, destination) + count);
  return true;
}

bool item::insertColumns(int position, int columns) {
  for (int c = position; c < position + columns; ++c) {
    // Clearing the column first leaves the new mark as its only slot.
    erase_column(c);
    m_data.insert(find_slot(c, k_no_role), role_value(c, k_no_role, QVariant()));
  }
  // The whole subtree follows, so descendants get the same columns.
  if (m_children)
    for (item* c : *m_children) c->insertColumns(position, columns);
  return true;
}

bool item::removeColumns(int position, int columns) {
  // Columns further right keep their numbers.
  for (int c = position; c < position + columns; ++c) erase_column(c);
  if (m_children)
    for (item* c : *m_children) c->removeColumns(position, columns);
  return true;
}

namespace {

ucr_t replace_all(const id_list& oldIds, const id_list& newIds) {
  ucr_t result;
  // Two old and three new ids give rows 0, 1 to remove and rows 0, 1, 2 to insert.
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) result.first.push_back(i);
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j) result.second.push_back(j);
  return result;
}

const std::string* first_duplicate(const id_list& ids) {
  // The views borrow the caller's strings, so no id is copied.
  std::unordered_set<std::string_view> seen;
  seen.reserve(ids.size());
  for (const std::string& id : ids)
    if (!seen.insert(id).second) return &id;
  return nullptr;
}

}  // namespace

ucr_t compare_ids(const id_list& oldIds, const id_list& newIds, bool replaceAll) {
  if (replaceAll) return replace_all(oldIds, newIds);
  // With an id listed twice a row cannot be told from its twin: replace them all.
  const std::string* twice = first_duplicate(oldIds);
  if (!twice) twice = first_duplicate(newIds);
  if (twice) {
    LOG_ERROR(zentrova::app_logger(), "the id string '{}' is listed twice, all children are replaced", *twice);
    return replace_all(oldIds, newIds);
  }
  // Looked up by id, not searched: a list of 100,000 children compares in linear time.
  std::unordered_map<std::string_view, int> new_row, old_row;
  // These maps also hold views, so both id lists must stay unchanged while they are in use.
  new_row.reserve(newIds.size());
  old_row.reserve(oldIds.size());
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j) new_row.emplace(newIds[static_cast<std::size_t>(j)], j);
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) old_row.emplace(oldIds[static_cast<std::size_t>(i)], i);

  ucr_t result;
  // Surviving ids must appear at rising new rows. From a b c to a x c, a maps to 0, b is gone and
  // c maps to 2, so old row 1 goes and new row 1 comes.
  int lastNew = -1;
  int lastOld = -1;
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) {
    const auto found = new_row.find(oldIds[static_cast<std::size_t>(i)]);
    if (found == new_row.end()) {
      result.first.push_back(i);
      continue;
    }
    const int j = found->second;
    // From a b to b a, a maps to 1 and then b to 0, which is not higher, so everything is
    // replaced. The first survivor always passes, so lastOld is a real row when the error is
    // logged.
    if (j > lastNew) {
      lastNew = j;
      lastOld = i;
      continue;
    }
    // Rows can only be removed and inserted, never moved: replace them all.
    LOG_ERROR(zentrova::app_logger(), "the order of id string '{}' and '{}' changed which is not supported",
              oldIds[static_cast<std::size_t>(lastOld)], oldIds[static_cast<std::size_t>(i)]);
    return replace_all(oldIds, newIds);
  }
  // Walking the new list in order gives the insertions in ascending new numbering.
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j)
    if (!old_row.count(newIds[static_cast<std::size_t>(j)])) result.second.push_back(j);
  return result;
}

}  // namespace async_model
