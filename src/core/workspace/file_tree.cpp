#include "core/workspace/file_tree.h"

#include <limits>
#include <string>

#include "base/panic.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::size_t kMaxNameLength = std::numeric_limits<std::uint16_t>::max();

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::uint32_t file_tree_add_node(FileTree& tree, std::string_view name, std::uint8_t directory,
                                 std::uint32_t parent, std::uint8_t depth) {
  std::string& pool = tree.name_pool.data;
  if (pool.size() > std::numeric_limits<std::uint32_t>::max())
    panic("M-15: StringPool offset overflow (pool data > 4GB)");
  const auto offset = static_cast<std::uint32_t>(pool.size());
  if (name.size() > kMaxNameLength) panic("M-15: StringPool length overflow (single name > 64KB)");

  // The pool holds text only. A name the file system gave as other bytes is
  // shown with replacement characters; should that make it longer than a
  // name may be, the shown form is cut at a character boundary (the original
  // bytes are kept whole).
  std::string shown;
  const bool converted = !utf8_valid(name);
  if (converted) {
    shown = utf8_lossy(name);
    if (shown.size() > kMaxNameLength) shown.resize(utf8_char_start(shown, kMaxNameLength));
  }
  const std::string_view stored = converted ? std::string_view(shown) : name;

  // The all-ones id means "none", so it can never name a node.
  if (tree.nodes.size() >= kNoNode) panic("M-02: FileTree node count overflow (nodes > u32::MAX)");
  pool.append(stored);
  const auto id = static_cast<std::uint32_t>(tree.nodes.size());

  FileTreeNode node;
  node.name_offset = offset;
  node.name_length = static_cast<std::uint16_t>(stored.size());
  node.parent = parent;
  node.depth = depth;
  node.directory = directory;
  node.expanded = (directory == 1 && depth == 0) ? 1 : 0;
  tree.nodes.push_back(node);
  if (converted) tree.raw_names.emplace(id, std::string(name));

  if (parent == kNoNode) {
    if (tree.root_first == kNoNode) tree.root_first = id;
    else tree.nodes[tree.root_last].next_sibling = id;
    tree.root_last = id;
  } else if (parent < id) {
    FileTreeNode& p = tree.nodes[parent];
    if (p.first_child == kNoNode) p.first_child = id;
    else tree.nodes[p.last_child].next_sibling = id;
    p.last_child = id;
  }
  return id;
}

std::string_view string_pool_get(std::string_view pool, std::uint32_t offset, std::uint16_t length) {
  const std::size_t end = std::size_t{offset} + length;
  if (end > pool.size())
    panic("StringPool range " + std::to_string(offset) + ".." + std::to_string(end) +
          " is outside the pool of " + std::to_string(pool.size()) + " bytes");
  if ((offset < pool.size() && is_continuation(pool[offset])) ||
      (end < pool.size() && is_continuation(pool[end])))
    panic("StringPool range " + std::to_string(offset) + ".." + std::to_string(end) +
          " is not on character boundaries");
  return pool.substr(offset, length);
}

std::string_view file_tree_node_os_name(const FileTree& tree, std::uint32_t id) {
  if (id >= tree.nodes.size()) return {};
  if (auto it = tree.raw_names.find(id); it != tree.raw_names.end()) return it->second;
  const FileTreeNode& n = tree.nodes[id];
  return string_pool_get(tree.name_pool.data, n.name_offset, n.name_length);
}

std::optional<std::vector<std::uint32_t>> file_tree_ancestry(const FileTree& tree, std::uint32_t id) {
  std::vector<std::uint32_t> chain;
  while (id != kNoNode) {
    // A parent id may name a node added later, so a chain can loop: no real
    // chain is longer than the tree.
    if (id >= tree.nodes.size() || chain.size() >= tree.nodes.size()) return std::nullopt;
    chain.push_back(id);
    id = tree.nodes[id].parent;
  }
  if (chain.empty()) return std::nullopt;
  return chain;
}

std::optional<std::filesystem::path> file_tree_node_fs_path(const FileTree& tree,
                                                            const std::filesystem::path& root,
                                                            std::uint32_t id) {
  const auto chain = file_tree_ancestry(tree, id);
  if (!chain) return std::nullopt;
  std::filesystem::path p = root;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) p /= std::string(file_tree_node_os_name(tree, *it));
  return p;
}

}  // namespace kelvra
