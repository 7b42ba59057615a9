/*
 * Reads and writes phone books, text files with a bracketed section per entry and key=value lines.
 * No book is kept in memory between calls: a lookup loads the whole file and searches it, and a
 * change loads it, replaces or appends the entry and stores it all again. Names and keys are
 * compared through Lower, without regard to case. RasGetErrorString stands apart and turns Remote
 * Access error codes into text.
 */
#include "platform/ras/ras.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/base/machine.h"

namespace qk::ras {
namespace {

// A vector rather than a map keeps the order, and repeated or unknown keys, when the book is
// rewritten for another entry.
struct Entry {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};

// Folds ASCII letters only; other bytes stay as they are, whatever the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::filesystem::path BookPath(const char* phonebook) {
  if (phonebook && *phonebook) return phonebook;
  return PhonebookPath();
}

// The entries in file order; false when the file exists but cannot be read.
bool Load(const std::filesystem::path& path, std::vector<Entry>& entries) {
  std::error_code ec;
  // A missing file counts as an empty book, so a lookup in it ends with the entry not found, not
  // with the book unopened.
  if (!std::filesystem::exists(path, ec)) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      entries.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!entries.empty()) {
      // Split at the first =, untrimmed, so Password=a=b gives the value a=b and blanks in a value
      // survive. A line without = is dropped and is gone after the next Store.
      auto eq = line.find('=');
      if (eq != std::string::npos) entries.back().values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return true;
}

bool Store(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The old book is emptied on opening, so callers must have loaded it in full before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const auto& e : entries) {
    out << '[' << e.name << "]\r\n";
    for (const auto& [k, v] : e.values) out << k << '=' << v << "\r\n";
  }
  return static_cast<bool>(out);
}

// The first match wins. The pointer goes into e; null means the key is absent, which differs from
// an empty value.
const std::string* Find(const Entry& e, std::string_view key) {
  for (const auto& [k, v] : e.values)
    if (Lower(k) == Lower(key)) return &v;
  return nullptr;
}

// Null text gives an empty field; longer text is cut to size - 1 characters and stays terminated.
void Copy(char* field, std::size_t size, const std::string* text) {
  std::memset(field, 0, size);
  if (text) std::strncpy(field, text->c_str(), size - 1);
}

// Names and values are one line each in the file.
bool OneLine(const char* text) { return std::strpbrk(text, "\r\n") == nullptr; }

const std::map<UINT, const char*>& Texts() {
  static const std::map<UINT, const char*> texts = {
      {600, "An operation is pending."},
      {601, "An invalid port handle was detected."},
      {602, "The specified port is already open."},
      {603, "The caller's buffer is too small."},
      {606, "The specified port is not connected."},
      {608, "A device was specified that does not exist."},
      {610, "The buffers given are not valid."},
      {615, "The specified port was not found."},
      {619, "The specified port is not connected."},
      {621, "Cannot open the phone book file."},
      {623, "Cannot find the phone book entry."},
      {628, "The port was disconnected."},
      {629, "The port was disconnected by the remote machine."},
      {630, "The port was disconnected due to hardware failure."},
      {631, "The port was disconnected by the user."},
      {632, "The structure size is incorrect."},
      {633, "The port is already in use or is not configured for Remote Access dial out."},
      {638, "The request has timed out."},
      {676, "The line is busy."},
      {677, "A person answered instead of a modem."},
      {678, "There is no answer."},
      {679, "Cannot detect carrier."},
      {680, "There is no dial tone."},
      {691, "Access denied because username and/or password is invalid on the domain."},
      {718, "Timed out waiting for a valid response from the remote PPP peer."},
  };
  return texts;
}

}  // namespace

std::filesystem::path PhonebookPath() { return machine::Machine::Current().Root() / "ras" / "rasphone.pbk"; }

DWORD ListPhonebookEntries(const char* phonebook, std::vector<std::string>& names) {
  std::vector<Entry> entries;
  if (!Load(BookPath(phonebook), entries)) return ERROR_CANNOT_OPEN_PHONEBOOK;
  names.clear();
  for (auto& e : entries) names.push_back(std::move(e.name));
  return 0;
}

