// Doubly linked pointer lists with a positional cursor: the collections of the MDB exporter.
//
// jlist<T> points at items it does not own; jdeadlylist<T> owns them and destroys them when
// they are removed or the list is cleared. Access by index walks from the cursor, so reading a
// list in rising index order costs one link step per item.
#pragma once

#include <cstdint>

// Raised by Get on an empty list.
struct jlist_Err {};
// Raised by Get with an index outside the list.
struct jlist_ErrOutOfBounds {};

// Reports list misuse through the host's assertion report (source "jlist").
void jlist_AssertReport(int line);

template <typename T> class jlist {
public:
    jlist() = default;
    jlist(const jlist&) = delete;
    jlist& operator=(const jlist&) = delete;
    virtual ~jlist() { Clear(); }

    // Appends item at the tail; returns it.
    T* Add(T* item) {
        Link* link = new Link{item, tail, nullptr};
        if (tail) {
            tail->next = link;
        } else {
            head = link;
            cursor = link;
            cursorIndex = 0;
        }
        tail = link;
        ++count;
        return item;
    }

    // Inserts item before the item at position index; leaves the cursor on the head.
    T* Insert(T* item, int32_t index) {
        if (count == 0) {
            if (index != 0)
                jlist_AssertReport(288);
            Link* link = new Link{item, nullptr, nullptr};
            head = tail = cursor = link;
            cursorIndex = 0;
            count = 1;
            return item;
        }
        Seek(index);
        if (!cursor) {
            jlist_AssertReport(296);
            return Add(item);
        }
        Link* before = cursor->prev;
        Link* link = new Link{item, before, cursor};
        if (before) {
            before->next = link;
        } else {
            if (head != cursor)
                jlist_AssertReport(304);
            if (cursorIndex != 0)
                jlist_AssertReport(305);
            head = link;
        }
        cursor->prev = link;
        if (!link->next && tail != link)
            jlist_AssertReport(316);
        ++count;
        cursor = head;
        cursorIndex = 0;
        return item;
    }

    // The item at position index (0-based); moves the cursor there.
    T* Get(int32_t index) const {
        if (count == 0) {
            jlist_AssertReport(409);
            throw jlist_Err();
        }
        if (index >= count) {
            jlist_AssertReport(414);
            throw jlist_ErrOutOfBounds();
        }
        if (index < 0) {
            jlist_AssertReport(415);
            throw jlist_ErrOutOfBounds();
        }
        WalkTo(index);
        return cursor->item;
    }

    // Moves the cursor to position index; an empty list or a bad index leaves it alone.
    virtual void Seek(int32_t index) {
        if (count == 0)
            return;
        if (index >= count) {
            jlist_AssertReport(450);
            return;
        }
        if (index < 0) {
            jlist_AssertReport(451);
            return;
        }
        WalkTo(index);
    }

    // Unlinks the first link holding item; returns item, or null when the list lacks it.
    virtual T* Remove(T* item) { return Unlink(item) ? item : nullptr; }

    // Destroys every link (and, for an owning list, every item).
    void Clear() {
        Link* link = head;
        while (link) {
            Link* next = link->next;
            Release(link->item);
            delete link;
            link = next;
        }
        head = tail = cursor = nullptr;
        cursorIndex = 0;
        count = 0;
    }

    int32_t GetCount() const { return count; }
    int32_t GetCursorIndex() const { return cursorIndex; }

protected:
    struct Link {
        T* item;
        Link* prev;
        Link* next;
    };

    // What happens to an item whose link is destroyed; the owning list deletes it.
    virtual void Release(T*) {}

    bool Unlink(T* item) {
        Link* link = head;
        while (link && link->item != item)
            link = link->next;
        if (!link)
            return false;
        (link->prev ? link->prev->next : head) = link->next;
        (link->next ? link->next->prev : tail) = link->prev;
        delete link;
        --count;
        cursor = head;
        cursorIndex = 0;
        return true;
    }

private:
    void WalkTo(int32_t index) const {
        while (cursorIndex < index) {
            cursor = cursor->next;
            ++cursorIndex;
        }
        while (cursorIndex > index) {
            cursor = cursor->prev;
            --cursorIndex;
        }
    }

    Link* head = nullptr;
    Link* tail = nullptr;
    // The cursor moves on reads too.
    mutable Link* cursor = nullptr;
    mutable int32_t cursorIndex = 0;
    int32_t count = 0;
};

template <typename T> class jdeadlylist : public jlist<T> {
public:
    jdeadlylist() = default;
    // Release is virtual, and a base destructor no longer dispatches to it: clear here.
    ~jdeadlylist() override { jlist<T>::Clear(); }

    // Destroys the first item equal to item (and its link); always returns null.
    T* Remove(T* item) override {
        if (this->Unlink(item))
            delete item;
        return nullptr;
    }

protected:
    void Release(T* item) override { delete item; }
};
