/*
 * Tests the TCollection and TSortedCollection containers: index errors, growing and shrinking
 * capacity, insertion and deletion, which operations free their items, backward search, errors
 * reported instead of thrown, and key order in sorted collections. Each Item adds one to a counter
 * in the fixture when deleted, so a test can check exactly how many entries the collection freed.
 * The helpers cast between void* and Item by way of TObject, and errorOf turns a thrown
 * CollException into its text so that expected messages can be compared directly.
 */
#include "collect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvan;

namespace {

// An item that tells when it is deleted, so that ownership mistakes show.
class Item : public TObject
{
public:
    // deleted may be null for probes and stack items whose deletion is never counted.
    Item(int key, int *deleted = nullptr) : key(key), m_deleted(deleted) {}
    ~Item() override
    {
        if (m_deleted)
            ++*m_deleted;
    }
    int key;

private:
    int *m_deleted;
};

// The TObject step matters: entries are stored as void* and read back as TObject, so the stored
// address must be the TObject part; keyAt and keyOf undo the casts in reverse order.
void *asItem(Item *item)
{
    return static_cast<TObject *>(item);
}

int keyAt(const TCollection &coll, qint32 index)
{
    return static_cast<Item *>(static_cast<TObject *>(coll.ItemAt(index)))->key;
}

std::vector<int> keys(const TCollection &coll)
{
    std::vector<int> result;
    for (qint32 i = 0; i < coll.Count(); ++i)
        result.push_back(keyAt(coll, i));
    return result;
}

// Runs call and returns the CollException text; empty when nothing was thrown.
template <typename Call> std::string errorOf(Call call)
{
    try {
        call();
    } catch (const CollException &e) {
        return e.message();
    }
    return {};
}

// Orders items by Item::key; duplicates are refused unless SetAllowDuplicates(true) is called.
class KeyedCollection : public TSortedCollection
{
public:
    using TSortedCollection::TSortedCollection;
    int CompareKeys(const void *key1, const void *key2) const override
    {
        const int a = keyOf(key1);
        const int b = keyOf(key2);
        return a < b ? -1 : (a > b ? 1 : 0);
    }

private:
    static int keyOf(const void *item)
    {
        return static_cast<const Item *>(static_cast<const TObject *>(item))->key;
    }
};

class CollectionTest : public ::testing::Test
{
protected:
    // Items with the keys 0 to count - 1, owned by target.
    void fill(TCollection &target, int count)
    {
        // Keys restart at 0 on every call, so two calls give repeated keys.
        for (int i = 0; i < count; ++i)
            target.Add(asItem(new Item(i, &deleted)));
    }

    int deleted = 0;
};

} // namespace

