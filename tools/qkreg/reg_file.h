// The .reg text form (REGEDIT4 and version 5.00): parsing into a list of
// changes, applying them as one batch, and writing keys back out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace qk::regfile {

struct Change {
  enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind = CreateKey;
  registry::Root root = registry::Root::LocalMachine;
  std::string subPath;  // below the root, without a leading backslash
  std::string name;     // value name ("" is the default value)
  DWORD type = registry::REG_NONE;
  std::vector<BYTE> data;
  int line = 0;
};

struct ParseError {
  int line = 0;
  std::string message;
};

// Splits "HKLM\Software\x" (any root name form) into root and sub path.
bool ParseKeyPath(std::string_view text, registry::Root& root, std::string& subPath);

// Parses a whole file (bytes as read: ANSI, or UTF-16LE / UTF-8 with their
// byte-order marks). False with the first error; nothing partial is useful.
bool Parse(std::string_view file, std::vector<Change>& changes, ParseError& error);

// Applies the changes in one transaction: all of them or none. 0 or the
// first Win32 error, with a one-line description in message.
DWORD Apply(const std::vector<Change>& changes, std::string& message);

// One value in REGEDIT4 form: "name"="text", dword:, hex:, hex(n):.
std::string FormatValue(const registry::Value& value);

// The key and everything below it in REGEDIT4 form (without the header),
// headed by path ("HKEY_CURRENT_USER\Software"). Keys are written when they
// hold values or have no sub keys; the keys between are implied. skipChild
// names a sub key of key to leave out.
DWORD Dump(const registry::Key& key, std::string_view path, std::string& out, std::string_view skipChild = {});

}  // namespace qk::regfile
