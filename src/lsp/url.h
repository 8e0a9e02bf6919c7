#pragma once
// URLs as the language servers send them (document URIs). Parsing follows
// the WHATWG URL Standard for absolute URLs: scheme and host lower-cased,
// "localhost" dropped from file URLs, dot segments resolved, default ports
// removed, characters outside the allowed sets percent-encoded (existing
// escapes kept). Hosts are limited to ASCII names, IPv4 and bracketed IPv6
// literals; an internationalised host counts as invalid.
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::lsp {

// The URL's serialization, or none when the text is not an absolute URL.
std::optional<std::string> parse_url(std::string_view input);

// The path part of a serialized URL: from the first slash after the
// authority up to the query or fragment ("/C:/work/my%20proj/" of
// "file:///C:/work/my%20proj/"). Empty when there is none.
std::string url_path(std::string_view serialized);

}  // namespace kelvra::lsp
