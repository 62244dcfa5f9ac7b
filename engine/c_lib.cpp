// Item lists ordered by a numeric key (C_) and sorted string lists (SC_).
// Nodes and the blocks they own come from the engine heap.
#include "engine.h"

namespace {

// Heap blocks come from m_Alloc. On failure ri_FatalExit is called, so callers do not test for
// null.
void *alloc_or_exit(uint32_t size) {
    void *block = m_Alloc(size);
    if (!block)
        ri_FatalExit("EXIT: Out of memory");
    return block;
}

// The node's fields start uninitialised, and every caller assigns the whole node right after.
template <class Node> Node *new_node() { return static_cast<Node *>(alloc_or_exit(sizeof(Node))); }

// Walks shared by both kinds of list; `owned` is the block each node frees.
template <class Node> uint32_t list_length(const Node *head) {
    // The head is a sentinel holding no item and is not counted, so an empty list gives 0.
    uint32_t count = 0;
    for (const Node *n = head->pNext; n; n = n->pNext)
        ++count;
    return count;
}

// `owned` is a pointer to member naming the block freed with each node. The head itself stays
// allocated and is left empty.
template <class Node, class T> void list_clear(Node *head, T *Node::*owned) {
    Node *n = head->pNext;
    while (n) {
        Node *next = n->pNext;
        m_Free(n->*owned);
        m_Free(n);
        n = next;
    }
    head->pNext = nullptr;
}

// Removes and frees the first node that `matches`.
template <class Node, class T, class Match> void list_unlink(Node *head, T *Node::*owned, Match matches) {
    // prev starts at the sentinel, so the first item can be removed without a special case. Only
    // the first match is removed.
    for (Node *prev = head; prev->pNext; prev = prev->pNext) {
        Node *n = prev->pNext;
        if (matches(n)) {
            prev->pNext = n->pNext;
            m_Free(n->*owned);
            m_Free(n);
            return;
        }
    }
}

// Upper-case fold, then a comparison as signed bytes.
int compare_nocase(const char *a, const char *b) {
    // Only ASCII a..z are folded, e.g. "abc" against "ABD" compares 'C' with 'D' and gives -1.
    // Bytes of 0x80 and up count as negative, so they sort before ASCII.
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'a' && ca <= 'z')
            ca = (char)(ca - 32);
        if (cb >= 'a' && cb <= 'z')
            cb = (char)(cb - 32);
        if (ca != cb)
            return (int)(SBYTE)ca - (int)(SBYTE)cb;
        if (ca == 0)
            return 0;
    }
}

} // namespace

// The head is a sentinel with key -1 and no data; items follow it in ascending key order.
extern "C" PX_API C_NODE *C_ALLOC(void) {
    C_NODE *head = new_node<C_NODE>();
    *head = C_NODE{-1, nullptr, nullptr};
    return head;
}

// Keeps keys ascending, e.g. storing 4 into 2, 5 gives 2, 4, 5. An existing key has its old block
// freed and replaced, so the list owns pData from here on.
extern "C" PX_API void C_STORE(C_NODE *pList, int32_t Key, void *pData) {
    C_NODE *prev = pList;
    while (prev->pNext && prev->pNext->Key < Key)
        prev = prev->pNext;
    if (prev->pNext && prev->pNext->Key == Key) {
        m_Free(prev->pNext->pData);
        prev->pNext->pData = pData;
        return;
    }
    C_NODE *item = new_node<C_NODE>();
    *item = C_NODE{Key, pData, prev->pNext};
    prev->pNext = item;
}

// The list owns the new block, and the caller gets it back to fill in. If the key was present, the
// earlier block is freed.
extern "C" PX_API void *C_ASTORE(C_NODE *pList, int32_t Key, uint32_t Size) {
    void *block = alloc_or_exit(Size);
    C_STORE(pList, Key, block);
    return block;
}

extern "C" PX_API void *C_FETCH(C_NODE *pList, int32_t Key) {
    // The walk stops at the first key larger than Key, since the keys are in ascending order.
    for (C_NODE *n = pList->pNext; n && n->Key <= Key; n = n->pNext)
        if (n->Key == Key)
            return n->pData;
    return nullptr;
}

extern "C" PX_API void C_UNLINK(C_NODE *pList, int32_t Key) {
    list_unlink(pList, &C_NODE::pData, [Key](const C_NODE *n) { return n->Key == Key; });
}

extern "C" PX_API uint32_t C_LENGTH(C_NODE *pList) { return list_length(pList); }

// A null node gives null rather than being read.
extern "C" PX_API C_NODE *C_NEXT(C_NODE *pNode) { return pNode ? pNode->pNext : nullptr; }

extern "C" PX_API void C_CLEAR(C_NODE *pList) { list_clear(pList, &C_NODE::pData); }

// A null list is ignored; otherwise all items and their blocks are freed, then the head.
extern "C" PX_API void C_FREE(C_NODE *pList) {
    if (!pList)
        return;
    C_CLEAR(pList);
    m_Free(pList);
}

extern "C" PX_API SC_NODE *SC_ALLOC(void) {
    SC_NODE *head = new_node<SC_NODE>();
    *head = SC_NODE{nullptr, nullptr};
    return head;
}

extern "C" PX_API void SC_STORE(SC_NODE *pList, char *pString) {
    SC_NODE *prev = pList;
    // order holds the comparison of prev->pNext with pString. It is only read when prev->pNext is
    // non-null, and then the loop has just set it.
    int order = -1; // of the node after prev against pString
    while (prev->pNext && (order = compare_nocase(prev->pNext->pString, pString)) < 0)
        prev = prev->pNext;
    // A match ignoring case replaces the stored string and frees the old one, keeping its place,
    // e.g. storing "abc" over "ABC". The list then owns pString.
    if (prev->pNext && order == 0) {
        m_Free(prev->pNext->pString);
        prev->pNext->pString = pString;
        return;
    }
    SC_NODE *item = new_node<SC_NODE>();
    *item = SC_NODE{pString, prev->pNext};
    prev->pNext = item;
}

// Scans the whole list. It returns the stored pointer, which the list still owns.
extern "C" PX_API char *SC_FETCH(SC_NODE *pList, const char *pString) {
    for (SC_NODE *n = pList->pNext; n; n = n->pNext)
        if (compare_nocase(n->pString, pString) == 0)
            return n->pString;
    return nullptr;
}

extern "C" PX_API void SC_UNLINK(SC_NODE *pList, const char *pString) {
    list_unlink(pList, &SC_NODE::pString,
                [pString](const SC_NODE *n) { return compare_nocase(n->pString, pString) == 0; });
}

extern "C" PX_API uint32_t SC_LENGTH(SC_NODE *pList) { return list_length(pList); }

extern "C" PX_API SC_NODE *SC_NEXT(SC_NODE *pNode) { return pNode ? pNode->pNext : nullptr; }

// Index 0 is the first item. A negative index also gives the first, and an index past the end
// gives null.
extern "C" PX_API SC_NODE *SC_SEEK(SC_NODE *pList, int32_t Index) {
    SC_NODE *n = pList->pNext;
    for (int32_t i = 0; n && i < Index; ++i)
        n = n->pNext;
    return n;
}

extern "C" PX_API void SC_CLEAR(SC_NODE *pList) { list_clear(pList, &SC_NODE::pString); }

extern "C" PX_API void SC_FREE(SC_NODE *pList) {
    if (!pList)
        return;
    SC_CLEAR(pList);
    m_Free(pList);
}
