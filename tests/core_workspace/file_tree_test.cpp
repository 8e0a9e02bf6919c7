/*
 * Exercises a tree kept as a flat node array, where nodes refer to each other by index and their
 * names lie end to end in one shared text pool. Adding a node appends its name, then hooks it
 * behind its parent's last child, or behind the last root when the parent is kNoNode. The tests
 * read the links back by walking sibling chains, and probe the limits of name length and pool
 * ranges. Names that are not UTF-8 have a second, original form, which the path building uses so
 * that files can still be opened.
 */
#include "core/workspace/file_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvra {
namespace {

// The view points into the pool's text, so use it before adding another node, which can move that
// text.
std::string_view name_of(const FileTree& t, std::uint32_t id) {
  const FileTreeNode& n = t.nodes[id];
  return string_pool_get(t.name_pool.data, n.name_offset, n.name_length);
}

// Walks the sibling chain from `first`; passing kNoNode, as for a node without children, gives an
// empty list.
std::vector<std::string> children(const FileTree& t, std::uint32_t first) {
  std::vector<std::string> out;
  for (std::uint32_t id = first; id != kNoNode; id = t.nodes[id].next_sibling) out.emplace_back(name_of(t, id));
  return out;
}

TEST(FileTreeTest, LinksNodesInInsertionOrder) {
  FileTree t;
  EXPECT_EQ(t.root_first, kNoNode);
  // The arguments after the name are the folder flag, the parent's index and the depth. The caller
  // supplies the depth; the test below passes 255 for a node without a parent and gets it back.
  const auto src = file_tree_add_node(t, "src", 1, kNoNode, 0);
  EXPECT_EQ(t.root_first, src);
  EXPECT_EQ(t.root_last, src);
  const auto readme = file_tree_add_node(t, "README.md", 0, kNoNode, 0);
  // zeta goes in before alpha, and docs between two children of src, to show that nothing is
  // sorted and that siblings need not have neighbouring indexes.
  const auto zeta = file_tree_add_node(t, "zeta.rs", 0, src, 1);
  const auto alpha = file_tree_add_node(t, "alpha.rs", 0, src, 1);
  const auto docs = file_tree_add_node(t, "docs", 1, kNoNode, 0);
  const auto mid = file_tree_add_node(t, "mid.rs", 0, src, 1);

  EXPECT_EQ((std::vector<std::uint32_t>{src, readme, zeta, alpha, docs, mid}),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(t.root_first, src);
  EXPECT_EQ(t.root_last, docs);
  EXPECT_EQ(children(t, t.root_first), (std::vector<std::string>{"src", "README.md", "docs"}));
  EXPECT_EQ(children(t, t.nodes[src].first_child), (std::vector<std::string>{"zeta.rs", "alpha.rs", "mid.rs"}));
  EXPECT_EQ(t.nodes[src].last_child, mid);
  EXPECT_EQ(t.nodes[mid].parent, src);
  EXPECT_EQ(t.nodes[mid].next_sibling, kNoNode);
  EXPECT_EQ(t.nodes[readme].first_child, kNoNode);
  // The pool has no separators, so a name can be found only through its node's offset and length.
  EXPECT_EQ(t.name_pool.data, "srcREADME.mdzeta.rsalpha.rsdocsmid.rs");
}

TEST(FileTreeTest, UnknownParentLeavesTheNodeUnlinked) {
  FileTree t;
  const auto a = file_tree_add_node(t, "a", 1, kNoNode, 0);
  // Index 7 does not exist. The node is stored and keeps that parent number, but no root or child
  // chain leads to it.
  const auto orphan = file_tree_add_node(t, "orphan", 0, 7, 1);
  EXPECT_EQ(t.nodes.size(), 2u);
  EXPECT_EQ(t.nodes[orphan].parent, 7u);
  EXPECT_EQ(t.root_last, a);
  EXPECT_EQ(t.nodes[a].next_sibling, kNoNode);
  EXPECT_EQ(t.nodes[a].first_child, kNoNode);
  EXPECT_EQ(name_of(t, orphan), "orphan");
}

TEST(FileTreeTest, OnlyTopLevelFoldersStartExpanded) {
  struct Case {
    std::uint8_t directory, depth, expanded;
  };
  // Expansion needs a flag of exactly 1 and depth 0: the last case, flag 2 at depth 0, starts
  // collapsed although the 2 itself is stored unchanged.
  for (Case c : {Case{1, 0, 1}, Case{1, 1, 0}, Case{1, 255, 0}, Case{0, 0, 0}, Case{0, 3, 0}, Case{2, 0, 0}}) {
    FileTree t;
    const auto id = file_tree_add_node(t, "n", c.directory, kNoNode, c.depth);
    const FileTreeNode& n = t.nodes[id];
    SCOPED_TRACE(testing::Message() << "directory " << int(c.directory) << " depth " << int(c.depth));
    EXPECT_EQ(n.expanded, c.expanded);
    EXPECT_EQ(n.loaded, 0);
    EXPECT_EQ(n.loading, 0);
    EXPECT_EQ(n.depth, c.depth);
    EXPECT_EQ(n.directory, c.directory);
  }
}

TEST(FileTreeTest, NameLengths) {
  FileTree t;
  const auto empty = file_tree_add_node(t, "", 0, kNoNode, 0);
  EXPECT_EQ(t.nodes[empty].name_length, 0);
  EXPECT_EQ(name_of(t, empty), "");
  // The longest name accepted; one byte more ends the process, as the death test below shows.
  const std::string longest(65535, 'n');
  const auto id = file_tree_add_node(t, longest, 0, kNoNode, 0);
  EXPECT_EQ(t.nodes[id].name_length, 65535);
  EXPECT_EQ(name_of(t, id), longest);
  const auto han = file_tree_add_node(t, "笔记.md", 0, kNoNode, 0);
  EXPECT_EQ(name_of(t, han), "笔记.md");
}

TEST(FileTreeDeathTest, NameOver65535BytesEndsTheProcess) {
  FileTree t;
  // The expected message is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(file_tree_add_node(t, std::string(65536, 'n'), 0, kNoNode, 0),
               "M-15: StringPool length overflow \\(single name > 64KB\\)");
}

TEST(FileTreeDeathTest, PoolRangeMustBeInsideAndOnCharacterBoundaries) {
  const std::string pool = "a笔b";  // the middle character takes bytes 1..3
  EXPECT_EQ(string_pool_get(pool, 1, 3), "笔");
  // An empty range right at the end of the five-byte pool is still valid, while 4 + 2 = 6 below
  // runs past it.
  EXPECT_EQ(string_pool_get(pool, 5, 0), "");
  EXPECT_DEATH(string_pool_get(pool, 4, 2), "outside the pool");
  // Offset 2 starts inside the three-byte character; in the next call the range starts well but
  // ends inside it.
  EXPECT_DEATH(string_pool_get(pool, 2, 2), "character boundaries");
  EXPECT_DEATH(string_pool_get(pool, 0, 2), "character boundaries");
}

TEST(FileTreeTest, NamesThatAreNotUtf8AreShownLossilyAndKeptForFileOperations) {
  test::TempDir dir;
  const std::string folder = "d\xff";
  const std::string file = "caf\xe9.txt";  // Latin-1 bytes
  std::filesystem::create_directory(dir.path() / folder);
  test::write_file(dir.path() / folder / file, "x");

  FileTree t;
  const auto d = file_tree_add_node(t, folder, 1, kNoNode, 0);
  const auto f = file_tree_add_node(t, file, 0, d, 1);
  const auto plain = file_tree_add_node(t, "plain.txt", 0, d, 1);
  // The invalid byte becomes U+FFFD, which is three bytes long in UTF-8.
  EXPECT_EQ(name_of(t, d), "d\uFFFD");
  EXPECT_EQ(name_of(t, f), "caf\uFFFD.txt");
  EXPECT_EQ(file_tree_node_os_name(t, f), file);
  EXPECT_EQ(file_tree_node_os_name(t, plain), "plain.txt");
  // Just the two names changed by conversion keep an original; plain.txt is served from the pool.
  EXPECT_EQ(t.raw_names.size(), 2u);

  // The path is joined from the original bytes of each name. Joining the shown names would point
  // to a file that does not exist.
  const auto path = file_tree_node_fs_path(t, dir.path(), f);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path() / folder / file);
  EXPECT_EQ(test::read_file(*path), "x");

