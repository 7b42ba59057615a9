// The COM service's frame handling: a byte stream as a caller would send
// it, split into frames and handed to one session with no class registered.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/testing/temp_machine.h"
#include "platform/com/frame.h"
#include "platform/com/remote_service.h"
#include "platform/com/runtime.h"

namespace {

// A member of its own, so activation looks at an empty registry.
struct Member {
  Member() {
    qk::testkit::UseFreshMachine(dir.Path());
    qk::CoInitializeEx(nullptr, qk::COINIT_MULTITHREADED);
  }
  qk::testkit::TempDir dir{"com-frame-fuzz"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Member member;
  std::vector<std::span<const qk::BYTE>> frames;
  qk::com::SplitFrames(std::span<const qk::BYTE>(data, size), frames);
  qk::com::ServiceSession session;
  for (auto frame : frames) {
    std::optional<qk::com::FrameWriter> reply;
    if (!session.Handle(frame, reply)) break;
    if (reply) {
      // A reply parses back.
      qk::com::FrameReader in(reply->Bytes());
      qk::BYTE kind;
      in.Get8(kind);
    }
  }
  // Every value kind read from the raw bytes, bounded by them.
  qk::com::FrameReader raw(std::span<const qk::BYTE>(data, size));
  for (;;) {
    qk::BSTR text = nullptr;
    qk::GUID g;
    qk::DWORD v;
    if (!raw.GetBstr(text) || !raw.GetGuid(g) || !raw.Get32(v)) break;
    qk::SysFreeString(text);
  }
  return 0;
}