TEST_F(CollectionTest, WrongIndexIsReportedWithTheIndexAndChangesNothing)
{
    TCollection coll(10, 5);
    fill(coll, 5);
    Item spare(99);
    // All rows act on one collection; after each failed call the keys, their order and the
    // capacity must still be unchanged.
    const struct
    {
        const char *name;
        std::function<void()> call;
        const char *expected;
    } rows[] = {
        {"ItemAt one past the end", [&] { coll.ItemAt(5); }, "Collection error; wrong index: 5"},
        {"ItemAt negative", [&] { coll.ItemAt(-1); }, "Collection error; wrong index: -1"},
        {"DeleteAt one past the end", [&] { coll.DeleteAt(5); },
         "Collection error; wrong index: 5"},
        {"InsertAt beyond Count", [&] { coll.InsertAt(6, asItem(&spare)); },
         "Collection error; wrong index: 6"},
        {"InsertAt negative", [&] { coll.InsertAt(-2, asItem(&spare)); },
         "Collection error; wrong index: -2"},
        {"Remove of an absent item", [&] { coll.Remove(asItem(&spare)); },
         "Collection error; wrong index: -1"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf(row.call), row.expected);
        EXPECT_EQ(keys(coll), (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(coll.Capacity(), 10);
    }
    EXPECT_EQ(deleted, 0);
}

TEST_F(CollectionTest, FullCollectionWithoutGrowByOverflows)
{
    TCollection coll(2, 0);
    fill(coll, 2);
    // Owned by the unique_ptr, because the failed Add does not take the item.
    auto third = std::make_unique<Item>(2, &deleted);
    EXPECT_EQ(errorOf([&] { coll.Add(asItem(third.get())); }),
              "Collection overflow - cannot grow!");
    EXPECT_EQ(keys(coll), (std::vector<int>{0, 1}));
    EXPECT_EQ(coll.Capacity(), 2);
    EXPECT_EQ(deleted, 0);
}

TEST_F(CollectionTest, FullCollectionGrowsByGrowBy)
{
    // Capacity 2 fills with two items; the third Add grows it by 3 to 5, and the sixth grows it
    // again to 8.
    TCollection coll(2, 3);
    fill(coll, 3);
    EXPECT_EQ(coll.Capacity(), 5);
    fill(coll, 3);
    EXPECT_EQ(coll.Capacity(), 8);
    EXPECT_EQ(keys(coll), (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST_F(CollectionTest, SetCapacityBelowCountUnderflows)
{
    TCollection coll(4, 0);
    fill(coll, 2);
    // Count is 2, so 1 is refused while 2 is accepted below.
    EXPECT_EQ(errorOf([&] { coll.SetCapacity(1); }), "Collection underflow - cannot shrink!");
    EXPECT_EQ(coll.Capacity(), 4);
    EXPECT_EQ(keys(coll), (std::vector<int>{0, 1}));

    coll.SetCapacity(2);
    EXPECT_EQ(coll.Capacity(), 2);
    EXPECT_EQ(keys(coll), (std::vector<int>{0, 1}));
}

TEST_F(CollectionTest, NegativeCapacityFailsConstruction)
{
    // A negative starting capacity reports the same underflow as shrinking below Count.
    EXPECT_EQ(errorOf([] { TCollection coll(-1, 1); }), "Collection underflow - cannot shrink!");
}

TEST_F(CollectionTest, InsertAndDeleteShiftTheOtherEntries)
{
    // Capacity 0 means the very first Add must already grow.
    TCollection coll(0, 2);
    fill(coll, 3);
    Item inserted(7, &deleted);
    coll.InsertAt(1, asItem(&inserted));
    // Index 4 equals Count and appends, while 6 with Count 5 was refused above.
    coll.InsertAt(4, asItem(new Item(8, &deleted)));
    EXPECT_EQ(keys(coll), (std::vector<int>{0, 7, 1, 2, 8}));
    EXPECT_EQ(coll.IndexOf(asItem(&inserted)), 1);

    // DeleteAt does not free, so the unique_ptr takes over item 0; inserted lives on the stack.
    std::unique_ptr<TObject> first(static_cast<TObject *>(coll.ItemAt(0)));
    coll.Remove(asItem(&inserted));
    coll.DeleteAt(0);
    EXPECT_EQ(keys(coll), (std::vector<int>{1, 2, 8}));
    EXPECT_EQ(coll.IndexOf(asItem(&inserted)), -1);
    // Taking entries out never frees them.
    EXPECT_EQ(deleted, 0);
}

TEST_F(CollectionTest, OwnershipOfFreeAllClearAndDestructor)
{
    Item kept(42, &deleted);
    {
        TCollection coll(4, 4);
        fill(coll, 3);
        // FreeAll deletes the items but keeps the capacity.
        coll.FreeAll();
        EXPECT_EQ(deleted, 3);
        EXPECT_EQ(coll.Count(), 0);
        EXPECT_EQ(coll.Capacity(), 4);

        coll.Add(asItem(&kept));
        // Clear drops entries without deleting them, which kept, a stack object, needs.
        coll.Clear();
        EXPECT_EQ(coll.Count(), 0);

        fill(coll, 2);
        coll.Add(nullptr);
    }
    // The destructor freed the two items (and skipped the null entry); kept
    // was only cleared.
    EXPECT_EQ(deleted, 5);
}

TEST_F(CollectionTest, FindLastSearchesBackwards)
{
    TCollection coll(4, 4);
    fill(coll, 4);
    int limit = 2;
    // FindLast passes each item and the user data, from the end backwards; with keys 0 to 3 and
    // limit 2, the first match is at index 2.
    const auto atMost = [](void *item, void *userData) {
        return static_cast<Item *>(static_cast<TObject *>(item))->key <=
               *static_cast<int *>(userData);
    };
    EXPECT_EQ(coll.FindLast(atMost, &limit), coll.ItemAt(2));
    limit = -1;
    EXPECT_EQ(coll.FindLast(atMost, &limit), nullptr);
    EXPECT_EQ(coll.FindLast(nullptr), nullptr);
}

TEST_F(CollectionTest, SilencedErrorsStillChangeNothing)
{
    // A descendant may report instead of throwing; the operations must then
    // give up quietly.
    class Quiet : public TCollection
    {
    public:
        using TCollection::TCollection;
        // Recording the code instead of throwing lets each failing call return.
        void ReportError(qint32 code, qint32) const override { codes.push_back(code); }
        mutable std::vector<qint32> codes;
    };
    Quiet coll(1, 0);
    Item a(1), b(2);
    coll.Add(asItem(&a));
    EXPECT_FALSE(coll.Add(asItem(&b)));
    EXPECT_EQ(coll.ItemAt(3), nullptr);
    coll.DeleteAt(-1);
    coll.SetCapacity(0);
    // -2 is the overflow of the second Add, -1 the wrong indexes 3 and -1, and -3 the shrink to 0
    // below Count 1.
    EXPECT_EQ(coll.codes, (std::vector<qint32>{-2, -1, -1, -3}));
    EXPECT_EQ(coll.Count(), 1);
    EXPECT_EQ(coll.Capacity(), 1);
    // a and b are stack objects; without Clear the destructor would delete them.
    coll.Clear();

    TCollection plain(0, 1);
    EXPECT_NO_THROW(plain.ReportError(-4, 0));
    EXPECT_EQ(plain.Identity(17), 17);
}

TEST_F(CollectionTest, SortedCollectionKeepsKeyOrder)
{
    KeyedCollection coll(2, 2);
    for (int key : {5, 1, 9, 3, 7})
        EXPECT_TRUE(coll.Add(asItem(new Item(key, &deleted))));
    EXPECT_EQ(keys(coll), (std::vector<int>{1, 3, 5, 7, 9}));

    const struct
    {
        int key;
        bool found;
        qint32 index;
    } searches[] = {{0, false, 0}, {1, true, 0}, {4, false, 2}, {9, true, 4}, {10, false, 5}};
    for (const auto &row : searches) {
        SCOPED_TRACE(row.key);
        Item probe(row.key);
        qint32 index = -1;
        EXPECT_EQ(coll.Search(asItem(&probe), index), row.found);
        EXPECT_EQ(index, row.index);
    }
}

TEST_F(CollectionTest, SortedCollectionWithoutDuplicatesKeepsTheFirst)
{
    KeyedCollection coll(4, 4);
    auto *first = new Item(5, &deleted);
    auto second = std::make_unique<Item>(5, &deleted);
    ASSERT_TRUE(coll.Add(asItem(first)));
    // Refused for its equal key, so second stays with the unique_ptr.
    EXPECT_FALSE(coll.Add(asItem(second.get())));
    EXPECT_EQ(coll.Count(), 1);
    EXPECT_EQ(coll.ItemAt(0), asItem(first));
    // Without duplicates the key decides, not the pointer.
    EXPECT_EQ(coll.IndexOf(asItem(second.get())), 0);
    EXPECT_EQ(deleted, 0);
}

TEST_F(CollectionTest, SortedCollectionWithDuplicatesFindsEachPointer)
{
    KeyedCollection coll(4, 4);
    // With duplicates, IndexOf must match the pointer among items with equal keys.
    coll.SetAllowDuplicates(true);
    auto *older = new Item(5);
    auto *newer = new Item(5);
    auto *low = new Item(1);
    coll.Add(asItem(older));
    coll.Add(asItem(low));
    coll.Add(asItem(newer));
    // An equal key goes before the ones already there.
    EXPECT_EQ(coll.ItemAt(1), asItem(newer));
    EXPECT_EQ(coll.ItemAt(2), asItem(older));
    EXPECT_EQ(coll.IndexOf(asItem(older)), 2);
    EXPECT_EQ(coll.IndexOf(asItem(newer)), 1);
    EXPECT_EQ(coll.IndexOf(asItem(low)), 0);

    Item stranger(5);
    // An equal key alone is not enough once duplicates are allowed.
    EXPECT_EQ(coll.IndexOf(asItem(&stranger)), -1);
    Item unknownKey(3);
    EXPECT_EQ(coll.IndexOf(asItem(&unknownKey)), -1);
}
