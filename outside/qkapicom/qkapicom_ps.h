// The engine's proxies and stubs (IQKDiagnostics, IQKNodeDirectory) for
// calls to another member. Linking the library registers them; a program
// calls this once so that the link keeps it.
#pragma once

namespace qk::qkapicom {
void RegisterEngineMarshallers();
}
