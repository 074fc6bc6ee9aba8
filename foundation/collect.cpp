/*
 * Implements an owning array of item pointers in a vector whose size is the capacity and whose
 * first m_count entries are live; unused entries are kept null. InsertAt grows the vector by
 * m_growBy when it is full, and DeleteAt shifts later entries down. Errors go through the virtual
 * ReportError, which throws; if an override returns instead, every caller leaves the collection
 * unchanged. TSortedCollection keeps its entries ordered by inserting each Add at the position
 * Search reports.
 */
#include "collect.h"

#include <algorithm>
#include <limits>
#include <string>

namespace orvan {

TCollection::TCollection(qint32 capacity, qint32 growBy) : m_growBy(growBy)
{
    // m_count is still 0 here, so only a negative capacity is rejected, as an underflow; a
    // capacity of 0 returns early without allocating.
    SetCapacity(capacity);
}

TCollection::~TCollection()
{
    // Only our own FreeItem is reachable here; descendants with other item
    // kinds have emptied the collection in their destructor already.
    FreeAll();
    SetCapacity(0);
}

void TCollection::ReportError(qint32 code, qint32 info) const
{
    switch (code) {
    case ErrorIndex:
        throw CollException("Collection error; wrong index: " + std::to_string(info));
    case ErrorOverflow:
        throw CollException("Collection overflow - cannot grow!");
    case ErrorUnderflow:
        throw CollException("Collection underflow - cannot shrink!");
    default:
        break;
    }
}

void TCollection::FreeItem(void *item)
{
    delete static_cast<TObject *>(item);
}

qint32 TCollection::Identity(qint32 value) const
{
    return value;
}

qint32 TCollection::IndexOf(const void *item) const
{
    for (qint32 i = 0; i < m_count; ++i) {
        if (m_items[i] == item)
            return i;
    }
    return -1;
}

bool TCollection::Add(void *item)
{
    const qint32 before = m_count;
    InsertAt(m_count, item);
    // InsertAt returns nothing, and it leaves the count alone when it reports an error or fails to
    // grow, so the count tells whether the item was stored.
    return m_count > before;
}

void TCollection::SetCapacity(qint32 capacity)
{
    if (capacity < m_count) {
        ReportError(ErrorUnderflow, 0);
        return;
    }
    if (capacity == Capacity())
        return;
    // A fresh array of exactly the asked size: shrinking really gives the
    // memory back, and a failed allocation leaves the old array in place.
    std::vector<void *> items(static_cast<std::size_t>(capacity), nullptr);
    // Only the live entries are copied; the new tail keeps its nullptr values.
    std::copy_n(m_items.begin(), m_count, items.begin());
    m_items.swap(items);
}

void *TCollection::ItemAt(qint32 index) const
{
    if (!validIndex(index)) {
        ReportError(ErrorIndex, index);
        return nullptr;
    }
    return m_items[index];
}

void TCollection::DeleteAt(qint32 index)
{
    if (!validIndex(index)) {
        ReportError(ErrorIndex, index);
        return;
    }
    // For example, with a count of 4 and index 1, entries 2 and 3 move to 1 and 2, and slot 3 is
    // cleared below.
    std::copy(m_items.begin() + index + 1, m_items.begin() + m_count, m_items.begin() + index);
    --m_count;
    m_items[m_count] = nullptr;
}

void TCollection::InsertAt(qint32 index, void *item)
{
    if (index < 0 || index > m_count) {
        ReportError(ErrorIndex, index);
        return;
    }
    if (m_count == Capacity()) {
        // A growth that would pass the 32-bit count is as impossible as none.
        if (m_growBy <= 0 || Capacity() > std::numeric_limits<qint32>::max() - m_growBy) {
            ReportError(ErrorOverflow, 0);
            return;
        }
        SetCapacity(Capacity() + m_growBy);
        // If the capacity did not change, for instance because an override returned from
        // ReportError, writing one past the end must not happen.
        if (m_count == Capacity())
            return;
    }
    // The ranges overlap and the entries move right, so copying starts from the back.
    std::copy_backward(m_items.begin() + index, m_items.begin() + m_count,
                       m_items.begin() + m_count + 1);
    m_items[index] = item;
    ++m_count;
}

void TCollection::Remove(const void *item)
{
    // An item that is not present gives -1, which DeleteAt reports as an index error with info -1.
    DeleteAt(IndexOf(item));
}

void TCollection::Clear()
{
    // The capacity is kept; only the live entries are nulled.
    std::fill_n(m_items.begin(), m_count, nullptr);
    m_count = 0;
}

void TCollection::FreeAll()
{
    for (qint32 i = 0; i < m_count; ++i) {
        if (m_items[i])
            FreeItem(m_items[i]);
    }
    Clear();
}

void *TCollection::FindLast(const ItemTest &test, void *userData) const
{
    // An empty std::function yields nullptr instead of throwing bad_function_call.
    if (!test)
        return nullptr;
    for (qint32 i = m_count - 1; i >= 0; --i) {
        if (test(m_items[i], userData))
            return m_items[i];
    }
    return nullptr;
}

TSortedCollection::TSortedCollection(qint32 capacity, qint32 growBy) : TCollection(capacity, growBy)
{}

const void *TSortedCollection::KeyOf(const void *item) const
{
    return item;
}

bool TSortedCollection::Search(const void *key, qint32 &index) const
{
    qint32 low = 0;
    qint32 high = Count() - 1;
    bool found = false;
    while (low <= high) {
        // For keys [1,3,3,5] with key 3 and duplicates allowed: middle 1 matches and high becomes
        // 0; middle 0 is lower, so low becomes 1, the first 3. For key 4 the loop ends with low 3,
        // where 4 would be inserted.
        const qint32 middle = low + (high - low) / 2;
        const int c = CompareKeys(KeyOf(ItemAt(middle)), key);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                // Without duplicates any equal key will do; stop here.
                if (!AllowDuplicates())
                    low = middle;
            }
        }
    }
    index = low;
    return found;
}

qint32 TSortedCollection::IndexOf(const void *item) const
{
    qint32 index = -1;
    if (!Search(KeyOf(item), index))
        return -1;
    if (AllowDuplicates()) {
        // Equal keys sit together from the found position on; the pointer
        // tells which of them is meant.
        while (index < Count() && ItemAt(index) != item)
            ++index;
    }
    return index < Count() ? index : -1;
}

bool TSortedCollection::Add(void *item)
{
    qint32 index = 0;
    // With duplicates allowed, Search gives the first equal entry, so a new item goes before the
    // items already holding its key.
    if (Search(KeyOf(item), index) && !AllowDuplicates())
        return false;
    const qint32 before = Count();
    InsertAt(index, item);
    return Count() > before;
}

} // namespace orvan
