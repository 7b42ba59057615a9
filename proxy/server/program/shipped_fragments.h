// The files the proxy ships beside itself (the status page fragments), as
// compiled into the program.
#pragma once
#include <optional>
#include <string_view>

namespace qk::proxy {

// The shipped bytes of a file by its name ("tail.txt"); none when the
// program ships no such file.
std::optional<std::string_view> ShippedFile(std::string_view name);

}  // namespace qk::proxy
