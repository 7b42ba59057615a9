// QKApiCom.dll, the stand-in of the engine's COM object: every call reads
// engine/engine.ini, answers from it and appends to engine/calls.log.
#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>

#include "outside/qkapicom/QKApiCom.h"
#include "outside/qkapicom/engine_script.h"
#include "platform/com/server.h"
#include "platform/process/code_libraries.h"
#include "platform/process/module.h"
#include "platform/process/program_names.h"
#include "platform/text/codepage.h"

// Declared ahead of its definition because OwnPath takes its address.
QK_COM_EXPORT qk::HRESULT DllGetClassObject(const qk::CLSID& clsid, const qk::IID& iid, void** object);

namespace qk::qkapicom {

namespace {

using process::detail::EqualNoCase;

std::string Ansi(BSTR text) { return com::BstrToAnsi(text); }
std::string Text(BSTR text) { return Quoted(Ansi(text)); }

// The library's own Windows path, as it was loaded.
std::string OwnPath() {
  // Asking by the address of a function in this library finds the right module whatever name it
  // was loaded under. An empty path means the lookup failed, and DllRegisterServer then refuses to
  // register.
  HMODULE self = process::CodeLibraryOfAddress(reinterpret_cast<const void*>(&DllGetClassObject));
  char path[1024] = {};
  if (!self || GetModuleFileNameA(self, path, sizeof path) == 0) return {};
  return path;
}

// One call: its log line and the script's overrides.
class Call {
 public:
  // The script is loaded anew for each call, so an edit to engine.ini shows at the next one and a
  // single call sees one consistent snapshot. Nothing is logged here: the line is written when
  // Done or Raise ends the call.
  Call(const char* interfaceName, const char* method, std::string arguments)
      : m_method(method), m_name(std::string(interfaceName) + "::" + method), m_arguments(std::move(arguments)),
        m_script(EngineScript::Load()) {}

  const EngineScript& Script() const { return m_script; }

  // <Method>.Raise raises its code; <Method>.Result replaces the result.
  std::optional<HRESULT> Scripted() const {
    // The keys carry the bare method name without its interface: "Leave.Result = 0x80004005" makes
    // Leave answer E_FAIL. Raise is looked up first, so it wins when both keys are present.
    if (auto code = m_script.Number(m_method + ".Raise")) Raise(*code);
    if (auto result = m_script.Number(m_method + ".Result")) return static_cast<HRESULT>(*result);
    return std::nullopt;
  }

  // The line is logged before the throw, since control never gets back to Done.
  [[noreturn]] void Raise(DWORD code) const {
    LogCall(m_name, m_arguments, "raise " + ResultText(code));
    throw com::StructuredException(code);
  }

  // Methods return through here, early exits included, so that each outcome is logged with the
  // result the caller gets.
  HRESULT Done(HRESULT result) const {
    LogCall(m_name, m_arguments, ResultText(static_cast<DWORD>(result)));
    return result;
  }

