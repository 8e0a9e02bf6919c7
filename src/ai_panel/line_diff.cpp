/*
 * Turns two texts into a list of unchanged, inserted and deleted lines. Both are split into views,
 * the lines they share at head and tail are cut off, and the middle goes to a full table when
 * small or to Myers when large; the three pieces are then joined in order. Until lines are copied
 * into DiffLine, everything works on views into the caller's texts, so those must stay alive for
 * the whole call.
 */
#include "ai_panel/line_diff.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace kelvra {

std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // The carriage return goes only when a line feed follows it: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

namespace {

using Lines = std::vector<std::string_view>;

// Uses the codes of DiffLine::kind, but the text is still a view.
struct Edit {
  std::uint8_t kind;
  std::string_view text;
};

// Lines as small integers so the inner loops compare numbers, not strings.
struct Interned {
  std::vector<std::uint32_t> a, b;
};

// Both sides share one map, so two numbers are equal exactly when the lines are. With a = x, y, x
// and b = y, z the result is 0, 1, 0 and 1, 2.
Interned intern(const Lines& a, const Lines& b) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  Interned out;
  out.a.reserve(a.size());
  out.b.reserve(b.size());
  for (auto l : a) out.a.push_back(ids.try_emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
  for (auto l : b) out.b.push_back(ids.try_emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
  return out;
}

// Linear-space Myers over a[a0, a1) and b[b0, b1): the middle snake splits
// each problem in two. `budget` caps the edit distance searched; a problem
// that needs more is emitted as a replacement.
class Myers {
 public:
  Myers(const Lines& a, const Lines& b, std::size_t budget) : la_(a), lb_(b), id_(intern(a, b)), budget_(budget) {}

  std::vector<Edit> run() {
    solve(0, static_cast<long>(la_.size()), 0, static_cast<long>(lb_.size()));
    // The result is moved out, so an object serves for one run.
    return std::move(out_);
  }

 private:
  void replace(long a0, long a1, long b0, long b1) {
    for (long i = a0; i < a1; ++i) out_.push_back({2, la_[i]});
    for (long j = b0; j < b1; ++j) out_.push_back({1, lb_[j]});
  }

  // Emits equal lines at the head at once and those at the tail last, since out_ is only appended
  // to and must end up in text order. The trimming also ensures that bisect starts on a problem
  // whose first and last lines differ.
  void solve(long a0, long a1, long b0, long b1) {
    while (a0 < a1 && b0 < b1 && id_.a[a0] == id_.b[b0]) out_.push_back({0, la_[a0++]}), ++b0;
    long tail = 0;
    while (a1 - tail > a0 && b1 - tail > b0 && id_.a[a1 - tail - 1] == id_.b[b1 - tail - 1]) ++tail;
    const long ta = a1 - tail;
    if (a0 == ta || b0 == b1 - tail) {
      replace(a0, ta, b0, b1 - tail);
    } else if (auto split = bisect(a0, ta, b0, b1 - tail)) {
      // The left part must be solved before the right one to keep out_ in order.
      solve(a0, split->first, b0, split->second);
      solve(split->first, ta, split->second, b1 - tail);
    } else {
      replace(a0, ta, b0, b1 - tail);
    }
    for (long i = ta; i < a1; ++i) out_.push_back({0, la_[i]});
  }

  // Searches from both ends at once, one more edit per round, and returns the point where the two
  // paths meet. v1_ and v2_ hold, per diagonal k = x - y, the furthest x reached from the start
  // and from the end; -1 marks a diagonal not reached yet.
  std::optional<std::pair<long, long>> bisect(long a0, long a1, long b0, long b1) {
    const long n = a1 - a0, m = b1 - b0;
    // At worst n + m edits are needed and each direction does half: 3 lines against 4 give at most
    // 4 rounds, unless the budget is lower.
    const long max_d = std::min<long>((n + m + 1) / 2, static_cast<long>(budget_));
    // The spare cells keep the k - 1 and k + 1 lookups inside the arrays.
    const long off = max_d + 1, len = 2 * max_d + 3;
    v1_.assign(len, -1);
    v2_.assign(len, -1);
    // Seeds the neighbour that round 0 reads, so both searches begin at x = 0.
    v1_[off + 1] = 0;
    v2_[off + 1] = 0;
    const long delta = n - m;
    // With an odd length difference the paths can first meet during a forward step, with an even
    // one during a backward step, so each loop tests only its own case.
    const bool front = (delta % 2) != 0;
    long k1s = 0, k1e = 0, k2s = 0, k2e = 0;
    auto A = [&](long i) { return id_.a[a0 + i]; };
    auto B = [&](long j) { return id_.b[b0 + j]; };
    for (long d = 0; d < max_d; ++d) {
      for (long k1 = -d + k1s; k1 <= d - k1e; k1 += 2) {
        const long k1o = off + k1;
        // Takes the neighbour that got further: from k + 1 x stays, which is an insertion; from k
        // - 1 x grows by one, a deletion.
        long x1 = (k1 == -d || (k1 != d && v1_[k1o - 1] < v1_[k1o + 1])) ? v1_[k1o + 1] : v1_[k1o - 1] + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
        v1_[k1o] = x1;
        // A path past the edge of the grid can't come back, so later rounds leave out its
        // diagonals.
        if (x1 > n) {
          k1e += 2;
        } else if (y1 > m) {
          k1s += 2;
        } else if (front) {
          // The same diagonal counted from the other end is delta - k1. For n = 5, m = 3 and k1 =
          // 1 that is 2 - 1 = 1.
          const long k2o = off + delta - k1;
          if (k2o >= 0 && k2o < len && v2_[k2o] != -1 && x1 >= n - v2_[k2o]) return std::pair{a0 + x1, b0 + y1};
        }
      }
      for (long k2 = -d + k2s; k2 <= d - k2e; k2 += 2) {
        const long k2o = off + k2;
        long x2 = (k2 == -d || (k2 != d && v2_[k2o - 1] < v2_[k2o + 1])) ? v2_[k2o + 1] : v2_[k2o - 1] + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
        v2_[k2o] = x2;
        if (x2 > n) {
          k2e += 2;
        } else if (y2 > m) {
          k2s += 2;
        } else if (!front) {
          const long k1o = off + delta - k2;
          if (k1o >= 0 && k1o < len && v1_[k1o] != -1) {
            // The split is given in forward coordinates here too, so y1 is recovered from the
            // forward diagonal.
            const long x1 = v1_[k1o], y1 = off + x1 - k1o;
            if (x1 >= n - x2) return std::pair{a0 + x1, b0 + y1};
          }
        }
      }
    }
    return std::nullopt;
  }

  const Lines& la_;
  const Lines& lb_;
  Interned id_;
  std::size_t budget_;
  std::vector<long> v1_, v2_;
  std::vector<Edit> out_;
};

// Within each run of changed lines, deletions come before insertions.
std::vector<DiffLine> normalized(const std::vector<Edit>& edits) {
  std::vector<DiffLine> out;
  out.reserve(edits.size());
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].kind == 0) {
      out.push_back({std::string(edits[i].text), 0});
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < edits.size() && edits[j].kind != 0) ++j;
    // Two passes over the run keep the order within each kind: +p, -q, +r becomes -q, +p, +r.
    for (std::size_t k = i; k < j; ++k)
      if (edits[k].kind == 2) out.push_back({std::string(edits[k].text), 2});
    for (std::size_t k = i; k < j; ++k)
      if (edits[k].kind == 1) out.push_back({std::string(edits[k].text), 1});
    i = j;
  }
  return out;
}

