#pragma once
// Scrambled values of ServerConfig.ini (the office code and the password).
//
// A scrambled value begins and ends with "#". Counting its characters from 1:
// the low four bits of character 2 are d; the number of plain characters n is
// (code of character 3 minus d), low four bits; plain character i (1..n) takes
// its low four bits from the low four bits of character 2i + 2 and its high four
// bits from the low four bits of character 2i + 3. The high bits of every
// stored character, and the characters after the n pairs, are filler.
#include <optional>
#include <string>
#include <string_view>

namespace xfr::archive {

// The plain form of a configuration value: a value enclosed in "#" is
// unscrambled, any other value is returned as it is. A scrambled value cut
// short gives the characters of the pairs it holds.
std::string UnscrambleValue(std::string_view stored);

// The scrambled form of a plain value (Windows-1252 bytes) with random filler;
// nullopt when the value is longer than the 15 characters the form can hold.
// Every stored character is printable ASCII, so the form can be pasted into an
// ini file.
std::optional<std::string> ScrambleValue(std::string_view plain);

}  // namespace xfr::archive
