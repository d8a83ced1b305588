// The design library's keyed tree: a height-balanced find-or-insert tree whose nodes begin
// with two links and a balance word, with the key at a fixed offset in each node, and an
// in-order walk that keeps its stack in a record of its own (the tree is never touched).
#pragma once

#include <cstdint>

// The head of every tree node; the key lies at the tree's key offset from the node's start.
struct TreeNode {
    TreeNode* left;
    TreeNode* right;
    int16_t balance;             // -1 left higher, 0 even, +1 right higher
};

// Key comparison: negative when the new node's key is smaller than the tree node's.
typedef int32_t (*TreeCompare)(const void* newNode, const void* treeNode, int32_t keyLength,
                               int32_t keyOffset);

// Finds the node whose key equals node's, or inserts node (its links and balance are set).
// Keys compare with the routine when given, else bytewise over keyLength bytes (> 0), else
// as doubles. Returns the node that holds the key (node itself when it was inserted), null
// after an internal error.
TreeNode* ztrebdf(TreeNode** root, TreeNode* node, int32_t keyLength, int32_t keyOffset,
                  TreeCompare compare);

// Deep enough for any tree ztrebdf can build in memory (height < 1.45 log2(n + 2)).
constexpr int32_t TREE_WALK_DEPTH = 96;

// An in-order walk over a tree; the tree is only read.
struct TreeWalk {
    TreeNode* next;              // root of the subtree still to be walked
    int32_t depth;
    int32_t ended;
    TreeNode* stack[TREE_WALK_DEPTH];
};

// Starts a walk at the root.
void ztreoin(TreeWalk* walk, TreeNode* root);
// The next node in ascending key order, null at the end.
TreeNode* ztreord(TreeWalk* walk);
// Ends a walk early.
void ztreofx(TreeWalk* walk);
