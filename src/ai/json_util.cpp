/*
 * Looks up values in a parsed JSON tree by key or JSON Pointer path and writes a tree back as
 * compact text. pointer() walks the path one token at a time, through member() for objects and
 * array_index() for arrays, and string_at() builds on it. Returned pointers refer into the tree,
 * so they hold only while it lives unchanged; null means not found.
 */
#include "ai/json_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvra::ai_detail {

// Searches from the back so that the last of several equal keys wins, as in write().
const json::Value* member(const json::Value& object, std::string_view key) {
  if (object.type != json::Type::Object) return nullptr;
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

namespace {

std::string unescape_token(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Decoding in one pass matters: "~01" gives "~1", not "/". A lone '~' stays as it is.
    if (t[i] == '~' && i + 1 < t.size() && (t[i + 1] == '0' || t[i + 1] == '1')) {
      out += t[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

std::optional<std::size_t> array_index(std::string_view t) {
  // "0" is an index, but "01" and the empty token are not.
  if (t.empty() || (t.size() > 1 && t[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (char c : t) {
    // The limit is tested before multiplying, so n * 10 + 9 still fits.
    if (c < '0' || c > '9' || n > (SIZE_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

void write(std::string& out, const json::Value& v) {
  switch (v.type) {
    case json::Type::Null: out += "null"; break;
    case json::Type::Bool: out += v.boolean ? "true" : "false"; break;
    case json::Type::UInt: out += std::to_string(v.uint_value); break;
    case json::Type::Int: out += std::to_string(v.int_value); break;
    // JSON has no NaN or infinity, so they are written as null.
    case json::Type::Float: out += std::isfinite(v.float_value) ? json::format_f64(v.float_value) : "null"; break;
    case json::Type::String: json::write_string(out, v.string_value); break;
    case json::Type::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write(out, v.items[i]);
      }
      out += ']';
      break;
    case json::Type::Object: {
      // Later repeats replace earlier ones; then the keys in byte order.
      std::vector<const json::Member*> order;
      // {"b":1,"a":2,"b":3} comes out as {"a":2,"b":3}.
      for (const auto& m : v.members) {
        auto same = std::find_if(order.begin(), order.end(), [&](auto* o) { return o->first == m.first; });
        if (same != order.end()) *same = &m;
        else order.push_back(&m);
      }
      std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i) out += ',';
        json::write_string(out, order[i]->first);
        out += ':';
        write(out, order[i]->second);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

const json::Value* pointer(const json::Value& root, std::string_view path) {
  const json::Value* cur = &root;
  if (path.empty()) return cur;
  if (path.front() != '/') return nullptr;
  path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view raw = path.substr(0, slash);
    std::string unescaped;
    std::string_view token = raw;
    // The decoded text needs an owner, as token only views it; "/a~1b" looks up the key "a/b".
    if (raw.find('~') != std::string_view::npos) token = unescaped = unescape_token(raw);
    if (cur->type == json::Type::Object) {
      cur = member(*cur, token);
    } else if (cur->type == json::Type::Array) {
      auto i = array_index(token);
      cur = i && *i < cur->items.size() ? &cur->items[*i] : nullptr;
    } else {
      cur = nullptr;
    }
    // Stops at the first miss or after the last token. A trailing slash leaves one more, empty
    // token, so "/a/" looks up the key "" inside a.
    if (!cur || slash == std::string_view::npos) return cur;
    path.remove_prefix(slash + 1);
  }
}

const std::string* string_at(const json::Value& root, std::string_view path) {
  const json::Value* v = pointer(root, path);
  return v && v->type == json::Type::String ? &v->string_value : nullptr;
}

std::string compact_json(const json::Value& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace kelvra::ai_detail
