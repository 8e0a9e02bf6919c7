#include "app/sandbox_eval/web_search.h"

#include <fmt/format.h>

#include "ai/sandbox_stream.h"
#include "ai/web_request.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::string_view kResultClass = "class=\"result__a\"";
constexpr std::size_t kMaxHits = 5;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string strip_tags(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

std::string failure_block(std::string_view reason) {
  return fmt::format("联网搜索失败（{}），请基于已有知识继续。", reason);
}

}  // namespace

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

std::optional<std::string> text_between(std::string_view text, std::string_view start, std::string_view end) {
  const std::size_t a = text.find(start);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t from = a + start.size();
  const std::size_t b = text.find(end, from);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, b - from));
}

std::string decode_html_entities(std::string_view text) {
  std::string s = strip_tags(text);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
      {"&#x27;", "'"}, {"&#39;", "'"}, {"&nbsp;", " "}};
  for (const auto& [from, to] : kEntities) s = replace_all(std::move(s), from, to);
  return std::string(trim_white_space(s));
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < n) {
    pos += std::max<std::size_t>(utf8_char_len(text, pos), 1);
    ++count;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "…";
}

std::string percent_encode_query(std::string_view query) {
  std::string out;
  for (unsigned char c : query) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string percent_decode_param(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      // "+" may stand first in the pair, as a sign the hexadecimal reading accepts.
      const char a = text[i + 1], b = text[i + 2];
      const int hb = hex_value(b);
      const int ha = a == '+' ? 0 : hex_value(a);
      if (ha >= 0 && hb >= 0) {
        bytes.push_back(static_cast<char>(ha * 16 + hb));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  return utf8_lossy(bytes);
}

std::vector<SearchHit> extract_search_hits(std::string_view page) {
  std::vector<SearchHit> hits;
  std::string_view window = page;
  while (hits.size() < kMaxHits) {
    const std::size_t at = window.find(kResultClass);
    if (at == std::string_view::npos) break;
    const std::string_view result = window.substr(at);
    const std::string link = text_between(result, "href=\"", "\"").value_or("");
    const std::string title = decode_html_entities(text_between(result, ">", "</a>").value_or(""));
    std::string snippet;
    if (const std::size_t sn = result.find("result__snippet"); sn != std::string_view::npos)
      snippet = truncate_chars(decode_html_entities(text_between(result.substr(sn), ">", "</a>").value_or("")), 200);
    std::string url = link;
    if (const std::size_t u = link.find("uddg="); u != std::string::npos) {
      const std::string_view rest = std::string_view(link).substr(u + 5);
      url = percent_decode_param(rest.substr(0, rest.find('&')));
    }
    if (!title.empty()) hits.push_back(SearchHit{title, std::move(snippet), std::move(url)});
    const std::size_t close = result.find("</a>");
    const std::size_t next = close != std::string_view::npos ? close + 4 : kResultClass.size();
    if (next >= result.size()) break;
    window = result.substr(next);
  }
  return hits;
}

std::string format_search_hits(const std::vector<SearchHit>& hits) {
  if (hits.empty()) return "联网搜索没有返回结果。";
  std::string out = "联网搜索结果（供参考，注意甄别）：\n";
  for (std::size_t i = 0; i < hits.size(); ++i)
    out += fmt::format("{}. {}\n   {}\n   来源: {}\n", i + 1, hits[i].title, hits[i].snippet, hits[i].url);
  return out;
}

std::string search_result_block(std::string_view query, const SearchRequest& request) {
  WebRequest web;
  web.url = request.base + "/html/?q=" + percent_encode_query(query);
  web.headers = {std::string("User-Agent: ") + std::string(kSearchUserAgent)};
  web.deadline = std::chrono::milliseconds(12000);
  web.max_redirects = 5;
  web.test = request.test;
  web.abort = request.cancel;
  web.lossy_text = true;
  auto response = web_request(web);
  if (!response) {
    const std::string& text = response.error().text;
    // Failures while the body streamed in are read failures; the rest kept the answer from arriving.
    if (text.starts_with("读取响应失败: ")) return failure_block(text);
    if (text.starts_with("响应体超过") || response.error().kind == AiErrorKind::Parse)
      return failure_block("读取响应失败: " + text);
    return failure_block("请求失败: " + text);
  }
  if (response->status >= 400)
    return failure_block(fmt::format("请求失败: HTTP status {} error ({}) for url ({})",
                                     response->status >= 500 ? "server" : "client", response->status,
                                     response->final_url));
  return format_search_hits(extract_search_hits(response->body));
}

void web_search_for_task(SearchRequest request) {
  std::string block = search_result_block(request.query, request);
  if (request.cancel->load()) {
    auto s = request.slot->lock();
    s->done = true;
    return;
  }
  request.messages.push_back(RequestMessage{
      "user", block + "\n请基于以上信息继续完成当前任务，直接输出成果文件块（不要再发起搜索）。", {}});
  run_chat_stream(request.settings, request.messages, request.slot, request.cancel, request.test);
}

}  // namespace kelvra
