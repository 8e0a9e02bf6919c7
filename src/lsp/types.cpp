/*
 * Checks JSON received from a language server against descriptions of the protocol's records, then
 * turns it into plain structs. Small `Check` functions are combined by `object`, `array` and
 * `one_of` into a tree for each record; the trees live in function-local statics, built on first
 * use and only read afterwards. The decoders at the end run the tree first and return its message
 * as an InvalidData error. Only after a pass do they pick out members, because the accessors they
 * use throw or silently narrow on unchecked data. One bad nested member therefore rejects the
 * whole payload.
 */
#include "lsp/types.h"

#include <functional>
#include <limits>
#include <utility>

#include "lsp/url.h"

namespace kelvra::lsp {

namespace {

// A check returns the decoder's message, or nothing when the value fits.
using Check = std::function<std::optional<std::string>(const Json&)>;

// One member of a record as `object` sees it. `required` defaults to false, so the tables below
// mark only the members that must be present.
struct Field {
  const char* name;
  Check check;
  bool required = false;
};

// Wrong JSON type, as opposed to "invalid value", which is used when the type fits but the content
// does not. Example: the string "a" where a number belongs gives: invalid type: string "a",
// expected u32.
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

// Accepts whatever is there, null included; used for payloads that are passed on without being
// interpreted.
Check any() {
  return [](const Json&) -> std::optional<std::string> { return std::nullopt; };
}

Check string() {
  return [](const Json& v) -> std::optional<std::string> {
    if (v.is_string()) return std::nullopt;
    return invalid_type(v, "a string");
  };
}

Check boolean() {
  return [](const Json& v) -> std::optional<std::string> {
    if (v.is_boolean()) return std::nullopt;
    return invalid_type(v, "a boolean");
  };
}

// Bounds are inclusive. `min` must not be above zero and `max` must not be negative, since the
// unsigned branch tests only the upper bound, after a cast. A float is refused even when it is
// whole: 5.0 gives an invalid type message, while 4294967296 for u32 gives an invalid value
// message.
Check integer(std::int64_t min, std::int64_t max, std::string name) {
  return [=](const Json& v) -> std::optional<std::string> {
    if (!v.is_number_integer()) return invalid_type(v, name);
    bool ok;
    // The JSON library stores non-negative parsed numbers as unsigned. They must be compared as
    // such: 18446744073709551615 read as a signed value would become -1 and pass the i32 range.
    if (v.is_number_unsigned()) ok = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
    else ok = v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max;
    if (ok) return std::nullopt;
    return "invalid value: " + describe_json(v) + ", expected " + name;
  };
}

Check u32() { return integer(0, std::numeric_limits<std::uint32_t>::max(), "u32"); }
Check i32() {
  return integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
}

// Accepts exactly the strings `parse_url` can parse, which is what allows
// decode_publish_diagnostics to dereference a second parse without testing it.
Check url() {
  return [](const Json& v) -> std::optional<std::string> {
    if (!v.is_string()) return invalid_type(v, "a string representing an URL");
    if (parse_url(v.get_ref<const std::string&>())) return std::nullopt;
    return "invalid value: " + describe_json(v) + ", expected a valid URL";
  };
}

// Stops at the first element that does not fit and returns that element's own message. An empty
// array fits.
Check array(Check item) {
  return [item = std::move(item)](const Json& v) -> std::optional<std::string> {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    for (const auto& e : v)
      if (auto err = item(e)) return err;
    return std::nullopt;
  };
}

// Members are tested in the order of `fields`, not in the order they were sent, so with several
// errors the table decides which one is reported. Members that the table does not list are
// ignored, which lets a server send additions without being refused.
Check object(std::string name, std::vector<Field> fields) {
  return [name = std::move(name), fields = std::move(fields)](const Json& v) -> std::optional<std::string> {
    if (!v.is_object()) return invalid_type(v, "struct " + name);
    for (const auto& f : fields) {
      auto it = v.find(f.name);
      if (it == v.end()) {
        if (f.required) return std::string("missing field `") + f.name + "`";
        continue;
      }
      // A required member that is null still reaches its check: a null "line" gives "invalid type:
      // null, expected u32", whereas an absent one gives "missing field `line`".
      if (it->is_null() && !f.required) continue;  // an optional member may be null
      if (auto err = f.check(*it)) return err;
    }
    return std::nullopt;
  };
}

// With no fields to test, only the JSON type is checked, and the contents of the object may be
// anything.
Check any_object(std::string name) { return object(std::move(name), {}); }

// Fits as soon as one variant does. The messages of the variants are dropped, so a mistake deep
// inside one of them is reported only under `name`.
Check one_of(std::string name, std::vector<Check> variants) {
  return [name = std::move(name), variants = std::move(variants)](const Json& v) -> std::optional<std::string> {
    for (const auto& c : variants)
      if (!c(v)) return std::nullopt;
    return "data did not match any variant of untagged enum " + name;
  };
}

// The comparison is exact, including case. For "html" against plaintext and markdown the message
// reads: unknown variant `html`, expected one of `plaintext`, `markdown`.
Check one_of_strings(std::vector<std::string> values) {
  return [values = std::move(values)](const Json& v) -> std::optional<std::string> {
    if (!v.is_string()) return invalid_type(v, "variant identifier");
    const auto& s = v.get_ref<const std::string&>();
    for (const auto& x : values)
      if (s == x) return std::nullopt;
    std::string msg = "unknown variant `" + s + "`, expected one of ";
    for (std::size_t i = 0; i < values.size(); ++i) msg += (i ? ", `" : "`") + values[i] + "`";
    return msg;
  };
}

// ---- the protocol's records ------------------------------------------------

const Check& position_check() {
  // A function-local static is initialized once even when several threads arrive together, and it
  // is ready whenever another record's table asks for it, which namespace-scope objects spread
  // over files would not guarantee.
  static const Check c = object("Position", {{"line", u32(), true}, {"character", u32(), true}});
  return c;
}

const Check& range_check() {
  static const Check c = object("Range", {{"start", position_check(), true}, {"end", position_check(), true}});
  return c;
}

const Check& text_edit_check() {
  static const Check c = object("TextEdit", {{"range", range_check(), true}, {"newText", string(), true}});
  return c;
}

// Numeric enumerations such as "kind" are checked only as i32, so a number the protocol does not
// define passes. "textEdit" is told apart by its required members: one form needs "range", the
// other "insert" and "replace".
const Check& completion_item_check() {
  static const Check c = [] {
    Check insert_replace = object("InsertReplaceEdit", {{"newText", string(), true},
                                                        {"insert", range_check(), true},
                                                        {"replace", range_check(), true}});
    Check markup = object("MarkupContent", {{"kind", one_of_strings({"plaintext", "markdown"}), true},
                                            {"value", string(), true}});
    Check command = object("Command", {{"title", string(), true},
                                       {"command", string(), true},
                                       {"arguments", array(any())}});
    return object("CompletionItem",
                  {{"label", string(), true},
                   {"labelDetails", object("CompletionItemLabelDetails", {{"detail", string()}, {"description", string()}})},
                   {"kind", i32()},
                   {"tags", array(i32())},
                   {"detail", string()},
                   {"documentation", one_of("Documentation", {string(), markup})},
                   {"deprecated", boolean()},
                   {"preselect", boolean()},
                   {"sortText", string()},
                   {"filterText", string()},
                   {"insertText", string()},
                   {"insertTextFormat", i32()},
                   {"insertTextMode", i32()},
                   {"textEdit", one_of("CompletionTextEdit", {text_edit_check(), insert_replace})},
                   {"additionalTextEdits", array(text_edit_check())},
                   {"commitCharacters", array(string())},
                   {"command", command},
                   {"data", any()}});
  }();
  return c;
}

// Either a bare array of items or an object wrapping them. A null answer matches neither and is
// refused, so a caller that wants to treat null as no completions has to do so before decoding.
const Check& completion_answer_check() {
  static const Check c = one_of(
      "CompletionResponse",
      {array(completion_item_check()),
       object("CompletionList", {{"isIncomplete", boolean(), true}, {"items", array(completion_item_check()), true}})});
  return c;
}

// "code" may be a number or a string, but a number outside the i32 range matches neither variant
// and fails the whole diagnostic.
const Check& diagnostic_check() {
  static const Check c = [] {
    Check location = object("Location", {{"uri", url(), true}, {"range", range_check(), true}});
    return object("Diagnostic",
                  {{"range", range_check(), true},
                   {"severity", i32()},
                   {"code", one_of("NumberOrString", {i32(), string()})},
                   {"codeDescription", object("CodeDescription", {{"href", url(), true}})},
                   {"source", string()},
                   {"message", string(), true},
                   {"relatedInformation",
                    array(object("DiagnosticRelatedInformation",
                                 {{"location", location, true}, {"message", string(), true}}))},
                   {"tags", array(i32())},
                   {"data", any()}});
  }();
  return c;
}

const Check& publish_diagnostics_check() {
  static const Check c = object("PublishDiagnosticsParams", {{"uri", url(), true},
                                                             {"diagnostics", array(diagnostic_check()), true},
                                                             {"version", i32()}});
  return c;
}

// A provider given as a flag or as an options object.
Check flag_or(std::string name, std::vector<Field> option_fields = {}) {
  option_fields.push_back({"workDoneProgress", boolean()});
  return one_of(name + "Capability", {boolean(), object(name + "Options", std::move(option_fields))});
}

// Nearly all capabilities are optional, so {"capabilities": {}} passes, but the "capabilities"
// member itself must be there. Providers described by a plain `object` do not take a flag:
// "completionProvider": true is refused, while "hoverProvider": true is accepted.
const Check& initialize_result_check() {
  static const Check c = [] {
    Check strings = array(string());
    Check sync_options = object(
        "TextDocumentSyncOptions",
        {{"openClose", boolean()},
         {"change", i32()},
         {"willSave", boolean()},
         {"willSaveWaitUntil", boolean()},
         {"save", one_of("TextDocumentSyncSaveOptions", {boolean(), object("SaveOptions", {{"includeText", boolean()}})})}});
    // Some options have required members of their own, which count only once the capability is
    // present: a server that sends "semanticTokensProvider" must include its legend with both
    // string lists, and leaving the provider out is fine.
    Check capabilities = object(
        "ServerCapabilities",
        {{"positionEncoding", string()},
         {"textDocumentSync", one_of("TextDocumentSyncCapability", {i32(), sync_options})},
         {"notebookDocumentSync", any_object("NotebookDocumentSyncOptions")},
         {"selectionRangeProvider", flag_or("SelectionRange")},
         {"hoverProvider", flag_or("Hover")},
         {"completionProvider",
          object("CompletionOptions", {{"resolveProvider", boolean()},
                                       {"triggerCharacters", strings},
                                       {"allCommitCharacters", strings},
                                       {"workDoneProgress", boolean()},
                                       {"completionItem", object("CompletionOptionsCompletionItem",
                                                                 {{"labelDetailsSupport", boolean()}})}})},
         {"signatureHelpProvider", object("SignatureHelpOptions", {{"triggerCharacters", strings},
                                                                   {"retriggerCharacters", strings},
                                                                   {"workDoneProgress", boolean()}})},
         {"definitionProvider", flag_or("Definition")},
         {"typeDefinitionProvider", flag_or("TypeDefinition")},
         {"implementationProvider", flag_or("Implementation")},
         {"referencesProvider", flag_or("References")},
         {"documentHighlightProvider", flag_or("DocumentHighlight")},
         {"documentSymbolProvider", flag_or("DocumentSymbol", {{"label", string()}})},
         {"workspaceSymbolProvider", flag_or("WorkspaceSymbol", {{"resolveProvider", boolean()}})},
         {"codeActionProvider",
          flag_or("CodeAction", {{"codeActionKinds", strings}, {"resolveProvider", boolean()}})},
         {"codeLensProvider", object("CodeLensOptions", {{"resolveProvider", boolean()}, {"workDoneProgress", boolean()}})},
         {"documentFormattingProvider", flag_or("DocumentFormatting")},
         {"documentRangeFormattingProvider", flag_or("DocumentRangeFormatting")},
         {"documentOnTypeFormattingProvider",
          object("DocumentOnTypeFormattingOptions", {{"firstTriggerCharacter", string(), true},
                                                     {"moreTriggerCharacter", strings}})},
         {"renameProvider", flag_or("Rename", {{"prepareProvider", boolean()}})},
         {"documentLinkProvider",
          object("DocumentLinkOptions", {{"resolveProvider", boolean()}, {"workDoneProgress", boolean()}})},
         {"colorProvider", flag_or("Color")},
         {"foldingRangeProvider", flag_or("FoldingRange")},
         {"declarationProvider", flag_or("Declaration")},
         {"executeCommandProvider",
          object("ExecuteCommandOptions", {{"commands", strings, true}, {"workDoneProgress", boolean()}})},
         {"workspace",
          object("WorkspaceServerCapabilities",
                 {{"workspaceFolders",
                   object("WorkspaceFoldersServerCapabilities",
                          {{"supported", boolean()},
                           {"changeNotifications", one_of("OneOf", {boolean(), string()})}})},
                  {"fileOperations", any_object("WorkspaceFileOperationsServerCapabilities")}})},
         {"callHierarchyProvider", flag_or("CallHierarchy")},
         {"semanticTokensProvider",
          object("SemanticTokensOptions",
                 {{"legend", object("SemanticTokensLegend", {{"tokenTypes", strings, true}, {"tokenModifiers", strings, true}}),
                   true},
                  {"range", one_of("SemanticTokensRange", {boolean(), any_object("SemanticTokensRangeOptions")})},
                  {"full", one_of("SemanticTokensFullOptions",
                                  {boolean(), object("SemanticTokensFullDelta", {{"delta", boolean()}})})},
                  {"workDoneProgress", boolean()}})},
         {"monikerProvider", flag_or("Moniker")},
         {"linkedEditingRangeProvider", flag_or("LinkedEditingRange")},
         {"inlineValueProvider", flag_or("InlineValue")},
         {"inlayHintProvider", flag_or("InlayHint", {{"resolveProvider", boolean()}})},
         {"diagnosticProvider",
          object("DiagnosticOptions", {{"identifier", string()},
                                       {"interFileDependencies", boolean(), true},
                                       {"workspaceDiagnostics", boolean(), true},
                                       {"workDoneProgress", boolean()}})},
         {"typeHierarchyProvider", flag_or("TypeHierarchy")},
         {"experimental", any()}});
    return object("InitializeResult", {{"capabilities", capabilities, true},
                                       {"serverInfo", object("ServerInfo", {{"name", string(), true}, {"version", string()}})}});
  }();
  return c;
}

// Treats an absent member and a null one alike, matching what `object` lets through for optional
// members. The conversion relies on an earlier check for the type and the range.
template <class T>
std::optional<T> opt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

Position to_position(const Json& v) { return {v.at("line").get<std::uint32_t>(), v.at("character").get<std::uint32_t>()}; }
Range to_range(const Json& v) { return {to_position(v.at("start")), to_position(v.at("end"))}; }

// Picks out a few members and passes the whole item along as the last value, so that members not
// extracted here, such as "textEdit", stay available. An absent "insertText" stays empty; the
// label is not substituted.
CompletionItem to_item(const Json& v) {
  return {v.at("label").get<std::string>(), opt<std::int32_t>(v, "kind"), opt<std::string>(v, "detail"),
          opt<std::string>(v, "insertText"), v};
}

}  // namespace

// Supplies the "found" half of the error messages. Scalars are shown with their value, while
// arrays and objects are named only by kind, which keeps a large payload out of the message.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // `dump` quotes and escapes the text. The replace handler puts a replacement character in
      // place of invalid UTF-8, where the default handler would throw while an error is being
      // reported.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// All or nothing: one malformed diagnostic fails the notification, and no partial list is
// returned. An empty "diagnostics" array is valid and gives an empty list.
Result<PublishDiagnostics> decode_publish_diagnostics(const Json& params) {
  if (auto err = publish_diagnostics_check()(params)) return lsp_fail(ErrorKind::InvalidData, *err);
  PublishDiagnostics out;
  // The dereference needs no test because the check above has already parsed this same string
  // successfully.
  out.uri = *parse_url(params.at("uri").get_ref<const std::string&>());
  out.version = opt<std::int32_t>(params, "version");
  // Order is kept, and the original JSON of each diagnostic goes along as the last value, so
  // "code", "tags" and "data" are not lost.
  for (const auto& d : params.at("diagnostics"))
    out.diagnostics.push_back({to_range(d.at("range")), opt<std::int32_t>(d, "severity"),
                               d.at("message").get<std::string>(), opt<std::string>(d, "source"), d});
  return out;
}

Result<std::vector<CompletionItem>> decode_completion_answer(const Json& result) {
  if (auto err = completion_answer_check()(result)) return lsp_fail(ErrorKind::InvalidData, *err);
  // Both forms end in the same loop. Each arm is a const lvalue, so this binds to the existing
  // array without copying it. If the answer is not an array, the check has established that it is
  // an object with "items". Its "isIncomplete" flag must be present but is not part of the
  // returned list.
  const Json& items = result.is_array() ? result : result.at("items");
  std::vector<CompletionItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(to_item(item));
  return out;
}

// Gives only a verdict and extracts nothing; the caller goes on reading capabilities from the JSON
// it passed in.
Result<void> validate_initialize_result(const Json& result) {
  if (auto err = initialize_result_check()(result)) return lsp_fail(ErrorKind::InvalidData, *err);
  return {};
}

// Writes the same member names that `to_position` reads, so a position survives a round trip;
// `range_to_json` does likewise for `to_range`.
Json position_to_json(const Position& p) { return Json{{"character", p.character}, {"line", p.line}}; }
Json range_to_json(const Range& r) { return Json{{"end", position_to_json(r.end)}, {"start", position_to_json(r.start)}}; }

}  // namespace kelvra::lsp
