// The application's help file path, as the class library's application
// object keeps it: one per process, also in a program without an application
// class of its own. A library that shows its own help swaps it in while its
// window lives and puts the old one back.
#pragma once
#include <string>

namespace qk::ui {

// "<program's Windows path without extension>.HLP" until set.
std::string HelpFilePath();
// Sets the path; returns the one it replaces.
std::string SetHelpFilePath(std::string path);

}  // namespace qk::ui