 private:
  std::string m_method;
  std::string m_name;
  std::string m_arguments;
  EngineScript m_script;
};

// Joins the numbers with single spaces for the log: Args(1, -1, 0) gives "1 -1 0".
template <typename... Numbers>
std::string Args(Numbers... numbers) {
  std::string out;
  ((out += (out.empty() ? "" : " ") + std::to_string(numbers)), ...);
  return out;
}

// Without a place to put it no string is allocated, so nothing leaks. Otherwise the new BSTR
// belongs to the caller.
void SetBstr(BSTR* out, std::string_view ansi) {
  if (out) *out = com::AllocBstrFromAnsi(ansi);
}

std::optional<Member> MemberById(const EngineScript& script, LONG id) {
  for (const auto& m : script.Members())
    if (m.id == id) return m;
  return std::nullopt;
}

// Takes a name, in either case, or an id written in decimal. The first listed member that fits
// either way is returned, so a member named "3" can hide the one with id 3. "03" does not match id
// 3, as the ids compare as text.
std::optional<Member> MemberByName(const EngineScript& script, std::string_view name) {
  for (const auto& m : script.Members())
    if (EqualNoCase(m.name, name) || std::to_string(m.id) == name) return m;
  return std::nullopt;
}

// ---- Debugger commands: each leaves its output in a context until ended.

struct Context {
  // Kept so that "fail-get" and "fail-end" can fail in the later calls, long after the command
  // itself succeeded.
  std::string word;  // the command's first word
  std::u16string output;
  // UTF-16 units already handed out. It only grows, and never past output.size().
  std::size_t position = 0;
};

// The lock guards both the map and the counter; hold it for as long as an iterator or reference
// into the map is in use.
struct Contexts {
  std::mutex lock;
  std::map<DWORD, Context> open;
  DWORD next = 1;
};

// Goes with the library when it is unloaded.
Contexts& C() {
  // One table for the whole library, not one per Engine, so a context opened through one object
  // can be read or ended through another. The language makes this first initialization
  // thread-safe.
  static Contexts c;
  return c;
}

std::u16string Wide(std::string_view ansi) { return text::AnsiToWide(ansi); }

// The output of a command, or a failure the command asks for.
std::variant<std::u16string, HRESULT> Run(std::u16string_view command, const Call& call) {
  // The word is cut from the ANSI form, and its length then indexes the wide text, which lines up
  // for the plain ASCII words tested below. Taking the rest from the wide text lets echo return it
  // without a trip through the code page. A command of one word has an empty rest.
  std::string ansi = text::WideToAnsi(command);
  std::string word = ansi.substr(0, ansi.find(' '));
  std::u16string_view rest = command.size() > word.size() ? command.substr(word.size() + 1) : std::u16string_view();
  std::string restAnsi = text::WideToAnsi(rest);
  if (word == "echo") return std::u16string(rest);
  if (word == "long") {
    std::u16string digits;
    // "long 12" gives "012345678901". A negative or unreadable count gives no digits, and the
    // clamp stops at 1048576.
    long n = std::strtol(restAnsi.c_str(), nullptr, 10);
    for (long i = 0; i < std::clamp(n, 0L, 1L << 20); ++i) digits.push_back(static_cast<char16_t>(u'0' + i % 10));
    return digits;
  }
  if (word == "lf") return std::u16string(u"one\ntwo\n");
  if (word == "crlf") return std::u16string(u"one\r\ntwo\r\n");
  // Eight units, the last two a surrogate pair. With a limit of 7, GetDbgExtCmdOutput hands out 6
  // and then 2 instead of splitting the pair.
  if (word == "surrogate") return std::u16string(u"smile \U0001F600");
  if (word == "version") return Wide("QKApiCom " + OwnPath());
  // Base 0 takes decimal, 0x hex or octal. Raise throws, so no context is opened and nothing falls
  // through to the words below.
  if (word == "raise") {
    char* end = nullptr;
    call.Raise(static_cast<DWORD>(std::strtoul(restAnsi.c_str(), &end, 0)));
  }
  if (word == "fail-exec") return E_FAIL;
  // The count includes the context this very command is about to receive, so with none open the
  // answer is "1". The lock is taken here, which is why ExecuteDbgExtCmd must not hold it while
  // calling Run.
  if (word == "contexts") {
    std::lock_guard<std::mutex> g(C().lock);
    return Wide(std::to_string(C().open.size() + 1));
  }
  if (word == "dump") return Wide("ok: " + ansi);
  // An unknown word still succeeds and leaves text to read. "fail-get" and "fail-end" come through
  // here too, and so get the context they need in order to fail later.
  return Wide("unknown command: " + ansi);
}

bool IsSurrogateHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// ---- The object.

class Engine final : public IQKCloud,
                     public IQKCloudControl,
                     public IQKNodeDirectory,
                     public IQKDiagnostics,
                     com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    const char* name = nullptr;
    if (iid == IID_IUnknown) {
      // Each of the four bases brings its own IUnknown, so a plain cast would be ambiguous. It
      // must be the same one every time, because COM callers compare IUnknown pointers to tell
      // whether two interfaces belong to one object.
      found = static_cast<IQKCloud*>(this);
    } else if (iid == IID_IQKCloud) {
      // The casts matter: each base has its own vtable pointer at its own offset, and the address
      // stored in a void* must be that of the interface asked for.
      found = static_cast<IQKCloud*>(this), name = "IQKCloud";
    } else if (iid == IID_IQKCloudControl) {
      found = static_cast<IQKCloudControl*>(this), name = "IQKCloudControl";
    } else if (iid == IID_IQKNodeDirectory) {
      found = static_cast<IQKNodeDirectory*>(this), name = "IQKNodeDirectory";
    } else if (iid == IID_IQKDiagnostics) {
      found = static_cast<IQKDiagnostics*>(this), name = "IQKDiagnostics";
    }
    // The name stays null for IUnknown, so the script's NoInterface list cannot refuse it. On
    // refusal *object is already null.
    if (!found || (name && Refused(name))) return E_NOINTERFACE;
    *object = found;
    // This reference belongs to the caller, who gives it back with Release.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  // ---- IQKCloud
  HRESULT GetMemberList(BSTR pool, LONG flags, LONG* count, SAFEARRAY* members, LONG* position,
                        LONG reserved) override {
    Call call("IQKCloud", "GetMemberList",
              Text(pool) + " " + Args(flags, position ? *position : 0, reserved));
    // The override comes before the pointer checks and the answer, here as in the methods below,
    // so a scripted result leaves the outputs untouched.
    if (auto s = call.Scripted()) return call.Done(*s);
    if (!count || !position) return call.Done(E_POINTER);
    auto list = call.Script().Members();
    // The position names the last member returned. With two members, -1 gives the first and
    // becomes 0, 0 gives the second and becomes 1, and 1 gives count 0 and stays. A position below
    // -1 also gives count 0, as the range test comes before the cast to an unsigned size.
    LONG next = *position + 1;
    if (next >= 0 && static_cast<std::size_t>(next) < list.size()) {
      LONG index = 0;
      LONG id = list[static_cast<std::size_t>(next)].id;
      if (members) SafeArrayPutElement(members, &index, &id);
      *count = 1;
      *position = next;
    } else {
      *count = 0;
    }
    return call.Done(S_OK);
  }
  // The 1 means done, not an error. It equals S_FALSE, which SUCCEEDED accepts, so a caller has to
  // look at the value itself.
  HRESULT Leave() override { return Fixed("IQKCloud", "Leave", 1); }
  HRESULT ForceLeave() override { return Fixed("IQKCloud", "ForceLeave", 0); }
  HRESULT SetLDCSize(BSTR drive, ULONG sizeLow, LONG flags) override {
    Call call("IQKCloud", "SetLDCSize", Text(drive) + " " + Args(sizeLow, flags));
    if (auto s = call.Scripted()) return call.Done(*s);
    return call.Done(1);
  }
  HRESULT GetLeaveState(LONG* state) override {
    Call call("IQKCloud", "GetLeaveState", "");
    if (auto s = call.Scripted()) return call.Done(*s);
    // A missing or unreadable LeaveState counts as 1.
    if (state) *state = static_cast<LONG>(call.Script().Number("LeaveState").value_or(1));
    return call.Done(S_OK);
  }
  HRESULT GetLeaveSpace(ULONGLONG* needed, ULONGLONG* deducted, ULONGLONG* third, ULONGLONG* fourth) override {
    Call call("IQKCloud", "GetLeaveSpace", "");
    if (auto s = call.Scripted()) return call.Done(*s);
    // Fields the script leaves out stay zero: "LeaveSpace = 0x100, 50" gives 256, 50, 0 and 0.
    // Fields after the fourth are ignored.
    ULONGLONG values[4] = {};
    if (auto text = call.Script().Value("LeaveSpace")) {
      std::istringstream in(*text);
      std::string field;
      for (int i = 0; i < 4 && std::getline(in, field, ','); ++i) values[i] = std::strtoull(field.c_str(), nullptr, 0);
    }
    ULONGLONG* outs[4] = {needed, deducted, third, fourth};
    for (int i = 0; i < 4; ++i)
      if (outs[i]) *outs[i] = values[i];
    return call.Done(1);
  }
  HRESULT GetLocalDrive(BSTR* letter) override {
    Call call("IQKCloud", "GetLocalDrive", "");
    if (auto s = call.Scripted()) return call.Done(*s);
    SetBstr(letter, call.Script().Value("LocalDrive").value_or("C"));
    return call.Done(1);
  }
  HRESULT GetShutdownStatus(LONG* status, LONG reserved) override {
    Call call("IQKCloud", "GetShutdownStatus", Args(reserved));
    if (auto s = call.Scripted()) return call.Done(*s);
    if (status) *status = static_cast<LONG>(call.Script().Number("ShutdownStatus").value_or(0));
    return call.Done(S_OK);
  }

