// qkcom: creates COM objects and drives the engine's debugger commands on
// the member QK_MACHINE names, in process or on another member.
//   qkcom create [-node NAME] CLSID IID...
//       prints the call's result, then "IID result" per interface, each as
//       0x%08X; exit 0 when all succeeded, else 1
//   qkcom dbg [-node NAME] WORDS...
//       runs one debugger command (the words joined by blanks) through
//       IQKDiagnostics and writes its output pieces (512 units each) in the
//       ANSI code page as they come; exit 0, or 1 with the failing method
//       and its HRESULT on standard error
// Bad arguments exit with 2.
#include <cstdio>
#include <string>
#include <vector>

#include "outside/qkapicom/QKApiCom.h"
#include "outside/qkapicom/qkapicom_ps.h"
#include "platform/com/com.h"
#include "platform/text/codepage.h"

using namespace qk;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qkcom create [-node NAME] CLSID IID...\n"
               "       qkcom dbg [-node NAME] WORDS...\n");
  return 2;
}

std::optional<GUID> Guid(const std::string& text) {
  std::u16string wide = text::AnsiToWide(text);
  GUID g;
  if (FAILED(CLSIDFromString(wide.c_str(), &g))) return std::nullopt;
  return g;
}

struct Target {
  std::u16string node;
  COSERVERINFO server;
  DWORD context = CLSCTX_INPROC_SERVER;
  COSERVERINFO* Info() { return node.empty() ? nullptr : &server; }
};

Target MakeTarget(const std::string& node) {
  Target t;
  t.node = text::AnsiToWide(node);
  if (!node.empty()) t.context = CLSCTX_REMOTE_SERVER;
  return t;
}

void PrintResult(const char* label, HRESULT hr) {
  std::printf("%s0x%08X\n", label, static_cast<unsigned>(hr));
}

int Create(const Target& target, const CLSID& clsid, const std::vector<IID>& iids,
           const std::vector<std::string>& names) {
  Target t = target;
  t.server.pwszName = t.node.c_str();
  std::vector<MULTI_QI> results;
  for (const IID& iid : iids) results.push_back({&iid, nullptr, S_OK});
  HRESULT hr = CoCreateInstanceEx(clsid, nullptr, t.context, t.Info(), static_cast<DWORD>(results.size()),
                                  results.data());
  PrintResult("", hr);
  bool all = SUCCEEDED(hr);
  for (size_t i = 0; i < results.size(); ++i) {
    std::printf("%s ", names[i].c_str());
    PrintResult("", results[i].hr);
    if (FAILED(results[i].hr)) all = false;
    if (results[i].pItf) results[i].pItf->Release();
  }
  return all && hr == S_OK ? 0 : 1;
}

int Failure(const char* method, HRESULT hr) {
  std::fflush(stdout);
  std::fprintf(stderr, "qkcom: %s failed: 0x%08X\n", method, static_cast<unsigned>(hr));
  return 1;
}

int Debug(const Target& target, const std::string& command) {
  Target t = target;
  t.server.pwszName = t.node.c_str();
  MULTI_QI qi{&IID_IQKDiagnostics, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_QKApiCom, nullptr, t.context, t.Info(), 1, &qi);
  if (FAILED(hr) || FAILED(qi.hr)) return Failure("CoCreateInstanceEx", FAILED(hr) ? hr : qi.hr);
  auto* diagnostics = static_cast<IQKDiagnostics*>(qi.pItf);
  const char* method = "ExecuteDbgExtCmd";
  int status = 0;
  try {
    com::Bstr text(text::AnsiToWide(command));
    DWORD context = 0;
    hr = diagnostics->ExecuteDbgExtCmd(1, text.Get(), &context);
    if (FAILED(hr)) {
      status = Failure(method, hr);
    } else {
      method = "GetDbgExtCmdOutput";
      BOOL more = FALSE;
      do {
        com::Bstr piece;
        ULONG length = 0;
        more = FALSE;
        hr = diagnostics->GetDbgExtCmdOutput(context, 512, piece.Out(), &length, &more);
        if (FAILED(hr)) {
          status = Failure(method, hr);
          break;
        }
        std::string ansi = text::WideToAnsi(piece.View().substr(0, length));
        std::fwrite(ansi.data(), 1, ansi.size(), stdout);
        std::fflush(stdout);
      } while (more);
      method = "EndDbgExtCmd";
      if (HRESULT end = diagnostics->EndDbgExtCmd(context); FAILED(end) && status == 0)
        status = Failure(method, end);
    }
  } catch (const com::StructuredException& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qkcom: %s raised 0x%08X\n", method, static_cast<unsigned>(e.Code()));
    status = 1;
  }
  diagnostics->Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qkapicom::RegisterEngineMarshallers();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  std::string verb = args[0];
  size_t next = 1;
  std::string node;
  if (args.size() > 2 && args[1] == "-node") {
    node = args[2];
    next = 3;
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(next), args.end());
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status;
  if (verb == "create") {
    if (rest.size() < 2) return Usage();
    auto clsid = Guid(rest[0]);
    if (!clsid) return Usage();
    std::vector<IID> iids;
    std::vector<std::string> names(rest.begin() + 1, rest.end());
    for (const auto& n : names) {
      auto iid = Guid(n);
      if (!iid) return Usage();
      iids.push_back(*iid);
    }
    status = Create(MakeTarget(node), *clsid, iids, names);
  } else if (verb == "dbg") {
    if (rest.empty()) return Usage();
    std::string command;
    for (const auto& w : rest) command += (command.empty() ? "" : " ") + w;
    status = Debug(MakeTarget(node), command);
  } else {
    return Usage();
  }
  CoUninitialize();
  return status;
}
