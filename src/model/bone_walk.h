// The one walker for bone trees. Trees read from files may share bones, close cycles or nest
// deeply, so every walk is iterative and bounded: it visits a shared bone once per path that
// reaches it and gives up once the visits pass a limit, which a cycle always does.
//
// Works on any node type whose `children` is a list of pointers to the same type (CBone here,
// the drawable model's nodes in the renderer), and on root lists of either kind: a typed list
// (record_list.h) or a record array of pointers.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/model.h"
#include "model/record_array.h"

namespace tess {

template <class Node>
class TreeWalker {
 public:
  // Calls fn(node, parent, depth) for every path from root in pre-order, children in list
  // order; depth is 1 for root. fn returns false to skip the node's children. Stops after
  // `limit` visits and then returns false.
  template <class Fn>
  bool Walk(Node* root, size_t limit, Fn&& fn) {
    stack_.clear();
    if (root) stack_.push_back({root, nullptr, 1});
    size_t visits = 0;
    while (!stack_.empty()) {
      Entry e = stack_.back();
      stack_.pop_back();
      if (++visits > limit) {
        stack_.clear();
        return false;
      }
      if (!fn(e.node, e.parent, e.depth)) continue;
      for (int i = e.node->children.Count - 1; i >= 0; --i)
        if (Node* child = e.node->children.template Ptr<Node>(i))
          stack_.push_back({child, e.node, e.depth + 1});
    }
    return true;
  }

  // The same over every root of a list, sharing one limit.
  template <class List, class Fn>
  bool WalkAll(const List& roots, size_t limit, Fn&& fn) {
    size_t used = 0;
    for (int i = 0; i < roots.Count; ++i) {
      Node* root = roots.template Ptr<Node>(i);
      if (!root) continue;
      size_t visits = 0;
      const bool ok = Walk(root, limit - used, [&](Node* n, Node* p, int d) {
        ++visits;
        return fn(n, p, d);
      });
      used += visits;
      if (!ok) return false;
    }
    return true;
  }

  // True when target can be reached from `from` through children (from == target included).
  // Each bone is looked at once, so this ends on any graph. With a budget, each bone looked
  // at spends one; when it runs out the answer is true and Exhausted() says so.
  bool Reaches(const Node* from, const Node* target, size_t* budget = nullptr) {
    exhausted_ = false;
    if (!from || !target) return false;
    seen_.clear();
    pending_.clear();
    pending_.push_back(from);
    while (!pending_.empty()) {
      const Node* n = pending_.back();
      pending_.pop_back();
      if (n == target) return true;
      if (!seen_.insert(n).second) continue;
      if (budget && (*budget)-- == 0) {
        *budget = 0;
        exhausted_ = true;
        return true;
      }
      for (int i = 0; i < n->children.Count; ++i)
        if (const Node* child = n->children.template Ptr<Node>(i)) pending_.push_back(child);
    }
    return false;
  }
  bool Exhausted() const { return exhausted_; }

  // Every distinct node reachable from the lists, each once, in no particular order.
  template <class... Lists>
  std::vector<Node*> Distinct(const Lists&... lists) {
    std::unordered_set<const Node*> seen;
    std::vector<Node*> out;
    std::vector<Node*> pending;
    auto add = [&](const auto& list) {
      for (int i = 0; i < list.Count; ++i) pending.push_back(list.template Ptr<Node>(i));
    };
    (add(lists), ...);
    while (!pending.empty()) {
      Node* n = pending.back();
      pending.pop_back();
      if (!n || !seen.insert(n).second) continue;
      out.push_back(n);
      for (int i = 0; i < n->children.Count; ++i)
        pending.push_back(n->children.template Ptr<Node>(i));
    }
    return out;
  }

 private:
  struct Entry {
    Node* node;
    Node* parent;
    int depth;
  };
  std::vector<Entry> stack_;
  std::unordered_set<const Node*> seen_;
  std::vector<const Node*> pending_;
  bool exhausted_ = false;
};

using BoneWalker = TreeWalker<CBone>;
using ConstBoneWalker = TreeWalker<const CBone>;

}  // namespace tess
