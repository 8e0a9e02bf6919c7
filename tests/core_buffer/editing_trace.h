#pragma once
// Real character-by-character editing traces (gzipped JSON beside the source
// tree): a list of patches [position, deleted bytes, inserted text] applied in
// order to an empty text, and the text they end with.
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kelvra::test {

struct EditPatch {
  std::uint64_t pos = 0;
  std::uint64_t deleted = 0;
  std::string inserted;
};

struct EditingTrace {
  std::vector<EditPatch> patches;
  std::string end_content;
};

inline std::filesystem::path editing_traces_dir(const std::filesystem::path& source_dir) {
  return source_dir / ".." / "shared" / "data" / "editing-traces";
}

inline Result<EditingTrace> load_editing_trace(const std::filesystem::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return fail(path.string() + ": cannot open");
  std::string text;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  if (n < 0) return fail(path.string() + ": cannot decompress");

  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  const json::Value* end = doc->find("endContent");
  const json::Value* txns = doc->find("txns");
  if (!end || !txns) return fail(path.string() + ": not an editing trace");
  EditingTrace trace;
  trace.end_content = end->string_value;
  for (const auto& txn : txns->items) {
    const json::Value* patches = txn.find("patches");
    if (!patches) return fail(path.string() + ": a transaction without patches");
    for (const auto& p : patches->items) {
      if (p.items.size() != 3) return fail(path.string() + ": a patch is not [pos, deleted, inserted]");
      trace.patches.push_back({p.items[0].uint_value, p.items[1].uint_value, p.items[2].string_value});
    }
  }
  return trace;
}

}  // namespace kelvra::test