  // Conversion can triple a name's length; the shown form is cut to fit,
  // the original stays whole.
  const std::string wide(65535, '\xff');
  // 65535 invalid bytes would grow to 196605. The cut must fall between characters, and 65535 is
  // divisible by 3, so 21845 whole replacement characters fit.
  const auto w = file_tree_add_node(t, wide, 0, kNoNode, 0);
  const std::string_view shown = name_of(t, w);
  EXPECT_EQ(shown.size(), 65535u - 65535u % 3);
  EXPECT_EQ(shown.substr(0, 3), "\uFFFD");
  EXPECT_EQ(file_tree_node_os_name(t, w), wide);
}

TEST(FileTreeTest, PathOfUnknownOrLoopingNodeIsNone) {
  FileTree t;
  // Once the second node exists, node 0 names 1 as its parent and node 1 names 0. Following
  // parents would never reach a root, so the path lookup has to notice the loop and give none.
  file_tree_add_node(t, "a", 1, 1, 1);  // names a parent that does not exist yet
  file_tree_add_node(t, "b", 1, 0, 1);
  EXPECT_FALSE(file_tree_node_fs_path(t, "/w", 0));
  EXPECT_FALSE(file_tree_node_fs_path(t, "/w", 9));
  EXPECT_FALSE(file_tree_node_fs_path(t, "/w", kNoNode));
  const auto top = file_tree_add_node(t, "top", 1, kNoNode, 0);
  const auto leaf = file_tree_add_node(t, "leaf.c", 0, top, 1);
  EXPECT_EQ(file_tree_node_fs_path(t, "/w", leaf), std::filesystem::path("/w/top/leaf.c"));
}

}  // namespace
}  // namespace kelvra
