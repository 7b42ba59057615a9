// qksd: the access list of an object of the pooled drive, as a permission
// display shows it, and the resolver's folder step.
//   qksd show PATH                 form, owner, then one line per entry:
//                                  allow|deny FLAGS MASK TRUSTEE<tab>PERMISSION
//   qksd grant PATH TRUSTEE INDEX  -1 removes the trustee's entries, 0-7 gives
//                                  it that permission set; then the tree below
//                                  gets the list and the list is written
//                                  (NT trustees as S-1-...)
//   qksd seed PATH FORM HEX        writes raw descriptor bytes (form 1 NT,
//                                  2 share-level)
// Exit status: 0 done, 1 a read or step failed (a line on standard error),
// 2 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/QkfsApi.h"
#include "platform/text/codepage.h"
#include "proxy/resolver/security/QKSecurityDsc.h"

using namespace qk;
using namespace qk::resolver::security;

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "qksd: %s\nusage: qksd show PATH | qksd grant PATH TRUSTEE INDEX | qksd seed PATH FORM HEX\n", why);
  return 2;
}

int Failed(const std::string& why) {
  std::fprintf(stderr, "qksd: %s\n", why.c_str());
  return 1;
}

bool Number(const char* s, long* out) {
  char* end = nullptr;
  *out = std::strtol(s, &end, 10);
  return *s && !*end;
}

int Show(const char* path) {
  QKSecurityDsc sd;
  if (!sd.Open(path)) return Failed(std::string("cannot read the descriptor of ") + path);
  if (!sd.ListEntries()) return Failed(std::string("the access list of ") + path + " cannot be read");
  std::printf("form %s\n", sd.IsNtForm() ? "NT" : "share-level");
  std::printf("owner %s\n", sd.GetOwnerName().c_str());
  for (int i = 0; i < sd.GetAceCount(); ++i) {
    auto info = sd.GetAceInfo(i);
    if (!info) return Failed("entry " + std::to_string(i) + " cannot be read");
    std::printf("%s %02x %08x %s\n", info->allowing ? "allow" : "deny", info->flags, info->mask,
                sd.GetAceText(i).c_str());
  }
  return 0;
}

int Grant(const char* path, const char* trusteeText, const char* indexText) {
  long index = 0;
  if (!Number(indexText, &index) || index < -1 || index > 7) return Usage("INDEX is -1 to 7");
  QKSecurityDsc sd;
  if (!sd.Open(path)) return Failed(std::string("cannot read the descriptor of ") + path);
  Bytes trustee;
  if (sd.IsNtForm()) {
    auto sid = SidFromText(trusteeText);
    if (!sid) return Usage("an NT trustee is a SID, S-1-...");
    trustee = *sid;
  } else {
    trustee = QKSecurityDsc::NameTrustee(text::AnsiToWide(trusteeText));
  }
  if (index == -1 ? !sd.RemoveAces(trustee) : !sd.AddAllowingAce(trustee, static_cast<int>(index)))
    return Failed(std::string("cannot change the access list of ") + path);
  if (!sd.ApplyToTree()) return Failed(std::string("cannot give the tree below ") + path + " the list");
  if (DWORD status = sd.WriteDacl()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    return Failed(std::string("writing the list of ") + path + " failed with " + hex);
  }
  return 0;
}

int Seed(const char* path, const char* formText, const char* hex) {
  long form = 0;
  if (!Number(formText, &form) || (form != 1 && form != 2)) return Usage("FORM is 1 (NT) or 2 (share-level)");
  std::string h = hex;
  if (h.size() % 2 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return Usage("HEX is pairs of hex digits");
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i < h.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
  DWORD status = foundation::QkfsApiSetSecurityA(path, 4, bytes.data(), static_cast<DWORD>(bytes.size()),
                                                 static_cast<DWORD>(form));
  if (status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return Failed(std::string("the driver refused the descriptor of ") + path + ": " + text);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string cmd = argv[1];
  if (cmd == "show" && argc == 3) return Show(argv[2]);
  if (cmd == "grant" && argc == 5) return Grant(argv[2], argv[3], argv[4]);
  if (cmd == "seed" && argc == 5) return Seed(argv[2], argv[3], argv[4]);
  return Usage("unknown command or wrong number of arguments");
}
