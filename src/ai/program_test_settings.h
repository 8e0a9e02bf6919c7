#pragma once
// The test build's one way to point the program's HTTP clients at a local
// fake: KELVRA_TEST_CA_FILE (a PEM file trusted besides the system's roots)
// and KELVRA_TEST_CONNECT_TO ("HOST:PORT:ADDRESS:PORT", several separated by
// commas or spaces). Builds without the test suites never read them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_agent.h"

namespace kelvra {

inline constexpr const char* kTestCaFileVariable = "KELVRA_TEST_CA_FILE";
inline constexpr const char* kTestConnectToVariable = "KELVRA_TEST_CONNECT_TO";

// The two variables' values made into settings; an empty or absent value
// gives nothing. An entry that is not four colon-separated parts with numeric
// ports is left out (curl would reject the whole list for it). The hosts the
// entries redirect resolve, for the address guard, to a public stand-in
// address, since a made-up name has no address of its own.
ClientTestSettings parse_client_test_env(std::optional<std::string_view> ca_file,
                                         std::optional<std::string_view> connect_to);

// What the environment gives in a test build; nothing otherwise.
ClientTestSettings program_client_test_settings();

// `given` with the program's settings filled in where it has none of its own.
ClientTestSettings with_program_test_settings(ClientTestSettings given);

}  // namespace kelvra