struct Cut {
  Lines o, n;
  std::size_t p = 0, q = 0;
};

// The tail stops where the head ended, so no line is counted twice. For a, a against a, a, a the
// head takes 2, the tail 0, and one inserted a remains.
Cut cut_common(std::string_view old_text, std::string_view new_text) {
  Cut c{split_diff_lines(old_text), split_diff_lines(new_text)};
  const std::size_t m = c.o.size(), n = c.n.size();
  while (c.p < m && c.p < n && c.o[c.p] == c.n[c.p]) ++c.p;
  while (c.p + c.q < m && c.p + c.q < n && c.o[m - 1 - c.q] == c.n[n - 1 - c.q]) ++c.q;
  return c;
}

std::vector<DiffLine> assemble(const Cut& c, std::vector<DiffLine> middle) {
  std::vector<DiffLine> out;
  out.reserve(c.p + middle.size() + c.q);
  for (std::size_t i = 0; i < c.p; ++i) out.push_back({std::string(c.o[i]), 0});
  for (auto& d : middle) out.push_back(std::move(d));
  for (std::size_t i = c.o.size() - c.q; i < c.o.size(); ++i) out.push_back({std::string(c.o[i]), 0});
  return out;
}

// Cell (i, j) holds the length of the longest common subsequence of a from i and b from j. The
// extra row and column stay zero for the empty remainders, and filling from the end lets the walk
// below go forwards.
std::vector<DiffLine> table_diff(const Lines& a, const Lines& b) {
  const std::size_t na = a.size(), nb = b.size(), w = nb + 1;
  std::vector<std::uint32_t> t((na + 1) * w, 0);
  for (std::size_t i = na; i-- > 0;)
    for (std::size_t j = nb; j-- > 0;)
      t[i * w + j] = a[i] == b[j] ? t[(i + 1) * w + j + 1] + 1 : std::max(t[(i + 1) * w + j], t[i * w + j + 1]);
  std::vector<DiffLine> out;
  std::size_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (a[i] == b[j]) {
      out.push_back({std::string(a[i]), 0});
      ++i, ++j;
    } else if (t[(i + 1) * w + j] < t[i * w + j + 1]) {
      out.push_back({std::string(b[j++]), 1});
    } else {
      // Ties come here, so a changed line shows its deletion before its insertion.
      out.push_back({std::string(a[i++]), 2});
    }
  }
  for (; i < na; ++i) out.push_back({std::string(a[i]), 2});
  for (; j < nb; ++j) out.push_back({std::string(b[j]), 1});
  return out;
}

