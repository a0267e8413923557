#pragma once
// Height-balanced (AVL) binary search trees and pooled node blocks, shared by the string table
// and the pointer hash. A node type provides Left, Right and Height members.

#include "kovalt_max7/rt/kovalt_memory.h"

#include <cstdint>

namespace kovalt {

template <typename Node> int32_t TreeHeight(const Node* Tree) {
    return Tree ? Tree->Height : 0;
}

template <typename Node> void UpdateTreeHeight(Node* Tree) {
    int32_t Left = TreeHeight(Tree->Left);
    int32_t Right = TreeHeight(Tree->Right);
    Tree->Height = 1 + (Left > Right ? Left : Right);
}

template <typename Node> Node* RotateTreeLeft(Node* Tree) {
    Node* Root = Tree->Right;
    Tree->Right = Root->Left;
    Root->Left = Tree;
    UpdateTreeHeight(Tree);
    UpdateTreeHeight(Root);
    return Root;
}

template <typename Node> Node* RotateTreeRight(Node* Tree) {
    Node* Root = Tree->Left;
    Tree->Left = Root->Right;
    Root->Right = Tree;
    UpdateTreeHeight(Tree);
    UpdateTreeHeight(Root);
    return Root;
}

template <typename Node> Node* RebalanceTree(Node* Tree) {
    UpdateTreeHeight(Tree);
    int32_t Balance = TreeHeight(Tree->Left) - TreeHeight(Tree->Right);
    if (Balance > 1) {
        if (TreeHeight(Tree->Left->Left) < TreeHeight(Tree->Left->Right)) {
            Tree->Left = RotateTreeLeft(Tree->Left);
        }
        return RotateTreeRight(Tree);
    }
    if (Balance < -1) {
        if (TreeHeight(Tree->Right->Right) < TreeHeight(Tree->Right->Left)) {
            Tree->Right = RotateTreeRight(Tree->Right);
        }
        return RotateTreeLeft(Tree);
    }
    return Tree;
}

// Inserts NewNode (its links are reset) and returns the new root. GoesLeft(NewNode, Node) tells
// whether NewNode belongs in Node's left subtree.
template <typename Node, typename Predicate>
Node* InsertIntoTree(Node* Tree, Node* NewNode, Predicate GoesLeft) {
    if (!Tree) {
        NewNode->Left = nullptr;
        NewNode->Right = nullptr;
        NewNode->Height = 1;
        return NewNode;
    }
    if (GoesLeft(NewNode, Tree)) {
        Tree->Left = InsertIntoTree(Tree->Left, NewNode, GoesLeft);
    } else {
        Tree->Right = InsertIntoTree(Tree->Right, NewNode, GoesLeft);
    }
    return RebalanceTree(Tree);
}

// Nodes handed out from blocks of NodesPerBlock; blocks are freed all together.
template <typename Node, int NodesPerBlock> struct node_pool_block {
    node_pool_block* Older;
    Node Nodes[NodesPerBlock];
};

template <typename Node, int NodesPerBlock> struct node_pool {
    node_pool_block<Node, NodesPerBlock>* Newest = nullptr;
    int32_t FreeCount = 0; // unused nodes at the end of Newest

    bool AddBlock(const char* SourceFile, int SourceLine) {
        auto* Block = static_cast<node_pool_block<Node, NodesPerBlock>*>(
            Allocate(SourceFile, SourceLine, 4, sizeof(node_pool_block<Node, NodesPerBlock>)));
        if (!Block) {
            return false;
        }
        Block->Older = Newest;
        Newest = Block;
        FreeCount = NodesPerBlock;
        return true;
    }

    // A fresh node, or null when a needed block could not be allocated.
    Node* Take(const char* SourceFile, int SourceLine) {
        if (FreeCount == 0 && !AddBlock(SourceFile, SourceLine)) {
            return nullptr;
        }
        return &Newest->Nodes[NodesPerBlock - FreeCount--];
    }

    void FreeAll(const char* SourceFile, int SourceLine) {
        while (Newest) {
            auto* Older = Newest->Older;
            Deallocate(SourceFile, SourceLine, Newest);
            Newest = Older;
        }
        FreeCount = 0;
    }
};

} // namespace kovalt
