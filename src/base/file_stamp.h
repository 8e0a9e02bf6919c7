#pragma once
// Time stamps in the names of files the program sets aside or keeps.
#include <string>

namespace kelvra {

// Now, by the program's clock, as UTC "YYYYmmdd-HHMMSS".
std::string utc_file_stamp();

}  // namespace kelvra
