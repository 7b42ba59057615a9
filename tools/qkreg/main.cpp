// qkreg: inspect and seed a member's registry (the member QK_MACHINE names).
//   qkreg get KEY [NAME]              print a value (no NAME: the default value)
//   qkreg set KEY NAME [TYPE] DATA... write a value (TYPE: sz, expand_sz,
//                                     multi_sz, dword, binary, none; default sz)
//   qkreg delete KEY [NAME]           delete a value, or the key with its subtree
//   qkreg dump [KEY]                  write keys and values in .reg form
//   qkreg import FILE                 apply a .reg file ("-": standard input)
// Exit status: 0 done, 1 the registry refused (missing key or value...),
// 2 bad input (nothing was written).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "reg_file.h"

using namespace qk;
using namespace qk::registry;

namespace {

// The registry turned the request down, or an exception reached main.
constexpr int kFailed = 1;
// The arguments or the input file were wrong. The commands return this before they write to the
// registry.
constexpr int kBadInput = 2;

// Returns the exit status, so a caller can print and leave in one statement. Failed does the same
// for the other status.
int BadInput(const std::string& message) {
  std::fprintf(stderr, "qkreg: %s\n", message.c_str());
  return kBadInput;
}

int Failed(const std::string& message) {
  std::fprintf(stderr, "qkreg: %s\n", message.c_str());
  return kFailed;
}

int Usage() {
  return BadInput("usage: qkreg get KEY [NAME] | set KEY NAME [TYPE] DATA... | delete KEY [NAME] | dump [KEY] | import FILE");
}

std::string ErrorText(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    default: return "error " + std::to_string(e);
  }
}

// On failure it fills problem and leaves the printing to the caller. An empty subPath on success
// means the root itself.
bool ParseKeyArg(const std::string& text, Root& root, std::string& subPath, std::string& problem) {
  if (!regfile::ParseKeyPath(text, root, subPath)) {
    problem = "unknown root in \"" + text + "\" (use HKLM, HKCU, HKCR, HKU, HKCC, HKDD or their full names)";
    return false;
  }
  return true;
}

// Bytes {0x01, 0xab} become "01,ab", a form ParseBytes reads back. The buffer holds a comma, two
// digits and the closing NUL.
std::string Hex(const std::vector<BYTE>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Prints the value in a form that depends on its stored type: text as it is, a REG_MULTI_SZ one
// item to a line, a DWORD in decimal and the rest as hex bytes.
int Get(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Usage();
  Root root;
  std::string sub, problem;
  if (!ParseKeyArg(args[0], root, sub, problem)) return BadInput(problem);
  std::string name = args.size() > 1 ? args[1] : "";
  Key key;
  if (DWORD e = Key::OpenRoot(root).Open(sub, key)) return Failed(args[0] + ": " + ErrorText(e));
  Value v;
  if (DWORD e = key.GetValue(name, v)) return Failed(args[0] + " \"" + name + "\": " + ErrorText(e));
  std::string out;
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      out.assign(v.data.begin(), v.data.end());
      // Stored text normally ends in a NUL, which must not be printed. Data without one is printed
      // whole.
      if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
      out += '\n';
      break;
    case REG_MULTI_SZ: {
      std::string all(v.data.begin(), v.data.end());
      size_t start = 0;
      while (start < all.size()) {
        size_t nul = all.find('\0', start);
        std::string item = all.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        // An empty item marks the end of the list, so the bytes "a", 0, "b", 0, 0 print as two
        // lines, a and b.
        if (item.empty()) break;
        out += item + '\n';
        // The last item had no NUL after it; nothing can follow.
        if (nul == std::string::npos) break;
        start = nul + 1;
      }
      break;
    }
    case REG_DWORD:
      // The stored length is not tied to the type. A REG_DWORD that is not 4 bytes long falls
      // through and is shown as hex.
      if (v.data.size() == 4) {
        // The bytes are stored lowest first. The top byte is cast before the shift because a value
        // of 0x80 or more would not fit a signed int.
        DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
        out = std::to_string(d) + '\n';
        break;
      }
      [[fallthrough]];
    default:
      out = Hex(v.data) + '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Accepts the short and the long name in either case, so "REG_DWORD" and "dword" are the same.
// When nothing matches, type keeps the value the caller gave it.
bool TypeKeyword(std::string t, DWORD& type) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.rfind("reg_", 0) == 0) t = t.substr(4);
  static const struct {
    const char* name;
    DWORD type;
  } kTypes[] = {{"sz", REG_SZ},       {"expand_sz", REG_EXPAND_SZ}, {"multi_sz", REG_MULTI_SZ},
                {"dword", REG_DWORD}, {"binary", REG_BINARY},       {"none", REG_NONE}};
  for (const auto& k : kTypes)
    if (t == k.name) {
      type = k.type;
      return true;
    }
  return false;
}