  // ---- IQKCloudControl
  HRESULT RemoveAll() override { return Fixed("IQKCloudControl", "RemoveAll", 0); }

  // ---- IQKNodeDirectory
  HRESULT GetNodeReachability(BSTR node, SHORT* unreachable) override {
    Call call("IQKNodeDirectory", "GetNodeReachability", Text(node));
    if (auto s = call.Scripted()) return call.Done(*s);
    auto m = MemberByName(call.Script(), Ansi(node));
    // A node that is not listed counts as unreachable. The result repeats the output, 0 for
    // reachable and 1 for not, so 1 is an answer here and not a failure.
    bool reachable = m && m->reachable;
    if (unreachable) *unreachable = reachable ? 0 : 1;
    return call.Done(reachable ? 0 : 1);
  }
  HRESULT GetNodeInfo(BSTR pool, LONG memberId, LONG* attributes, BSTR* name, BSTR* address, BSTR* type,
                      BSTR* extra1, BSTR* extra2, LONG reserved) override {
    Call call("IQKNodeDirectory", "GetNodeInfo", Text(pool) + " " + Args(memberId, reserved));
    if (auto s = call.Scripted()) return call.Done(*s);
    auto m = MemberById(call.Script(), memberId);
    // An unknown id leaves the outputs as the caller had them.
    if (!m) return call.Done(E_FAIL);
    if (attributes) *attributes = m->attributes;
    SetBstr(name, m->name);
    SetBstr(address, m->address);
    SetBstr(type, m->type);
    // Both are real, empty BSTRs, which the caller frees like the others.
    SetBstr(extra1, "");
    SetBstr(extra2, "");
    return call.Done(S_OK);
  }
  HRESULT GetNodeProperties(BSTR pool, BSTR node, LONG* attributes, LONG* memberId, BSTR* name, BSTR* poolName,
                            BSTR* address, BSTR* type, LONG reserved) override {
    Call call("IQKNodeDirectory", "GetNodeProperties", Text(pool) + " " + Text(node) + " " + Args(reserved));
    if (auto s = call.Scripted()) return call.Done(*s);
    auto m = MemberByName(call.Script(), Ansi(node));
    if (!m) return call.Done(E_FAIL);
    if (attributes) *attributes = m->attributes;
    if (memberId) *memberId = m->id;
    SetBstr(name, m->name);
    // The pool is not matched against anything; the caller's own text goes back as the node's
    // pool.
    SetBstr(poolName, Ansi(pool));
    SetBstr(address, m->address);
    SetBstr(type, m->type);
    return call.Done(S_OK);
  }
  HRESULT LeaveDirectory(BSTR pool, BSTR computerName, LONG reserved) override {
    Call call("IQKNodeDirectory", "LeaveDirectory", Text(pool) + " " + Text(computerName) + " " + Args(reserved));
    if (auto s = call.Scripted()) return call.Done(*s);
    // Only answers: engine.ini stays as it is, so the computer remains among the members, unlike
    // after DeleteNode.
    return call.Done(S_OK);
  }
  HRESULT DeleteNode(BSTR node) override {
    Call call("IQKNodeDirectory", "DeleteNode", Text(node));
    if (auto s = call.Scripted()) return call.Done(*s);
    auto m = MemberByName(call.Script(), Ansi(node));
    // The name is resolved to an id first because the file is edited by id. A second DeleteNode of
    // the same node fails, since its Call loads the shortened file.
    if (!m || !call.Script().RemoveMember(m->id)) return call.Done(E_FAIL);
    return call.Done(S_OK);
  }

