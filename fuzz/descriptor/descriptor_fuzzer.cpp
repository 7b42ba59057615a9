// Both descriptor forms on arbitrary bytes: taking a descriptor apart stays
// inside it, and what comes apart goes back together into a descriptor that
// reads the same, also after an entry is removed and one added.
#include <cstdint>
#include <cstdlib>

#include "proxy/resolver/security/descriptor_format.h"

using namespace qk;
using namespace qk::resolver::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const DescriptorForm form = data[0] & 1 ? DescriptorForm::NT : DescriptorForm::ShareLevel;
  std::span<const BYTE> bytes(data + 1, size - 1);
  auto parts = SplitDescriptor(form, bytes);
  if (!parts) return 0;
  std::vector<Bytes> entries;
  if (parts->list) {
    auto split = SplitList(form, *parts->list);
    if (!split) std::abort();
    entries = *split;
  }
  for (const Bytes& e : entries) ReadEntry(form, e);
  if (parts->owner && form == DescriptorForm::ShareLevel && !OwnerRecordName(*parts->owner)) std::abort();

  Bytes joined = JoinDescriptor(form, *parts);
  auto again = SplitDescriptor(form, joined);
  if (!again || again->owner != parts->owner || again->group != parts->group ||
      again->systemList != parts->systemList || again->list != parts->list)
    std::abort();

  if (!entries.empty()) entries.erase(entries.begin());
  EntryInfo info{true, kFoldersInherit, 0x1F01FF,
                 form == DescriptorForm::NT ? Bytes{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0} : NameBytes(u"anna")};
  entries.push_back(*MakeEntry(form, info));
  parts->list = JoinList(form, entries);
  auto edited = SplitDescriptor(form, JoinDescriptor(form, *parts));
  if (!edited || !edited->list) std::abort();
  auto list = SplitList(form, *edited->list);
  if (!list || list->size() != entries.size()) std::abort();
  auto last = ReadEntry(form, list->back());
  if (!last || last->trustee != info.trustee || last->mask != info.mask) std::abort();
  return 0;
}
