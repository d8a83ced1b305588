/*
 * Tests a balanced tree whose nodes are embedded in the caller's own structures and ordered by a
 * key at a given byte offset. Nodes go in through ztrebdf, which returns the node holding the key,
 * whether new or already there. A walk is started by ztreoin, stepped by ztreord until it returns
 * null, and can be ended early by ztreofx.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "design/levtree.h"

namespace {

// The link comes first, so a TreeNode pointer from the walk can be cast back to its IntNode.
struct IntNode {
    TreeNode link;
    int32_t key;
};

// Compares instead of subtracting, which could overflow for keys far apart.
int32_t compareInts(const void* a, const void* b, int32_t, int32_t offset) {
    int32_t x, y;
    std::memcpy(&x, static_cast<const char*>(a) + offset, 4);
    std::memcpy(&y, static_cast<const char*>(b) + offset, 4);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int height(const TreeNode* n) {
    if (!n) return 0;
    int l = height(n->left), r = height(n->right);
    EXPECT_LE(std::abs(l - r), 1);                 // balanced everywhere
    // Positive when the right subtree is the taller one.
    EXPECT_EQ(n->balance, r - l);                  // balance word agrees with the heights
    return 1 + std::max(l, r);
}

TEST(KeyedTree, ManyKeysWalkInOrderAndDuplicatesAreFound) {
    const int n = 20000;
    std::vector<int32_t> keys(n);
    // Distinct keys from -50000 to 89993, so negative ones are ordered too.
    for (int i = 0; i < n; i++) keys[i] = i * 7 - 50000;
    std::mt19937 rng(12345);
    std::shuffle(keys.begin(), keys.end(), rng);
    // Sized once, because the tree keeps pointers into nodes and a reallocation would leave them
    // dangling.
    std::vector<IntNode> nodes(n), again(n);
    TreeNode* root = nullptr;
    const int32_t offset = static_cast<int32_t>(offsetof(IntNode, key));
    for (int i = 0; i < n; i++) {
        nodes[i].key = keys[i];
        ASSERT_EQ(ztrebdf(&root, &nodes[i].link, 4, offset, compareInts), &nodes[i].link);
    }
    // Every duplicate returns the node already holding the key and leaves the tree alone.
    for (int i = 0; i < n; i++) {
        again[i].key = keys[i];
        ASSERT_EQ(ztrebdf(&root, &again[i].link, 4, offset, compareInts), &nodes[i].link);
    }
    int h = height(root);
    // The height limit of an AVL tree: for 20000 keys about 20.6, so at most 20 levels.
    EXPECT_LE(h, 1.4405 * std::log2(n + 2.0));
    TreeNode saved = *root;
    TreeWalk walk;
    ztreoin(&walk, root);
    std::vector<int32_t> seen;
    for (TreeNode* t = ztreord(&walk); t; t = ztreord(&walk)) seen.push_back(reinterpret_cast<IntNode*>(t)->key);
    std::vector<int32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted);
    // The walk only reads the tree: the root keeps its links and balance.
    EXPECT_EQ(root->left, saved.left);
    EXPECT_EQ(root->right, saved.right);
    EXPECT_EQ(root->balance, saved.balance);
    EXPECT_EQ(ztreord(&walk), nullptr);
}

TEST(KeyedTree, BytewiseKeysAndEarlyEnd) {
    struct TextNode {
        TreeNode link;
        char key[16];
    };
    const char* texts[] = {"b", "a", "c", "ab", "a"};
    TextNode nodes[5];
    TreeNode* root = nullptr;
    const int32_t offset = static_cast<int32_t>(offsetof(TextNode, key));
    for (int i = 0; i < 5; i++) {
        // Space padding makes all 16 bytes defined and puts "a" before "ab", since a space sorts
        // below b.
        std::memset(nodes[i].key, ' ', 16);
        std::memcpy(nodes[i].key, texts[i], std::strlen(texts[i]));
        ztrebdf(&root, &nodes[i].link, 16, offset, nullptr);
    }
    TreeWalk walk;
    ztreoin(&walk, root);
    EXPECT_EQ(ztreord(&walk), &nodes[1].link);     // "a"
    EXPECT_EQ(ztreord(&walk), &nodes[3].link);     // "ab"
    // Ends the walk while b and c are still to come; the next ztreoin starts again from the
    // smallest key.
    ztreofx(&walk);
    EXPECT_EQ(ztreord(&walk), nullptr);
    ztreoin(&walk, root);
    int count = 0;
    while (ztreord(&walk)) count++;
    EXPECT_EQ(count, 4);                           // the second "a" was not inserted
}

}  // namespace