  // ---- IQKDiagnostics
  HRESULT ExecuteDbgExtCmd(LONG flags, BSTR command, DWORD* context) override {
    Call call("IQKDiagnostics", "ExecuteDbgExtCmd", Args(flags) + " " + Text(command));
    if (auto s = call.Scripted()) return call.Done(*s);
    // Checked before Run, so a command with no place for its context has no effect, not even
    // "raise".
    if (!context) return call.Done(E_POINTER);
    // Run comes before the lock below: "contexts" locks the same mutex, and std::mutex cannot be
    // locked twice by one thread.
    auto outcome = Run(com::BstrView(command), call);
    // A failed command opens no context, so the caller has nothing to end.
    if (auto* failure = std::get_if<HRESULT>(&outcome)) return call.Done(*failure);
    std::string ansi = Ansi(command);
    auto& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    DWORD id = c.next++;
    c.open[id] = Context{ansi.substr(0, ansi.find(' ')), std::get<std::u16string>(std::move(outcome)), 0};
    *context = id;
    return call.Done(S_OK);
  }
  HRESULT GetDbgExtCmdOutput(DWORD context, ULONG maxUnits, BSTR* text, ULONG* length, BOOL* more) override {
    Call call("IQKDiagnostics", "GetDbgExtCmdOutput", Args(context, maxUnits));
    if (auto s = call.Scripted()) return call.Done(*s);
    if (!text || !length || !more) return call.Done(E_POINTER);
    auto& c = C();
    // Held until the piece is cut and the position moved, so two readers of one context get
    // successive pieces and never the same one.
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.open.find(context);
    if (it == c.open.end()) return call.Done(E_INVALIDARG);
    if (it->second.word == "fail-get") return call.Done(E_FAIL);
    Context& ctx = it->second;
    // Cannot wrap, as position stays within the output. For "long 10" read 4 units at a time the
    // pieces are "0123", "4567" and "89", with *more TRUE, TRUE and FALSE.
    std::size_t left = ctx.output.size() - ctx.position;
    std::size_t take = std::min<std::size_t>(left, maxUnits);
    // A surrogate pair stays in one piece unless a piece holds one unit.
    if (take > 1 && take < left && IsSurrogateHigh(ctx.output[ctx.position + take - 1])) --take;
    *text = com::AllocBstr(std::u16string_view(ctx.output).substr(ctx.position, take));
    *length = static_cast<ULONG>(take);
    ctx.position += take;
    *more = ctx.position < ctx.output.size() ? TRUE : FALSE;
    return call.Done(S_OK);
  }
  HRESULT EndDbgExtCmd(DWORD context) override {
    Call call("IQKDiagnostics", "EndDbgExtCmd", Args(context));
    if (auto s = call.Scripted()) return call.Done(*s);
    auto& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.open.find(context);
    if (it == c.open.end()) return call.Done(E_INVALIDARG);
    // Read before the erase, which ends the iterator's life. "fail-end" reports failure but its
    // context is gone all the same, so ending it again gives E_INVALIDARG.
    bool fail = it->second.word == "fail-end";
    c.open.erase(it);
    return call.Done(fail ? E_FAIL : S_OK);
  }
  HRESULT NotifyScanStart(LONG delayMinutes, BSTR text) override {
    return Notice("NotifyScanStart", Args(delayMinutes) + " " + Text(text));
  }
  HRESULT NotifyScanAbort(LONG time, BSTR text) override {
    return Notice("NotifyScanAbort", Args(time) + " " + Text(text));
  }
  HRESULT NotifyScanEnd(BSTR text) override { return Notice("NotifyScanEnd", Text(text)); }

