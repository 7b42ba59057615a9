// Version resources of program files. A program installed by a stand-in
// carries its version as text: a first line "VERSIONINFO", then sections
// named by language and code page ("[040904B0]") of name=value lines, LF or
// CR LF. GetFileVersionInfoA copies it into a block VerQueryValueA reads.
#pragma once
#include "platform/base/types.h"

namespace qk {

// The size of the file's version block; 0 with 2 when the file is missing,
// 1813 when it holds no version resource.
DWORD GetFileVersionInfoSizeA(const char* fileName, DWORD* handle);
// Fills data (at least the size above) with the block; FALSE with the same
// errors, 122 when size is too small.
BOOL GetFileVersionInfoA(const char* fileName, DWORD handle, DWORD size, void* data);
// subBlock "\StringFileInfo\<language and code page>\<name>" (without regard
// to case): *buffer points at the value's text inside the block and *length
// counts its characters with the terminator. FALSE for anything else.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* length);

}  // namespace qk
