// Height-balanced find-or-insert tree and its in-order walk.
#include "design/levtree.h"

#include <cstring>

#include "design/levmodel.h"

#include "host/hostcalls.h"

namespace {

// Compares two nodes' keys: by the comparer given, else as bytes, else (key length 0) as doubles.
int32_t compareKeys(const TreeNode* a, const TreeNode* b, int32_t keyLength, int32_t keyOffset,
                    TreeCompare compare) {
    if (compare) return compare(a, b, keyLength, keyOffset);
    const unsigned char* ka = reinterpret_cast<const unsigned char*>(a) + keyOffset;
    const unsigned char* kb = reinterpret_cast<const unsigned char*>(b) + keyOffset;
    if (keyLength == LEV_TEXT) return compareLevelTexts(ka, kb);
    if (keyLength > 0) return std::memcmp(ka, kb, static_cast<size_t>(keyLength));
    double da, db;
    std::memcpy(&da, ka, sizeof da);
    std::memcpy(&db, kb, sizeof db);
    double d = da - db;
    return d < 0.0 ? -1 : (d > 0.0 ? 1 : 0);
}

// The left child for a negative direction, else the right.
TreeNode*& childOf(TreeNode* n, int dir) { return dir < 0 ? n->left : n->right; }

}  // namespace

// Inserts node unless its key is already in the tree, keeping every subtree's heights within
// one of each other; returns the node that holds the key.
TreeNode* ztrebdf(TreeNode** root, TreeNode* node, int32_t keyLength, int32_t keyOffset,
                  TreeCompare compare) {
    node->left = node->right = nullptr;
    node->balance = 0;
    if (*root == nullptr) {
        *root = node;
        return node;
    }
    // s: the deepest node on the path with a nonzero balance; sLink: the link that holds it.
    TreeNode** sLink = root;
    TreeNode* s = *root;
    TreeNode* p = *root;
    for (;;) {
        int32_t c = compareKeys(node, p, keyLength, keyOffset, compare);
        if (c == 0) return p;
        TreeNode** link = c < 0 ? &p->left : &p->right;
        if (*link == nullptr) {
            *link = node;
            break;
        }
        if ((*link)->balance != 0) {
            sLink = link;
            s = *link;
        }
        p = *link;
    }
    // Heights on the path below s grow by one toward the new node.
    int32_t cs = compareKeys(node, s, keyLength, keyOffset, compare);
    if (cs == 0) {
        xebug("ztrebld: invalid compare");
        return nullptr;
    }
    int dir = cs < 0 ? -1 : 1;
    TreeNode* r = childOf(s, dir);
    for (p = r; p != node;) {
        int32_t c = compareKeys(node, p, keyLength, keyOffset, compare);
        if (c == 0) {
            xebug("ztrebld: invalid compare");
            return nullptr;
        }
        p->balance = static_cast<int16_t>(c < 0 ? -1 : 1);
        p = childOf(p, c < 0 ? -1 : 1);
    }
    if (s->balance == 0) {
        s->balance = static_cast<int16_t>(dir);
        return node;
    }
    if (s->balance == -dir) {
        s->balance = 0;
        return node;
    }
    TreeNode* top;
    if (r->balance == dir) {            // single rotation
        top = r;
        childOf(s, dir) = childOf(r, -dir);
        childOf(r, -dir) = s;
        s->balance = r->balance = 0;
    } else {                            // double rotation
        top = childOf(r, -dir);
        childOf(r, -dir) = childOf(top, dir);
        childOf(top, dir) = r;
        childOf(s, dir) = childOf(top, -dir);
        childOf(top, -dir) = s;
        if (top->balance == dir) {
            s->balance = static_cast<int16_t>(-dir);
            r->balance = 0;
        } else if (top->balance == 0) {
            s->balance = r->balance = 0;
        } else {
            s->balance = 0;
            r->balance = static_cast<int16_t>(dir);
        }
        top->balance = 0;
    }
    *sLink = top;
    return node;
}

// Starts an in-order walk over the tree at root.
void ztreoin(TreeWalk* walk, TreeNode* root) {
    walk->next = root;
    walk->depth = 0;
    walk->ended = 0;
}

// Returns the next node in ascending key order, null once the walk is over.
TreeNode* ztreord(TreeWalk* walk) {
    if (walk->ended) return nullptr;
    for (TreeNode* n = walk->next; n != nullptr; n = n->left) {
        if (walk->depth == TREE_WALK_DEPTH) {
            xebug("ZTREORD: overflow stack");
            ztreofx(walk);
            return nullptr;
        }
        walk->stack[walk->depth++] = n;
    }
    if (walk->depth == 0) {
        walk->ended = 1;
        return nullptr;
    }
    TreeNode* top = walk->stack[--walk->depth];
    walk->next = top->right;
    return top;
}

// Ends a walk early; later calls of ztreord return null.
void ztreofx(TreeWalk* walk) {
    walk->next = nullptr;
    walk->depth = 0;
    walk->ended = 1;
}
