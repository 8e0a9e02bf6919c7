#pragma once
// A hand-over input script of many actions sent to our running program, as
// another program would send it: the time from sending it to the window of
// its question being shown. The question is then declined.
#include <filesystem>
#include <string>

#include "key_latency/measures.h"

namespace kelvra::key_latency {

std::string script_question(const Program& program, const std::filesystem::path& file, std::size_t actions,
                            const IdleShapes& idle, const std::string& name, Takes& out);

}  // namespace kelvra::key_latency
