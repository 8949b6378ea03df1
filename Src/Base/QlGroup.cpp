/*
 * Keeps a tree in which a group holds an ordered list of entry records, each pointing to a plain
 * item or a child group. Reordering works on the list alone, while owner and m_parent change when
 * an entry moves to another group. Freeing is left to the DeleteItem hook, whose base version does
 * nothing, so a derived class decides what becomes of a record and its data. Only dissolving a
 * child group in RemoveItem deletes group and record directly.
 */
#include "QlGroup.h"

namespace Qel {

// Both groups then list the same records, whose owner still names the group they were added to.
QlGroup& QlGroup::operator=(const QlGroup& other)
{
    if (this != &other) {
        m_entries = other.m_entries;
        m_name = other.m_name;
        m_id = other.m_id;
        m_parent = other.m_parent;
        m_reserved = other.m_reserved;
    }
    return *this;
}

QlGroup::~QlGroup()
{
    // Virtual calls made here reach QlGroup's own DeleteItem, so a derived class that frees
    // entries in its hook has to call clear in its own destructor.
    clear();
}

int QlGroup::GetItemCount()
{
    int count = 0;
    for (auto pos = m_entries.GetHeadPosition(); !m_entries.IsEOF(pos);) {
        QlGroupItem* e = m_entries.GetNext(pos);
        count += e->IsGroup() ? static_cast<QlGroup*>(e->data)->GetItemCount() : 1;
    }
    return count;
}

QlGroup::QlGroupItem* QlGroup::GetAt(int i) const
{
    auto pos = m_entries.FindIndex(i);
    return m_entries.IsEOF(pos) ? nullptr : m_entries.GetAt(pos);
}

void QlGroup::Add(QlGroupItem* entry, unsigned char atHead)
{
    // Only the record's owner is set; for a child group the caller sets m_parent as well.
    entry->owner = this;
    if (atHead)
        m_entries.AddHead(entry);
    else
        m_entries.AddTail(entry);
}

QlGroup* QlGroup::CreateChildGroup(const QlString& name, unsigned char atHead)
{
    QlGroup* group = new QlGroup;
    group->m_name = name;
    group->m_parent = this;
    QlGroupItem* entry = new QlGroupItem;
    entry->data = group;
    entry->kind = 1;
    Add(entry, atHead);
    return group;
}

QlGroup* QlGroup::GetChildGroup(int i) const
{
    if (i >= GetCount())
        return nullptr;
    QlGroupItem* e = GetAt(i);
    return e && e->IsGroup() ? static_cast<QlGroup*>(e->data) : nullptr;
}

QlGroup* QlGroup::GetChildGroup(const QlString& name) const
{
    for (auto pos = m_entries.GetHeadPosition(); !m_entries.IsEOF(pos);) {
        QlGroupItem* e = m_entries.GetNext(pos);
        if (e->IsGroup() && static_cast<QlGroup*>(e->data)->m_name.CompareNoCase(name) == 0)
            return static_cast<QlGroup*>(e->data);
    }
    return nullptr;
}

QlGroup* QlGroup::GetChildGroupByID(int id) const
{
    for (auto pos = m_entries.GetHeadPosition(); !m_entries.IsEOF(pos);) {
        QlGroupItem* e = m_entries.GetNext(pos);
        if (e->IsGroup() && static_cast<QlGroup*>(e->data)->m_id == id)
            return static_cast<QlGroup*>(e->data);
    }
    return nullptr;
}

// index is shared by the whole recursion and counts down on plain items only. For A, a group of B
// and C, then D, index 2 drops to 1 at A and 0 at B, so C is returned.
QlGroup::QlGroupItem* QlGroup::FindItem(int& index) const
{
    for (auto pos = m_entries.GetHeadPosition(); !m_entries.IsEOF(pos);) {
        QlGroupItem* e = m_entries.GetNext(pos);
        if (e->IsGroup()) {
            if (QlGroupItem* found = static_cast<QlGroup*>(e->data)->FindItem(index))
                return found;
        } else if (index-- == 0) {
            return e;
        }
    }
    return nullptr;
}

QlGroup::QlGroupItem* QlGroup::FindItemAt(int index) const
{
    return index < 0 ? nullptr : FindItem(index);
}

QlGroup::QlGroupItem* QlGroup::Detach(int i)
{
    // There is no range check here, so callers check i first. The record leaves the list but stays
    // alive.
    auto pos = m_entries.FindIndex(i);
    QlGroupItem* e = m_entries.GetAt(pos);
    m_entries.RemoveAt(pos);
    return e;
}

unsigned char QlGroup::MoveTop(int i)
{
    if (i < 1 || i >= GetCount())
        return 0;
    m_entries.AddHead(Detach(i));
    return 1;
}

unsigned char QlGroup::MoveBottom(int i)
{
    if (i < 0 || i >= GetCount() - 1)
        return 0;
    m_entries.AddTail(Detach(i));
    return 1;
}

unsigned char QlGroup::MoveUp(int i)
{
    if (i < 1 || i >= GetCount())
        return 0;
    // The neighbour's position is taken before Detach shifts the indexes.
    auto pos = m_entries.FindIndex(i - 1);
    QlGroupItem* e = Detach(i);
    m_entries.InsertBefore(pos, e);
    return 1;
}

unsigned char QlGroup::MoveTo(int from, int to)
{
    const int count = GetCount();
    if (from < 0 || from >= count || from == to)
        return 0;
    if (to < 0) {
        MoveTop(from);
    } else if (to >= count) {
        MoveBottom(from);
    } else if (to > from) {
        // The neighbours climb past the entry one by one: moving A from 0 to 2 in A B C D gives B
        // A C D, then B C A D.
        for (int k = from + 1; k <= to; ++k)
            MoveUp(k);
    } else {
        for (int k = from; k > to; --k)
            MoveUp(k);
    }
    return 1;
}

unsigned char QlGroup::MoveTo(int i, QlGroup* source, int to, QlGroup* target)
{
    if (!source || !target || i < 0 || i >= source->GetCount())
        return 0;
    QlGroupItem* e = source->Detach(i);
    if (e->IsGroup())
        static_cast<QlGroup*>(e->data)->m_parent = target;
    // Appending first lets the MoveTo within one group do the placing; a negative to ends at the
    // head, one past the range at the tail.
    target->Add(e, 0);
    target->MoveTo(target->GetCount() - 1, to);
    return 1;
}

unsigned char QlGroup::RemoveAt(int i)
{
    if (i < 0 || i >= GetCount())
        return 0;
    Detach(i);
    return 1;
}

unsigned char QlGroup::RemoveItem(int i, unsigned char keep)
{
    if (i < 0 || i >= GetCount())
        return 0;
    QlGroupItem* e = GetAt(i);
    if (!keep) {
        DeleteItem(e);
        RemoveAt(i);
        return 1;
    }
    if (e->IsGroup()) {
        QlGroup* child = static_cast<QlGroup*>(e->data);
        // The child's entries go to this group's tail, which leaves index i valid: A, a group of B
        // and C, D becomes A D B C.
        for (auto pos = child->m_entries.GetHeadPosition(); !child->m_entries.IsEOF(pos);) {
            QlGroupItem* moved = child->m_entries.GetNext(pos);
            if (moved->IsGroup())
                static_cast<QlGroup*>(moved->data)->m_parent = this;
            Add(moved, 0);
        }
        // The child is emptied first, or its destructor would pass the moved entries to
        // DeleteItem.
        child->RemoveAll();
        RemoveAt(i);
        delete child;
        delete e;
        return 1;
    }
    // A kept plain item moves to the parent's tail; a group without a parent has nowhere to put it
    // and refuses.
    if (!m_parent)
        return 0;
    RemoveAt(i);
    m_parent->Add(e, 0);
    return 1;
}

void QlGroup::clear()
{
    for (auto pos = m_entries.GetHeadPosition(); !m_entries.IsEOF(pos);)
        DeleteItem(m_entries.GetNext(pos));
    m_entries.RemoveAll();
}

void QlGroup::AddItem(void*, unsigned char) {}

void QlGroup::DeleteItem(QlGroupItem*) {}

}  // namespace Qel
