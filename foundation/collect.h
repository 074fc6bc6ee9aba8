#pragma once

#include "orvan_exception.h"

#include <QtGlobal>

#include <functional>
#include <vector>

namespace orvan {

// Root of the classes whose objects a TCollection may own: its FreeItem
// deletes items through this virtual destructor.
class TObject
{
public:
    TObject() = default;
    TObject(const TObject &) = default;
    TObject &operator=(const TObject &) = default;
    virtual ~TObject() = default;
};

// Every index, overflow and underflow error of a collection. The texts are
// fixed; callers and logs match on them.
class CollException : public Exception
{
public:
    using Exception::Exception;
};

// A growable array of item pointers that owns its items. Items are stored as
// void*; with the default FreeItem each must be a TObject* converted to void*
// (convert through TObject*, not from a derived pointer, or the deletion
// goes to the wrong address under multiple inheritance).
//
// Descendants that store other item kinds override FreeItem AND call
// FreeAll() in their own destructor: by the time ~TCollection runs, the
// descendant's FreeItem is gone and the items would be deleted as TObjects.
class TCollection : public TObject
{
public:
    // Error codes given to ReportError.
    static constexpr qint32 ErrorIndex = -1;
    static constexpr qint32 ErrorOverflow = -2;
    static constexpr qint32 ErrorUnderflow = -3;

    // growBy 0 (or below) makes a collection that never grows past capacity.
    TCollection(qint32 capacity, qint32 growBy);
    ~TCollection() override;

    // Owning raw pointers: a copy would free them twice.
    TCollection(const TCollection &) = delete;
    TCollection &operator=(const TCollection &) = delete;

    // Throws CollException for the three known codes; others are ignored so
    // that a descendant may add codes of its own. Every caller returns
    // without changing anything when an override does not throw.
    virtual void ReportError(qint32 code, qint32 info) const;
    virtual void FreeItem(void *item);
    // Kept for descendants that override it; nothing here calls it.
    virtual qint32 Identity(qint32 value) const;
    virtual qint32 IndexOf(const void *item) const;
    // True when the item was stored (and is now owned by the collection).
    virtual bool Add(void *item);
    virtual void SetCapacity(qint32 capacity);

    void *ItemAt(qint32 index) const;
    // Takes the entry out without freeing the item.
    void DeleteAt(qint32 index);
    void InsertAt(qint32 index, void *item);
    void Remove(const void *item);
    // Forgets all items without freeing them.
    void Clear();
    void FreeAll();

    using ItemTest = std::function<bool(void *item, void *userData)>;
    // Last item (searching backwards) the test accepts; nullptr if none.
    void *FindLast(const ItemTest &test, void *userData = nullptr) const;

    qint32 Count() const { return m_count; }
    qint32 Capacity() const { return static_cast<qint32>(m_items.size()); }
    qint32 GrowBy() const { return m_growBy; }

private:
    bool validIndex(qint32 index) const { return index >= 0 && index < m_count; }

    // size() is the capacity; entries from m_count on are unused.
    std::vector<void *> m_items;
    qint32 m_growBy = 0;
    qint32 m_count = 0;
};

// Items ordered by a key that descendants define through CompareKeys (and
// KeyOf when the key is not the item itself).
class TSortedCollection : public TCollection
{
public:
    TSortedCollection(qint32 capacity, qint32 growBy);

    // Negative, 0 or positive as key1 sorts before, with or after key2.
    virtual int CompareKeys(const void *key1, const void *key2) const = 0;
    virtual const void *KeyOf(const void *item) const;
    // Binary search. Found: index is the first entry with an equal key when
    // duplicates are allowed, otherwise some entry with an equal key. Not
    // found: index is where the key would be inserted.
    virtual bool Search(const void *key, qint32 &index) const;

    // Without duplicates this answers the position of the equal key even
    // when a different item holds it.
    qint32 IndexOf(const void *item) const override;
    // An item whose key is already present is not stored when duplicates are
    // not allowed; the caller still owns it then (result false).
    bool Add(void *item) override;

    bool AllowDuplicates() const { return m_allowDuplicates; }
    void SetAllowDuplicates(bool allow) { m_allowDuplicates = allow; }

private:
    bool m_allowDuplicates = false;
};

} // namespace orvan
