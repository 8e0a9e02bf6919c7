// Protocol records (initialize parameters and result, completion answers,
// diagnostics) and URL parsing.
#include <gtest/gtest.h>

#include "lsp/server.h"
#include "lsp/types.h"
#include "lsp/url.h"
#include "support/test_support.h"

namespace kelvra::lsp {
namespace {

// Feeds literal JSON and URL strings straight to the protocol functions and compares what comes
// back with a golden file, exact error texts or normalised URLs; no server, pipe or task takes
// part. The tests share no state and can run in any order. Those that loop over inputs put the
// current one in a SCOPED_TRACE, so a failure names the input that caused it.
TEST(Initialize, ParamsEqualTheGoldenJson) {
  LspServerConfig config;
  config.root_uri = "file:///C:/work/my%20proj/";
  const Json params = initialize_params(config, 4242);
  const Json golden = Json::parse(kelvra::test::read_file(kelvra::test::source_dir() / "tests/lsp/data/initialize_params.json"));
  // The whole object is compared, so a member added to or dropped from the parameters fails here
  // until the golden file follows.
  EXPECT_EQ(params, golden) << params.dump(2);
  // Unset options leave the member out altogether instead of sending null.
  EXPECT_FALSE(params.contains("initializationOptions"));
  // Members in ascending key order at every level, compact.
  EXPECT_EQ(params.dump().substr(0, 30), R"({"capabilities":{"textDocument)");
}

TEST(Initialize, NoRootAndOptions) {
  LspServerConfig config;
  // The null inside the options must survive: they are passed on as given, not stripped of empty
  // members.
  config.initialization_options = Json{{"cache", nullptr}};
  const Json params = initialize_params(config, 1);
  EXPECT_EQ(params["rootUri"], "file:///");
  EXPECT_EQ(params["workspaceFolders"], Json::parse(R"([{"name":"","uri":"file:///"}])"));
  EXPECT_EQ(params["initializationOptions"], Json::parse(R"({"cache":null})"));
}

TEST(Initialize, ResultValidation) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  // At the top level only `capabilities` is required, and a null `renameProvider` is accepted. A
  // member that is present is still checked, so `"hoverProvider":"yes"` fails although leaving it
  // out would not.
  const std::vector<Case> cases = {
      {R"({"capabilities":{}})", ""},
      {R"({"capabilities":{"textDocumentSync":2,"hoverProvider":true,"completionProvider":{"triggerCharacters":["."]},
           "semanticTokensProvider":{"legend":{"tokenTypes":[],"tokenModifiers":[]},"full":{"delta":true},"range":false},
           "executeCommandProvider":{"commands":["a"]},"astProvider":true,"renameProvider":null},
          "serverInfo":{"name":"x","version":"1"}})",
       ""},
      {R"({})", "missing field `capabilities`"},
      {R"({"capabilities":{"hoverProvider":"yes"}})", "data did not match any variant of untagged enum HoverCapability"},
      {R"({"capabilities":{"executeCommandProvider":{}}})", "missing field `commands`"},
      {R"({"capabilities":{"positionEncoding":8}})", "invalid type: integer `8`, expected a string"},
      {R"({"capabilities":{},"serverInfo":{"version":"1"}})", "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = validate_initialize_result(Json::parse(c.json));
    if (!*c.error) EXPECT_TRUE(r) << r.error().message;
    else {
      // ASSERT leaves the test before `error()` is read from a success; the cases after a failing
      // one then do not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(Completion, AnswerDecoding) {
  auto items = decode_completion_answer(Json::parse(R"([{"label":"printf","kind":3,"insertText":"printf"},{"label":"print"}])"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].label, "printf");
  EXPECT_EQ((*items)[0].kind, 3);
  EXPECT_EQ((*items)[0].insert_text, "printf");
  // A missing `insertText` stays unset; the label is not copied into it.
  EXPECT_FALSE((*items)[1].insert_text);

  // The second accepted shape is an object holding the items. Unknown members such as `extra` are
  // tolerated, and so is a `textEdit` with separate insert and replace ranges.
  auto list = decode_completion_answer(Json::parse(
      R"({"isIncomplete":true,"items":[{"label":"a","documentation":{"kind":"markdown","value":"*x*"},
          "textEdit":{"newText":"a","insert":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},
                      "replace":{"start":{"line":0,"character":0},"end":{"line":0,"character":2}}}},{"label":"b"}],"extra":1})"));
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 2u);

  // One bad item refuses the whole answer: the valid `a` does not survive its neighbour without a
  // label. The first input fails because it lacks `isIncomplete`.
  for (const char* bad : {R"({"items":[]})", R"([{"label":"a"},{"kind":1}])", R"([{"label":"a","kind":"x"}])",
                          R"([{"label":"a","documentation":{"kind":"html","value":""}}])", R"("text")"}) {
    SCOPED_TRACE(bad);
    auto r = decode_completion_answer(Json::parse(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum CompletionResponse");
  }
}

TEST(Url, ParsingAndSerialization) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not a URL
  };
  // Dot segments are resolved while existing escapes stay: in `/tmp/a%20b/./c/../d.c` the `.` goes
  // and `c/..` cancels out, leaving `/tmp/a%20b/d.c`. Port 80 is dropped as the http default, 8443
  // is kept, and 99999 exceeds the largest port, 65535.
  const std::vector<Case> cases = {
      {"file:///tmp/a.c", "file:///tmp/a.c"},
      {"FILE:///tmp/a%20b/./c/../d.c", "file:///tmp/a%20b/d.c"},
      {"file://localhost/etc/x", "file:///etc/x"},
      {"file:///C:/work/my proj/", "file:///C:/work/my%20proj/"},
      {"file://C:/x", "file:///C:/x"},
      {"file://Server/share/x.c", "file://server/share/x.c"},
      {"file:///tmp/\xc3\xa9.c", "file:///tmp/%C3%A9.c"},
      {"HTTP://Example.COM:80/a?q=1#f", "http://example.com/a?q=1#f"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"untitled:Untitled-1", "untitled:Untitled-1"},
      {"not a url", nullptr},
      {"/tmp/a.c", nullptr},
      {"http://", nullptr},
      {"http://exa mple.com/", nullptr},
      {"https://example.com:99999/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parse_url(c.in);
    if (c.out) {
      ASSERT_TRUE(u);
      EXPECT_EQ(*u, c.out);
    } else {
      EXPECT_FALSE(u) << *u;
    }
  }
  // The path keeps its escapes and the slash before the drive letter, so it is not yet a file name
  // to open. Host and query are cut off.
  EXPECT_EQ(url_path("file:///C:/work/my%20proj/"), "/C:/work/my%20proj/");
  EXPECT_EQ(url_path("file://srv/docs/x.c?q"), "/docs/x.c");
}

}  // namespace
}  // namespace kelvra::lsp
