#pragma once
// The workspace tree the explorer draws: one flat node list linked by 32-bit
// ids and one byte pool for every name, so a large workspace costs two
// growing allocations instead of one per entry. Nodes are only ever added; a
// changed folder is shown by building a new tree.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvra {

// "No node" for every id field (all bits set).
inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// Names back to back; a name is addressed by a 32-bit offset and a 16-bit
// length and is always UTF-8 text.
struct StringPool {
  std::string data;
};

struct FileTreeNode {
  std::uint32_t name_offset = 0;
  std::uint32_t parent = kNoNode;
  std::uint32_t first_child = kNoNode;
  std::uint32_t last_child = kNoNode;
  std::uint32_t next_sibling = kNoNode;
  std::uint16_t name_length = 0;
  std::uint8_t depth = 0;      // given by the caller (a folder's children: its depth + 1, at most 255)
  std::uint8_t directory = 0;  // the kind: 0 file (a link to a file too), 1 folder, 2 other link (never entered)
  std::uint8_t expanded = 0;   // shown open
  std::uint8_t loaded = 0;     // children added
  std::uint8_t loading = 0;    // a background listing of the children is running
};

struct FileTree {
  std::vector<FileTreeNode> nodes;  // a node's id is its index
  StringPool name_pool;
  std::uint32_t root_first = kNoNode;
  std::uint32_t root_last = kNoNode;
  // File names are bytes; one that is not UTF-8 text is shown lossily and its
  // original bytes are kept here, by node id, for the file operations.
  std::unordered_map<std::uint32_t, std::string> raw_names;
};

// Appends a node as the last child of `parent` (or as the last top-level node
// for kNoNode) and returns its id. A parent id that names no node leaves the
// new node linked nowhere. A folder at depth 0 starts expanded. Ends the
// process when a limit is exceeded (name over 65535 bytes, pool over 4 GiB,
// node count over 32 bits).
std::uint32_t file_tree_add_node(FileTree& tree, std::string_view name, std::uint8_t directory,
                                 std::uint32_t parent, std::uint8_t depth);

// The pool bytes [offset, offset + length) as text. A range outside the pool
// or not on character boundaries is an invariant breach (panic).
std::string_view string_pool_get(std::string_view pool, std::uint32_t offset, std::uint16_t length);

// The bytes the file system knows the node by (the shown name unless that
// had to be converted). Empty for an unknown id.
std::string_view file_tree_node_os_name(const FileTree& tree, std::uint32_t id);

// The node and its ancestors, the node first; none for an unknown id or a
// parent chain that leaves the tree (or loops).
std::optional<std::vector<std::uint32_t>> file_tree_ancestry(const FileTree& tree, std::uint32_t id);

// `root` joined with the original names from the top-level ancestor down;
// none for an unknown id or a parent chain that leaves the tree.
std::optional<std::filesystem::path> file_tree_node_fs_path(const FileTree& tree,
                                                            const std::filesystem::path& root,
                                                            std::uint32_t id);

}  // namespace kelvra
