#pragma once
// A long chat reply streamed from a local fake provider into our program
// while keys are typed into its editor: each key's press to the first damage
// over the editor's text, as long as the reply streams, and before them the
// time a first key takes to reach the file on disk through the autosave. Needs the bench's
// own build of the program (the network hook that sends the provider's host
// to the fake); the shipped program refuses a loopback provider.
#include <filesystem>
#include <string>

#include "key_latency/measures.h"

namespace kelvra::key_latency {

struct ChatReplyNames {
  std::string shown;  // each key to its first damage over the text
  std::string saved;  // the first key to its autosave on disk
};
std::string chat_reply_keys(const Program& program, const std::filesystem::path& file, std::size_t reply_bytes,
                            const IdleShapes& idle, const ChatReplyNames& names, Takes& out);

}  // namespace kelvra::key_latency