// Separators are dropped before the digits are paired, so "01,ab", "01 ab" and "01ab" all give two
// bytes. An empty text gives no bytes and succeeds.
bool ParseBytes(const std::string& text, std::vector<BYTE>& out) {
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  // An odd digit would leave half a byte, so the whole text is refused.
  if (digits.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Converts all of the data to bytes before it opens the registry, so bad input creates no key.
int Set(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  Root root;
  std::string sub, problem;
  if (!ParseKeyArg(args[0], root, sub, problem)) return BadInput(problem);
  const std::string& name = args[1];
  DWORD type = REG_SZ;
  std::vector<std::string> data(args.begin() + 2, args.end());
  // The first word counts as a type only when data follows it. "set KEY NAME dword" therefore
  // stores the text "dword", while "set KEY NAME dword 5" stores the number 5.
  if (data.size() >= 2 && TypeKeyword(data[0], type))
    data.erase(data.begin());
  else if (data.size() >= 2)
    return BadInput("unknown type \"" + data[0] + "\"");
  // Only a REG_MULTI_SZ takes several data arguments, one for each item.
  if (data.size() != 1 && type != REG_MULTI_SZ) return BadInput("one data argument expected");

  std::vector<BYTE> bytes;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      bytes.assign(data[0].begin(), data[0].end());
      bytes.push_back(0);
      break;
    case REG_MULTI_SZ:
      for (const auto& s : data) {
        // An empty item would read as the end of the list and hide the items after it.
        if (s.empty()) return BadInput("a REG_MULTI_SZ item cannot be empty");
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
      }
      // This second NUL closes the list, after the one that ended the last item.
      bytes.push_back(0);
      break;
    case REG_DWORD: {
      const std::string& t = data[0];
      unsigned long long v = 0;
      size_t used = 0;
      try {
        v = std::stoull(t, &used, 0);
      } catch (const std::exception&) {
        // Zero cannot equal the length of a non-empty text, so the check below refuses numbers
        // that stoull could not read.
        used = 0;
      }
      // stoull stops at the first character it cannot use and accepts a minus sign, so "12x" and
      // "-1" have to be caught here.
      if (t.empty() || t[0] == '-' || used != t.size() || v > 0xFFFFFFFFull)
        return BadInput("bad DWORD \"" + t + "\" (decimal or 0x hex, 0 to 4294967295)");
      // Lowest byte first: 258 is 0x102 and becomes 02 01 00 00.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
      break;
    }
    default:
      if (!ParseBytes(data[0], bytes)) return BadInput("bad hex bytes \"" + data[0] + "\"");
  }
  Key key;
  if (DWORD e = Key::OpenRoot(root).Create(sub, key)) return Failed(args[0] + ": " + ErrorText(e));
  if (DWORD e = key.SetValue(name, type, bytes)) return Failed(args[0] + " \"" + name + "\": " + ErrorText(e));
  return 0;
}

// One argument deletes the key with everything below it; a second argument, even an empty one,
// deletes just that value.
int Delete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Usage();
  Root root;
  std::string sub, problem;
  if (!ParseKeyArg(args[0], root, sub, problem)) return BadInput(problem);
  Key rootKey = Key::OpenRoot(root);
  if (args.size() == 1) {
    // Stops a bare root name from reaching DeleteTree with an empty path.
    if (sub.empty()) return BadInput("a root cannot be deleted");
    if (DWORD e = rootKey.DeleteTree(sub)) return Failed(args[0] + ": " + ErrorText(e));
    return 0;
  }
  Key key;
  if (DWORD e = rootKey.Open(sub, key, KEY_ALL_ACCESS)) return Failed(args[0] + ": " + ErrorText(e));
  if (DWORD e = key.DeleteValue(args[1])) return Failed(args[0] + " \"" + args[1] + "\": " + ErrorText(e));
  return 0;
}

