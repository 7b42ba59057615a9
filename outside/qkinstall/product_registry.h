// Reading the product's settings under HKEY_LOCAL_MACHINE.
#pragma once
#include <string>

namespace qkinstall {
// A string value, empty when the key or the value is missing.
std::string ReadMachineString(const std::string& path, const char* name);
}  // namespace qkinstall
