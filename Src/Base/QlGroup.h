// QlGroup: a named node of a tree that orders plain items and child groups.
#pragma once

#include "QlList.h"
#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlGroup {
public:
    struct QlGroupItem {
        void* data = nullptr;  // the plain item, or the child QlGroup
        int kind = 0;          // 1 for a child group
        QlGroup* owner = nullptr;
        bool IsGroup() const { return kind == 1; }
    };
    using POSITION = QlList<QlGroupItem*>::POSITION;

    QlGroup() = default;
    QlGroup(const QlGroup&) = default;  // copies share the entry records
    QlGroup& operator=(const QlGroup& other);
    virtual ~QlGroup();

    QlString GetGroupName() const { return m_name; }
    void SetGroupName(const QlString& name) { m_name = name; }
    int GetGroupID() const { return m_id; }
    QlGroup* GetParentGroup() const { return m_parent; }
    void SetParentGroup(QlGroup* parent) { m_parent = parent; }

    int GetCount() const { return m_entries.GetCount(); }
    // Plain items here and, recursively, in every child group.
    int GetItemCount();
    QlGroupItem* GetAt(int i) const;

    POSITION GetHeadPosition() { return m_entries.GetHeadPosition(); }
    POSITION GetTailPosition() { return m_entries.GetTailPosition(); }
    QlGroupItem* GetNext(POSITION pos) { return m_entries.GetAt(pos); }
    QlGroupItem* GetPrev(POSITION pos) { return m_entries.GetAt(pos); }
    unsigned char IsEOF(POSITION pos) const { return m_entries.IsEOF(pos); }
    unsigned char IsBOF(POSITION pos) const { return m_entries.IsBOF(pos); }

    void Add(QlGroupItem* entry, unsigned char atHead);
    QlGroup* CreateChildGroup(const QlString& name, unsigned char atHead);
    QlGroup* GetChildGroup(int i) const;
    QlGroup* GetChildGroup(const QlString& name) const;
    QlGroup* GetChildGroupByID(int id) const;
    // The i-th plain item in depth-first order (0-based); null when none.
    QlGroupItem* FindItemAt(int index) const;

    unsigned char MoveTop(int i);
    unsigned char MoveBottom(int i);
    unsigned char MoveUp(int i);
    unsigned char MoveDown(int i) { return MoveUp(i + 1); }
    unsigned char MoveTo(int from, int to);
    unsigned char MoveTo(int i, QlGroup* source, int to, QlGroup* target);

    unsigned char RemoveAt(int i);
    unsigned char RemoveItem(int i, unsigned char keep);
    void RemoveAll() { m_entries.RemoveAll(); }
    void clear();

    // Hooks for derived classes.
    virtual void AddItem(void* item, unsigned char atHead);
    virtual void DeleteItem(QlGroupItem* entry);

private:
    QlGroupItem* Detach(int i);
    QlGroupItem* FindItem(int& index) const;

    mutable QlList<QlGroupItem*> m_entries;
    QlString m_name;
    int m_id = 0;
    QlGroup* m_parent = nullptr;
    int m_reserved = 0;
};

}  // namespace Qel
