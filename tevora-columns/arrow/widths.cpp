// Widening the `string` columns and int32 digits of some chunks to match
// the others.

#include "tevora-columns/arrow/widths.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace tevora_arrow {
namespace {

// The positions that widen, and to what.
struct Widening {
  const char* narrow;
  const char* wide;
  std::size_t buffer;  // of the offsets or values
  std::int64_t items;  // past the length: an offset more
};
constexpr Widening kWidenings[] = {{"u", "U", 1, 1}, {"i", "l", 1, 0}};

// Rewrites the node's 32-bit offsets or values as 64-bit ones.
void widen(Node& node, const Widening& widening) {
  const std::int64_t count = node.length + widening.items;
  Memory wide = allocate(bytes_for(count, sizeof(std::int64_t)));
  const std::uint8_t* narrow = node.buffers[widening.buffer].get();
  for (std::int64_t i = 0; i < count; ++i) {
    std::int32_t value = 0;
    std::memcpy(&value, narrow + i * 4, sizeof value);
    const std::int64_t widened = value;
    std::memcpy(wide.get() + i * 8, &widened, sizeof widened);
  }
  node.buffers[widening.buffer] = std::move(wide);
  node.format = widening.wide;
}

// The same position in every chunk: widened where any chunk is wide, then
// each child position in turn.
void unify(const std::vector<Node*>& nodes) {
  for (const Widening& widening : kWidenings) {
    bool any = false;
    for (const Node* node : nodes) any = any || node->format == widening.wide;
    if (!any) continue;
    for (Node* node : nodes) {
      if (node->format == widening.narrow) widen(*node, widening);
    }
  }
  const std::size_t children = nodes.front()->children.size();
  for (std::size_t k = 0; k < children; ++k) {
    std::vector<Node*> column;
    column.reserve(nodes.size());
    // The chunks are their builder's alone until they are handed out.
    for (Node* node : nodes) column.push_back(const_cast<Node*>(node->children[k].get()));
    unify(column);
  }
}

}  // namespace

void unify_widths(std::vector<NodePtr>& chunks) {
  if (chunks.size() < 2) return;
  std::vector<Node*> nodes;
  nodes.reserve(chunks.size());
  for (const NodePtr& chunk : chunks) nodes.push_back(const_cast<Node*>(chunk.get()));
  unify(nodes);
}

}  // namespace tevora_arrow
