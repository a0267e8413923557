/*
 * Checks the pointer lists jlist and jdeadlylist: bounds handling, the cursor, insertion order and
 * who destroys the items. Reports the list sends to the host are caught through a message sink, so
 * a test can compare their exact text and order. The cursor is state that Get, Seek, Add, Insert
 * and Remove share, so the tests move it on purpose before a call whose effect on it they check.
 * Ownership is measured by counting destructor calls.
 */
#include "drovik/jlist.h"

#include "host/sdk/max_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the host's assertion reports made while it lives.
struct AssertRecorder {
    // The sink captures this, so a recorder must stay where it was built until its destructor
    // takes the sink away.
    AssertRecorder() {
        SetHostMessageSink([this](const char* message) { reports.push_back(message); });
    }
    ~AssertRecorder() { SetHostMessageSink(nullptr); }
    std::vector<std::string> reports;
};

// Counts destructions, to tell owning from non-owning lists.
struct Tracked {
    // The counter must outlive the object, because the destructor writes through this pointer.
    explicit Tracked(int* destroyed) : destroyed(destroyed) {}
    ~Tracked() { ++*destroyed; }
    int* destroyed;
};

TEST(JList, EmptyListGetRaisesAndSeekDoesNothing) {
    AssertRecorder asserts;
    jlist<int> list;
    EXPECT_THROW(list.Get(0), jlist_Err);
    list.Seek(0);
    EXPECT_EQ(asserts.reports, std::vector<std::string>{"assertion report: jlist(409)"});
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(JList, OutOfBoundsAccessAssertsWithItsLine) {
    AssertRecorder asserts;
    int a = 1, b = 2;
    jlist<int> list;
    list.Add(&a);
    list.Add(&b);
    EXPECT_THROW(list.Get(2), jlist_ErrOutOfBounds);
    EXPECT_THROW(list.Get(-1), jlist_ErrOutOfBounds);
    // A valid Get moves the cursor to 1, so the check after the two bad Seeks cannot pass just
    // because the cursor still stands at its starting 0.
    list.Get(1);
    list.Seek(5);
    list.Seek(-3);
    EXPECT_EQ(list.GetCursorIndex(), 1); // a bad Seek leaves the cursor alone
    EXPECT_EQ(
        asserts.reports,
        (std::vector<std::string>{"assertion report: jlist(414)", "assertion report: jlist(415)",
                                  "assertion report: jlist(450)", "assertion report: jlist(451)"}));
}

TEST(JList, CursorWalksBothWaysAndRemoveResetsIt) {
    int items[3] = {10, 20, 30};
    jlist<int> list;
    for (int& item : items)
        list.Add(&item);
    EXPECT_EQ(list.GetCursorIndex(), 0); // the first Add placed it
    EXPECT_EQ(*list.Get(2), 30);
    EXPECT_EQ(list.GetCursorIndex(), 2);
    EXPECT_EQ(*list.Get(0), 10);
    EXPECT_EQ(list.GetCursorIndex(), 0);

    // The cursor goes to 2 first, so that the reset to 0 by Remove shows.
    list.Get(2);
    EXPECT_EQ(list.Remove(&items[1]), &items[1]);
    EXPECT_EQ(list.GetCursorIndex(), 0);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(*list.Get(1), 30);
    EXPECT_EQ(list.GetCursorIndex(), 1);
    EXPECT_EQ(*list.Get(0), 10);

    int stranger = 99;
    list.Get(1);
    EXPECT_EQ(list.Remove(&stranger), nullptr);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetCursorIndex(), 1);
}

TEST(JList, InsertPutsItemBeforeIndexAndCursorOnHead) {
    AssertRecorder asserts;
    int a = 1, b = 2, c = 3, d = 4;
    jlist<int> list;
    list.Add(&a);
    list.Add(&b);
    list.Get(1);
    list.Insert(&c, 0);
    EXPECT_EQ(list.GetCursorIndex(), 0);
    EXPECT_EQ(*list.Get(0), 3);
    // The list is 3, 1, 2 here, so inserting 4 before index 2 gives 3, 1, 4, 2.
    list.Insert(&d, 2);
    std::vector<int> order;
    for (int i = 0; i < list.GetCount(); ++i)
        order.push_back(*list.Get(i));
    EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2}));
    EXPECT_TRUE(asserts.reports.empty());

    jlist<int> empty;
    empty.Insert(&a, 3); // asserts, then becomes the only link
    EXPECT_EQ(asserts.reports, std::vector<std::string>{"assertion report: jlist(288)"});
    EXPECT_EQ(empty.GetCount(), 1);
    EXPECT_EQ(*empty.Get(0), 1);
}

TEST(JList, OnlyTheDeadlyListDestroysItsItems) {
    int destroyed = 0;
    Tracked kept(&destroyed);
    {
        jlist<Tracked> borrowed;
        borrowed.Add(&kept);
        EXPECT_EQ(borrowed.Remove(&kept), &kept);
        // Added again so that the list still holds an item when its destructor runs.
        borrowed.Add(&kept);
    }
    EXPECT_EQ(destroyed, 0);

    {
        jdeadlylist<Tracked> owned;
        Tracked* first = owned.Add(new Tracked(&destroyed));
        owned.Add(new Tracked(&destroyed));
        owned.Add(new Tracked(&destroyed));
        // An owning list has destroyed the item by now, so nullptr does not mean "not found" as it
        // does for a jlist; the counter tells the two apart.
        EXPECT_EQ(owned.Remove(first), nullptr);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(owned.GetCount(), 2);
        owned.Clear();
        EXPECT_EQ(destroyed, 3);
        // One item after Clear leaves work for the destructor: 3 + 1 = 4.
        owned.Add(new Tracked(&destroyed));
    }
    EXPECT_EQ(destroyed, 4);

    // Lists of lists release everything below them.
    {
        jdeadlylist<jdeadlylist<Tracked>> groups;
        groups.Add(new jdeadlylist<Tracked>)->Add(new Tracked(&destroyed));
        groups.Add(new jdeadlylist<Tracked>)->Add(new Tracked(&destroyed));
    }
    EXPECT_EQ(destroyed, 6);
}

} // namespace
