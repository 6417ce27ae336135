#include "runtime/tolm/base/Containers.h"

namespace Tolm::rb {

namespace {

constexpr uint32_t kRed = RbLinks::kRed;
constexpr uint32_t kBlack = RbLinks::kBlack;

inline bool IsBlack(const RbLinks* n) { return !n || n->colour == kBlack; }  // leaves are black

inline RbLinks* Leftmost(RbLinks* n) {
  while (n->left) n = n->left;
  return n;
}

inline RbLinks* Rightmost(RbLinks* n) {
  while (n->right) n = n->right;
  return n;
}

// Puts `to` where `from` hangs (the root hangs below the header's parent link).
void Replace(RbLinks* from, RbLinks* to, RbLinks& header) {
  RbLinks* parent = from->parent;
  if (parent == &header)
    header.parent = to;
  else if (parent->left == from)
    parent->left = to;
  else
    parent->right = to;
  if (to) to->parent = parent;
}

void RotateLeft(RbLinks* n, RbLinks& header) {
  RbLinks* child = n->right;
  n->right = child->left;
  if (child->left) child->left->parent = n;
  Replace(n, child, header);
  child->left = n;
  n->parent = child;
}

void RotateRight(RbLinks* n, RbLinks& header) {
  RbLinks* child = n->left;
  n->left = child->right;
  if (child->right) child->right->parent = n;
  Replace(n, child, header);
  child->right = n;
  n->parent = child;
}

}  // namespace

void InsertAndRebalance(bool asLeftChild, RbLinks* node, RbLinks* parent, RbLinks& header) {
  node->left = nullptr;
  node->right = nullptr;
  node->parent = parent;
  node->colour = kRed;
  if (parent == &header) {
    header.parent = header.left = header.right = node;
  } else if (asLeftChild) {
    parent->left = node;
    if (header.left == parent) header.left = node;
  } else {
    parent->right = node;
    if (header.right == parent) header.right = node;
  }

  // A red node under a red parent: recolour while the uncle is red, else rotate once or twice.
  RbLinks* x = node;
  while (x != header.parent && x->parent->colour == kRed) {
    RbLinks* p = x->parent;
    RbLinks* g = p->parent;  // exists: a red parent is never the root
    if (p == g->left) {
      RbLinks* uncle = g->right;
      if (!IsBlack(uncle)) {
        p->colour = kBlack;
        uncle->colour = kBlack;
        g->colour = kRed;
        x = g;
        continue;
      }
      if (x == p->right) {
        RotateLeft(p, header);
        x = p;
        p = x->parent;
      }
      p->colour = kBlack;
      g->colour = kRed;
      RotateRight(g, header);
    } else {
      RbLinks* uncle = g->left;
      if (!IsBlack(uncle)) {
        p->colour = kBlack;
        uncle->colour = kBlack;
        g->colour = kRed;
        x = g;
        continue;
      }
      if (x == p->left) {
        RotateRight(p, header);
        x = p;
        p = x->parent;
      }
      p->colour = kBlack;
      g->colour = kRed;
      RotateLeft(g, header);
    }
  }
  header.parent->colour = kBlack;
}

void EraseAndRebalance(RbLinks* node, RbLinks& header) {
  // The leftmost and rightmost nodes have at most one child, so their neighbours are easy.
  if (header.left == node) header.left = node->right ? Leftmost(node->right) : node->parent;
  if (header.right == node) header.right = node->left ? Rightmost(node->left) : node->parent;

  // `x` is the subtree that moves up into the unlinked place (may be null), `xParent` its
  // parent; when a black node left that path, the path lacks one black.
  RbLinks* x;
  RbLinks* xParent;
  uint32_t removedColour = node->colour;
  if (!node->left || !node->right) {
    x = node->left ? node->left : node->right;
    xParent = node->parent;
    Replace(node, x, header);
  } else {
    // Two children: the successor takes the node's place and colour.
    RbLinks* next = Leftmost(node->right);
    removedColour = next->colour;
    x = next->right;
    if (next->parent == node) {
      xParent = next;
    } else {
      xParent = next->parent;
      Replace(next, x, header);
      next->right = node->right;
      next->right->parent = next;
    }
    Replace(node, next, header);
    next->left = node->left;
    next->left->parent = next;
    next->colour = node->colour;
  }
  node->left = node->right = node->parent = nullptr;

  if (!header.parent) {  // the tree is empty
    header.parent = header.left = header.right = &header;
    return;
  }
  if (removedColour == kRed) return;

  while (x != header.parent && IsBlack(x)) {
    if (x == xParent->left) {
      RbLinks* sibling = xParent->right;  // exists: its side has at least one black more
      if (sibling->colour == kRed) {
        sibling->colour = kBlack;
        xParent->colour = kRed;
        RotateLeft(xParent, header);
        sibling = xParent->right;
      }
      if (IsBlack(sibling->left) && IsBlack(sibling->right)) {
        sibling->colour = kRed;
        x = xParent;
        xParent = x->parent;
        continue;
      }
      if (IsBlack(sibling->right)) {
        sibling->left->colour = kBlack;
        sibling->colour = kRed;
        RotateRight(sibling, header);
        sibling = xParent->right;
      }
      sibling->colour = xParent->colour;
      xParent->colour = kBlack;
      sibling->right->colour = kBlack;
      RotateLeft(xParent, header);
      x = header.parent;
    } else {
      RbLinks* sibling = xParent->left;
      if (sibling->colour == kRed) {
        sibling->colour = kBlack;
        xParent->colour = kRed;
        RotateRight(xParent, header);
        sibling = xParent->left;
      }
      if (IsBlack(sibling->left) && IsBlack(sibling->right)) {
        sibling->colour = kRed;
        x = xParent;
        xParent = x->parent;
        continue;
      }
      if (IsBlack(sibling->left)) {
        sibling->right->colour = kBlack;
        sibling->colour = kRed;
        RotateLeft(sibling, header);
        sibling = xParent->left;
      }
      sibling->colour = xParent->colour;
      xParent->colour = kBlack;
      sibling->left->colour = kBlack;
      RotateRight(xParent, header);
      x = header.parent;
    }
  }
  if (x) x->colour = kBlack;
}

RbLinks* Increment(RbLinks* node) {
  if (node->right) return Leftmost(node->right);
  RbLinks* parent = node->parent;
  while (node == parent->right) {
    node = parent;
    parent = parent->parent;
  }
  // Coming up from the rightmost node ends at the header; the root and the header are each
  // other's parent, which the test below sorts out.
  if (node->right != parent) node = parent;
  return node;
}

RbLinks* Decrement(RbLinks* node) {
  // The header is the red node whose parent's parent is itself (the root is black).
  if (node->colour == kRed && node->parent->parent == node) return node->right;
  if (node->left) return Rightmost(node->left);
  RbLinks* parent = node->parent;
  while (node == parent->left) {
    node = parent;
    parent = parent->parent;
  }
  return parent;
}

}  // namespace Tolm::rb
