// qkregsvr: registers a COM server library on the member QK_MACHINE names,
// as the platform's registration tool does.
//   qkregsvr PATH       loads the library and calls its DllRegisterServer
//   qkregsvr /u PATH    the same with DllUnregisterServer
// Exit status: 0 done; 1 the load or the call failed (its HRESULT on
// standard error); 2 bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/com/com.h"
#include "platform/process/code_libraries.h"
#include "platform/text/message_module.h"

using namespace qk;

namespace {

int Failed(const char* what, const std::string& path, HRESULT hr) {
  std::fprintf(stderr, "qkregsvr: %s %s: 0x%08X\n", what, path.c_str(), static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "/u" || arg == "/U" || arg == "-u") {
      unregister = true;
    } else if (path.empty() && !arg.empty() && arg[0] != '/' && arg[0] != '-') {
      path = arg;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: qkregsvr [/u] PATH\n");
    return 2;
  }
  CoInitialize(nullptr);
  HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) return Failed("cannot load", path, HRESULT_FROM_WIN32(GetLastError()));
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = process::ExportAs<DllRegisterServerFunction>(library, entry);
  if (!call) return Failed((std::string("no ") + entry + " in").c_str(), path, HRESULT_FROM_WIN32(GetLastError()));
  HRESULT hr = call();
  FreeLibrary(library);
  CoUninitialize();
  if (FAILED(hr)) return Failed(entry, path, hr);
  return 0;
}
