// CSetupINF: the setup INF reader over a file of the member's drives.
#include <cstring>
#include <string>

#include "QKInstall.h"
#include "inf_reader.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/process/module.h"
#include "scenario.h"

namespace qkinstall {

namespace {

// The setup API's line and section errors.
constexpr DWORD kLineNotFound = 0xE0000102;
constexpr DWORD kSectionNotFound = 0xE0000101;

// Appends the file in chunks of up to 8192 bytes until a read succeeds with zero bytes, which
// marks the end. An empty file is a success with empty text. On false the last error is that of
// the failed open or read.
bool ReadWholeFile(const std::string& path, std::string& text) {
  using namespace qk::files;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL);
  if (!IsValid(file)) return false;
  text.clear();
  char buffer[8192];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got)) && got > 0) text.append(buffer, got);
  // Taken before CloseHandle, which may overwrite the last error.
  DWORD error = qk::GetLastError();
  CloseHandle(file);
  if (!ok) qk::SetLastError(error);
  return ok;
}

// Parses 64 bits wide, because GetIntField refuses numbers above 2147483647. A file, section, key
// or field that can't be had gives 0, the same as a stored 0.
std::uint64_t ProductSize(const char* key) {
  CSetupINF inf;
  if (!inf.Open()) return 0;
  INFCONTEXT context;
  char text[64];
  if (!inf.FindFirstLine("Product", key, &context) || !inf.GetStringField(&context, 1, text, sizeof text)) return 0;
  return std::strtoull(text, nullptr, 10);
}

}  // namespace

// The address of this object also marks the contexts handed out, so a context from another
// CSetupINF is refused.
struct CSetupINF::Impl {
  InfDocument doc;
};

CSetupINF::CSetupINF(const char* path) : m_path(path ? path : GetImagePath() + "Pelmor.inf") {}
CSetupINF::~CSetupINF() = default;

// Replaces the document only once the new file has been read, so a failed Open keeps the earlier
// one. Contexts found before a successful Open point to the old document and must be looked up
// again.
BOOL CSetupINF::Open() {
  std::string text;
  if (!ReadWholeFile(m_path, text)) return FALSE;
  m_impl = std::make_unique<Impl>(Impl{InfDocument::Parse(text)});
  return TRUE;
}

BOOL CSetupINF::Close() {
  if (!m_impl) return FALSE;
  m_impl.reset();
  return TRUE;
}

// A null key matches the section's first line, keyed or not. Names and keys compare without regard
// to case.
BOOL CSetupINF::FindFirstLine(const char* section, const char* key, INFCONTEXT* context) {
  if (!m_impl || !section || !context) {
    qk::SetLastError(qk::ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& sections = m_impl->doc.Sections();
  for (unsigned s = 0; s < sections.size(); ++s) {
    if (!EqualNoCase(sections[s].name, section)) continue;
    const auto& lines = sections[s].lines;
    for (unsigned l = 0; l < lines.size(); ++l) {
      if (key && !(lines[l].key && EqualNoCase(*lines[l].key, key))) continue;
      *context = INFCONTEXT{m_impl.get(), s, l};
      return TRUE;
    }
    // The search ends at the first section of that name, since the parser joins repeated sections
    // into one.
    qk::SetLastError(kLineNotFound);
    return FALSE;
  }
  qk::SetLastError(kSectionNotFound);
  return FALSE;
}

// Steps by position within the section, whatever the next line's key. The new context is built
// before it is stored, so in and out may be the same object.
BOOL CSetupINF::FindNextLine(const INFCONTEXT* in, INFCONTEXT* out, const char*) {
  if (!m_impl || !in || !out || in->inf != m_impl.get() || in->section >= m_impl->doc.Sections().size()) {
    qk::SetLastError(qk::ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (in->line + 1 >= m_impl->doc.Sections()[in->section].lines.size()) {
    qk::SetLastError(kLineNotFound);
    return FALSE;
  }
  *out = INFCONTEXT{in->inf, in->section, in->line + 1};
  return TRUE;
}

// Index 0 is the key and fields count from 1. Text is copied whole with its terminator or not at
// all.
BOOL CSetupINF::GetStringField(const INFCONTEXT* context, DWORD index, char* text, DWORD size, DWORD* required) {
  if (!m_impl || !context || context->inf != m_impl.get() || context->section >= m_impl->doc.Sections().size() ||
      context->line >= m_impl->doc.Sections()[context->section].lines.size()) {
    qk::SetLastError(qk::ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InfLine& line = m_impl->doc.Sections()[context->section].lines[context->line];
  const std::string* field = nullptr;
  if (index == 0) {
    if (line.key) field = &*line.key;
  } else if (index <= line.fields.size()) {
    field = &line.fields[index - 1];
  }
  if (!field) {
    qk::SetLastError(kLineNotFound);
    return FALSE;
  }
  // Set before the size check, so a caller can learn the size from a failed call: abcdef needs 7.
  if (required) *required = static_cast<DWORD>(field->size() + 1);
  if (!text || size < field->size() + 1) {
    qk::SetLastError(qk::ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(text, field->c_str(), field->size() + 1);
  return TRUE;
}

BOOL CSetupINF::GetIntField(const INFCONTEXT* context, DWORD index, int* value) {
  char text[64];
  if (!value || !GetStringField(context, index, text, sizeof text)) {
    // A field too long for 64 characters is reported as bad data, since the caller passed no
    // buffer of its own to enlarge.
    if (qk::GetLastError() == qk::ERROR_INSUFFICIENT_BUFFER) qk::SetLastError(qk::ERROR_INVALID_DATA);
    return FALSE;
  }
  auto number = ParseInfInt(text);
  if (!number) {
    qk::SetLastError(qk::ERROR_INVALID_DATA);
    return FALSE;
  }
  *value = *number;
  return TRUE;
}

std::string CSetupINF::GetImagePath() {
  std::string path = scenario::Value("ImagePath");
  if (path.empty()) path = qk::process::ProgramWindowsFolder();
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

std::uint64_t CSetupINF::GetProdMinReqSize() { return ProductSize("MinReqSize"); }
std::uint64_t CSetupINF::GetProdSysImageSize() { return ProductSize("SysImageSize"); }
std::uint64_t CSetupINF::GetProdProgImageSize() { return ProductSize("ProgImageSize"); }

}  // namespace qkinstall
