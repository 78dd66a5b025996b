#pragma once
// Intrusive circular doubly linked list. A head node whose links point to
// itself is an empty list. The operations do no locking of their own: every
// list belongs to the lock of its owner.

class CListNode {
public:
    CListNode() = default;
    virtual ~CListNode() = default;
    CListNode(const CListNode&) : pPrev(nullptr), pNext(nullptr) {}
    CListNode& operator=(const CListNode&) { return *this; } // links are never copied

    CListNode* pPrev = nullptr;
    CListNode* pNext = nullptr;
};

inline void ListInit(CListNode& head) { head.pPrev = head.pNext = &head; }
inline bool ListEmpty(const CListNode& head) { return head.pNext == &head; }
inline void ListPushBack(CListNode& node, CListNode& head)
{
    node.pPrev = head.pPrev;
    node.pNext = &head;
    head.pPrev->pNext = &node;
    head.pPrev = &node;
}
// Leaves the node's own links as they were; the caller pushes it elsewhere.
inline void ListUnlink(CListNode& node)
{
    node.pPrev->pNext = node.pNext;
    node.pNext->pPrev = node.pPrev;
}
