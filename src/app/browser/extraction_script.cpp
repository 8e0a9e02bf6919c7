#include <fmt/format.h>

#include "app/browser/browser.h"

namespace kelvra {

// One expression: the page's title, address, readable text (6000 UTF-16
// units at most) and, on a results page, up to 8 entries with snippets of
// 300 units. Whatever throws leaves the text empty and returns the rest.
std::string page_extraction_script(std::string_view search_host, std::string_view second_search_host) {
  return fmt::format(R"JS((function() {{
  var out = {{ title: document.title || "", url: location.href, text: "", entries: [] }};
  try {{
    var href = location.href;
    var results = href.indexOf({0} + "/search") !== -1 || href.indexOf({1}) !== -1;
    var squash = function(s) {{ return (s || "").replace(/\s+/g, " ").trim(); }};
    if (results) {{
      var items = document.querySelectorAll('li.b_algo, article[data-testid="result"]');
      for (var i = 0; i < items.length && out.entries.length < 8; i++) {{
        var item = items[i];
        var link = item.querySelector("h2 a, a");
        var heading = item.querySelector("h2") || link;
        if (!heading || !link) continue;
        var snip = item.querySelector(".b_caption p") || item.querySelector('[data-result="snippet"]') || item.querySelector("p");
        out.entries.push({{ title: squash(heading.textContent), url: link.href,
                           snippet: squash((snip ? snip.textContent : "").slice(0, 300)) }});
      }}
    }}
    if (out.entries.length === 0) {{
      var root = document.querySelector("article") || document.querySelector("main") || document.body;
      var raw = root ? (root.innerText || root.textContent || "") : "";
      out.text = raw.split("\n").map(function(l) {{ return l.replace(/[ \t]+/g, " ").trim(); }})
                    .filter(function(l) {{ return l.length > 0; }}).join("\n").slice(0, 6000);
    }}
  }} catch (e) {{
    out.text = "";
  }}
  return out;
}})())JS",
                     json_quote_or_empty(search_host), json_quote_or_empty(second_search_host));
}

}  // namespace kelvra