  // ---- Slots no caller uses (one override serves every interface).
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT Reserved23() override { return E_NOTIMPL; }
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT Reserved26() override { return E_NOTIMPL; }
  HRESULT Reserved27() override { return E_NOTIMPL; }
  HRESULT Reserved28() override { return E_NOTIMPL; }
  HRESULT Reserved29() override { return E_NOTIMPL; }
  HRESULT Reserved30() override { return E_NOTIMPL; }
  HRESULT Reserved31() override { return E_NOTIMPL; }
  HRESULT Reserved32() override { return E_NOTIMPL; }
  HRESULT Reserved33() override { return E_NOTIMPL; }

 private:
  // For methods without arguments or outputs: the scripted result if there is one, otherwise the
  // given answer.
  static HRESULT Fixed(const char* interfaceName, const char* method, HRESULT answer) {
    Call call(interfaceName, method, "");
    if (auto s = call.Scripted()) return call.Done(*s);
    return call.Done(answer);
  }
  // The scan notices do nothing but leave their arguments in the log and answer S_OK, unless the
  // script says otherwise.
  static HRESULT Notice(const char* method, std::string arguments) {
    Call call("IQKDiagnostics", method, std::move(arguments));
    if (auto s = call.Scripted()) return call.Done(*s);
    return call.Done(S_OK);
  }