DWORD RasGetEntryDialParams(const char* phonebook, RASDIALPARAMS* params, BOOL* passwordRetrieved) {
  if (!params || !passwordRetrieved) return 87;
  if (params->dwSize != sizeof(RASDIALPARAMS)) return ERROR_INVALID_SIZE;
  std::vector<Entry> entries;
  if (!Load(BookPath(phonebook), entries)) return ERROR_CANNOT_OPEN_PHONEBOOK;
  // Ends a name that fills the field, before Lower reads it as a C string. It writes to the
  // caller's structure.
  params->szEntryName[RAS_MaxEntryName] = '\0';
  const std::string wanted = Lower(params->szEntryName);
  for (const auto& e : entries) {
    if (Lower(e.name) != wanted) continue;
    Copy(params->szPhoneNumber, sizeof params->szPhoneNumber, Find(e, "PhoneNumber"));
    Copy(params->szCallbackNumber, sizeof params->szCallbackNumber, Find(e, "CallbackNumber"));
    Copy(params->szUserName, sizeof params->szUserName, Find(e, "UserName"));
    Copy(params->szDomain, sizeof params->szDomain, Find(e, "Domain"));
    // A line Password= with nothing after it gives TRUE and an empty password; only a missing key
    // gives FALSE.
    const std::string* password = Find(e, "Password");
    Copy(params->szPassword, sizeof params->szPassword, password);
    *passwordRetrieved = password ? TRUE : FALSE;
    return 0;
  }
  return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

DWORD RasSetEntryDialParams(const char* phonebook, const RASDIALPARAMS* params, BOOL removePassword) {
  if (!params) return 87;
  if (params->dwSize != sizeof(RASDIALPARAMS)) return ERROR_INVALID_SIZE;
  // A field filled to its last byte has no terminator, so its length is bounded by strnlen.
  auto field = [](const char* f, std::size_t size) { return std::string(f, strnlen(f, size)); };
  Entry entry{field(params->szEntryName, sizeof params->szEntryName), {}};
  if (entry.name.empty() || entry.name.find(']') != std::string::npos) return 87;
  // The entry is built anew: other keys an existing entry had are not kept.
  entry.values = {{"PhoneNumber", field(params->szPhoneNumber, sizeof params->szPhoneNumber)},
                  {"CallbackNumber", field(params->szCallbackNumber, sizeof params->szCallbackNumber)},
                  {"UserName", field(params->szUserName, sizeof params->szUserName)},
                  {"Domain", field(params->szDomain, sizeof params->szDomain)}};
  if (!removePassword) entry.values.emplace_back("Password", field(params->szPassword, sizeof params->szPassword));
  // A line break in a name or value would be read back as further lines of the book. It is checked
  // before the file is touched.
  if (!OneLine(entry.name.c_str())) return 87;
  for (const auto& [k, v] : entry.values)
    if (!OneLine(v.c_str())) return 87;
  const auto path = BookPath(phonebook);
  std::vector<Entry> entries;
  if (!Load(path, entries)) return ERROR_CANNOT_OPEN_PHONEBOOK;
  bool replaced = false;
  for (auto& e : entries) {
    // Each entry of that name is replaced, and the new spelling of the name is taken.
    if (Lower(e.name) == Lower(entry.name)) {
      e = entry;
      replaced = true;
    }
  }
  if (!replaced) entries.push_back(entry);
  return Store(path, entries) ? DWORD{0} : DWORD{ERROR_CANNOT_OPEN_PHONEBOOK};
}

DWORD RasGetErrorString(UINT code, char* buffer, DWORD size) {
  if (!buffer) return 87;
  if (code < 600 || code > 799) return 87;
  auto it = Texts().find(code);
  // Code 650 has no text here and gives "Unknown Remote Access error 650.", 32 characters, so size
  // must be at least 33.
  std::string text = it != Texts().end() ? std::string(it->second) : "Unknown Remote Access error " + std::to_string(code) + ".";
  if (text.size() + 1 > size) return ERROR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace qk::ras
