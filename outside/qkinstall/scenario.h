// The stand-in's scenario (devices/QKInstall.ini, key=value) and its call
// record (devices/QKInstall.log, one line per call, text values quoted and
// escaped as the UI journal does).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qkinstall::scenario {

std::string Value(std::string_view key, std::string_view fallback = "");
bool Flag(std::string_view key, bool fallback);
// A whole decimal number; fallback when absent or not a number.
long long Number(std::string_view key, long long fallback);
// Sets a key in the file (a stand-in whose calls change its state).
void SetValue(std::string_view key, std::string_view value);

void LogCall(std::string_view line);
std::string Quoted(std::string_view text);

}  // namespace qkinstall::scenario

namespace qkinstall::scenario {
// Every key=value of the scenario whose key starts with prefix (any case),
// in file order, the prefix cut off.
std::vector<std::pair<std::string, std::string>> WithPrefix(std::string_view prefix);
}  // namespace qkinstall::scenario