Lines middle_of(const Lines& l, std::size_t p, std::size_t q) { return Lines(l.begin() + p, l.end() - q); }

}  // namespace

std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text) {
  Cut c = cut_common(old_text, new_text);
  const Lines a = middle_of(c.o, c.p, c.q), b = middle_of(c.n, c.p, c.q);
  // 600 by 600 lines make 360000 cells and use the table; 700 by 600 make 420000 and go to Myers.
  if (static_cast<std::uint64_t>(a.size()) * b.size() <= kDiffTableCells) return assemble(c, table_diff(a, b));
  return assemble(c, normalized(Myers(a, b, kDiffEditCap).run()));
}

std::vector<DiffLine> replacement_diff(std::string_view old_text, std::string_view new_text) {
  Cut c = cut_common(old_text, new_text);
  std::vector<DiffLine> mid;
  for (std::size_t i = c.p; i < c.o.size() - c.q; ++i) mid.push_back({std::string(c.o[i]), 2});
  for (std::size_t i = c.p; i < c.n.size() - c.q; ++i) mid.push_back({std::string(c.n[i]), 1});
  return assemble(c, std::move(mid));
}

std::pair<std::size_t, std::size_t> diff_change_counts(const std::vector<DiffLine>& lines) {
  std::size_t ins = 0, del = 0;
  for (const auto& l : lines) {
    if (l.kind == 1) ++ins;
    if (l.kind == 2) ++del;
  }
  return {ins, del};
}

}  // namespace kelvra