  // Loads the script itself, as QueryInterface makes no Call; a refusal therefore leaves no line
  // in calls.log.
  static bool Refused(std::string_view name) {
    auto list = EngineScript::Load().Value("NoInterface");
    if (!list) return false;
    std::string word;
    // The added comma closes the last word, so it is compared like the rest. Commas and spaces
    // both separate, and the empty word between the two in ", " matches no interface.
    for (char ch : *list + ",") {
      if (ch == ',' || ch == ' ') {
        if (EqualNoCase(word, name)) return true;
        word.clear();
      } else {
        word.push_back(ch);
      }
    }
    return false;
  }

};

// Handed to the class factory as its creation check. Create.Result gives a code to answer with;
// without it the answer is S_OK. It writes no log line.
HRESULT CheckCreate() {
  if (auto result = EngineScript::Load().Number("Create.Result")) return static_cast<HRESULT>(*result);
  return S_OK;
}

}  // namespace
}  // namespace qk::qkapicom

using namespace qk;

QK_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_QKApiCom) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new com::ClassFactory<qkapicom::Engine>(&qkapicom::CheckCreate);
  HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the creator's reference. After a successful query the caller's own keeps the factory
  // alive; after a failed one this was the last, and the factory goes away.
  factory->Release();
  return hr;
}

QK_COM_EXPORT HRESULT DllCanUnloadNow() { return com::ServerModule::CanUnloadNow(); }

namespace {

com::ClassRegistration EngineClass() {
  com::ClassRegistration entry;
  entry.clsid = CLSID_QKApiCom;
  entry.typeName = "QKApiCom Class";
  entry.libraryPath = qkapicom::OwnPath();
  // "Both" lets COM create the object directly in single-threaded and multithreaded apartments, so
  // methods may run on several threads at once. That is why the shared contexts need their lock.
  entry.threadingModel = "Both";
  entry.progId = "QKApiCom.QKApiCom.1";
  entry.versionIndependentProgId = "QKApiCom.QKApiCom";
  return entry;
}

// Registering and unregistering walk this same table, so an interface added here is covered by
// both.
const com::InterfaceRegistration kInterfaces[] = {
    {IID_IQKCloud, "IQKCloud", std::nullopt},
    {IID_IQKCloudControl, "IQKCloudControl", std::nullopt},
    {IID_IQKNodeDirectory, "IQKNodeDirectory", std::nullopt},
    {IID_IQKDiagnostics, "IQKDiagnostics", std::nullopt},
};

}  // namespace

QK_COM_EXPORT HRESULT DllRegisterServer() {
  com::ClassRegistration entry = EngineClass();
  // Without a path the class entry could not lead COM to a library, so nothing is written at all.
  if (entry.libraryPath.empty()) return SELFREG_E_CLASS;
  if (HRESULT hr = com::RegisterClass(entry); FAILED(hr)) return hr;
  for (const auto& i : kInterfaces)
    if (HRESULT hr = com::RegisterInterface(i); FAILED(hr)) return hr;
  return S_OK;
}

QK_COM_EXPORT HRESULT DllUnregisterServer() {
  // Undoes registration in the opposite order, interfaces first and class last, and stops at the
  // first failure.
  for (const auto& i : kInterfaces)
    if (HRESULT hr = com::UnregisterInterface(i); FAILED(hr)) return hr;
  return com::UnregisterClass(EngineClass());
}