// Collects the text first and prints it at the end, so a dump that fails halfway writes nothing to
// standard output.
int DumpCmd(const std::vector<std::string>& args) {
  if (args.size() > 1) return Usage();
  // The header decides how text in hex form is read back: under REGEDIT4 the bytes are taken as
  // stored, under version 5 as UTF-16.
  std::string out = "REGEDIT4\n\n";
  if (args.size() == 1) {
    Root root;
    std::string sub, problem;
    if (!ParseKeyArg(args[0], root, sub, problem)) return BadInput(problem);
    Key key;
    if (DWORD e = Key::OpenRoot(root).Open(sub, key)) return Failed(args[0] + ": " + ErrorText(e));
    // The full root name is used even if the user typed a short one such as HKLM.
    std::string path = std::string(RootName(root)) + (sub.empty() ? "" : "\\" + sub);
    if (DWORD e = regfile::Dump(key, path, out)) return Failed("dump: " + ErrorText(e));
  } else {
    // HKEY_USERS leaves out the logon user, whom HKEY_CURRENT_USER shows.
    std::string user = machine::Machine::Current().UserName();
    for (Root r : {Root::LocalMachine, Root::CurrentUser, Root::ClassesRoot, Root::Users, Root::CurrentConfig,
                   Root::DynData}) {
      Key key = Key::OpenRoot(r);
      if (!key) return Failed("cannot open the registry: " + ErrorText(GetLastError()));
      KeyInfo info;
      if (DWORD e = key.QueryInfo(info)) return Failed("dump: " + ErrorText(e));
      // Without this, an empty root would still get a bare section, since Dump writes one for a
      // key with no subkeys.
      if (info.subKeys == 0 && info.values == 0) continue;
      std::string section;
      if (DWORD e = regfile::Dump(key, RootName(r), section, r == Root::Users ? user : std::string()))
        return Failed("dump: " + ErrorText(e));
      out += section;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The flush brings out a write error, such as a full disk, while the exit status can still
  // report it.
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  std::string text;
  if (args[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Binary mode keeps the bytes unchanged, which UTF-16 input needs.
    std::ifstream in(args[0], std::ios::binary);
    if (!in) return BadInput("cannot read " + args[0]);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return BadInput("cannot read " + args[0]);
  }
  std::vector<regfile::Change> changes;
  regfile::ParseError error;
  if (!regfile::Parse(text, changes, error)) {
    std::string where = args[0] + (error.line ? ":" + std::to_string(error.line) : "");
    return BadInput(where + ": " + error.message);
  }
  std::string message;
  // Parse has read the whole file by now, so a syntax error near its end stops the import before
  // the first change.
  if (DWORD e = regfile::Apply(changes, message)) {
    (void)e;
    return Failed(args[0] + ": " + message + "; nothing was written");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Turns an exception from a command into a message and status 1 instead of an abort.
  try {
    if (command == "get") return Get(args);
    if (command == "set") return Set(args);
    if (command == "delete") return Delete(args);
    if (command == "dump") return DumpCmd(args);
    if (command == "import") return Import(args);
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
  return Usage();
}
