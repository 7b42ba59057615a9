// The test server's class and interfaces, shared by the server library and
// the tests that load it.
#pragma once
#include "platform/com/com.h"

namespace qk::comtest {

inline constexpr CLSID CLSID_TestServer = com::GuidLiteral("7E57C1A5-0000-4000-8000-000000000001");
inline constexpr IID IID_ICounter = com::GuidLiteral("7E57C1A5-0000-4000-8000-000000000002");
inline constexpr IID IID_IRaiser = com::GuidLiteral("7E57C1A5-0000-4000-8000-000000000003");
inline constexpr IID IID_INeverServed = com::GuidLiteral("7E57C1A5-0000-4000-8000-000000000004");

class ICounter : public IUnknown {
 public:
  virtual LONG Next() = 0;
};

class IRaiser : public IUnknown {
 public:
  virtual HRESULT Raise(DWORD code) = 0;
  // Writes the stream "Contents" ("saved by the server") into a sub-storage
  // "Saved" of the storage.
  virtual HRESULT Save(IStorage* storage) = 0;
};

// Exports besides the four of every server.
using LiveObjectsFunction = long (*)();
using OwnPathFunction = const char* (*)();

}  // namespace qk::comtest
