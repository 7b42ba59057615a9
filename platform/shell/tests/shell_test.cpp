// The shell's way to the Dial-Up Networking folder: its path only, its
// objects in order (Make New Connection first), what an item runs.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/ras/tests/member_root.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

class Shell : public qk::ras::testing::MemberRootTest {};

// Widens char by char without decoding, so the result is right only for ASCII text such as these
// paths.
std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }
constexpr const char* kDialUp =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{992CFFA0-F557-101A-88EC-00DD010CCC48}";

// The names of the folder's objects, as the enumerator gives them.
std::vector<std::string> ItemNames(IShellFolder* folder) {
  // Stays empty when the enumeration fails, so the caller's comparison fails rather than a null
  // enumerator being used.
  std::vector<std::string> names;
  IEnumIDList* items = nullptr;
  if (FAILED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items))) return names;
  IMalloc* allocator = nullptr;
  SHGetMalloc(&allocator);
  // At most 50 items are read, so an enumerator that never reports its end cannot hang the test.
  for (int guard = 0; guard < 50; ++guard) {
    ITEMIDLIST* item = nullptr;
    ULONG fetched = 0;
    if (items->Next(1, &item, &fetched) != S_OK) break;
    const auto& id = item->mkid;
    // The name follows the first data byte, and its length comes from cb. That counts its own two
    // bytes and the skipped one, hence minus 3: "Busy" comes with cb 7, and 7 - 3 = 4 characters.
    names.emplace_back(reinterpret_cast<const char*>(id.abID) + 1, id.cb - 3);
    allocator->Free(item);
  }
  items->Release();
  return names;
}

TEST_F(Shell, ReachesTheDialUpFolderByItsPathOnly) {
  Book("[Net-Server]\r\n[Busy]\r\n");
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  IMalloc* allocator = nullptr;
  ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
  for (const char* bad : {"C:\\Windows", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Printers",
                          "::{992CFFA0-F557-101A-88EC-00DD010CCC48}", ""}) {
    // Starts non-null, so the check below proves that a failed parse clears the pointer itself.
    ITEMIDLIST* list = reinterpret_cast<ITEMIDLIST*>(1);
    const std::u16string name = Wide(bad);
    EXPECT_TRUE(FAILED(desktop->ParseDisplayName(nullptr, nullptr, name.c_str(), nullptr, &list, nullptr))) << bad;
    EXPECT_EQ(list, nullptr) << bad;
  }
  ITEMIDLIST* folderList = nullptr;
  const std::u16string path = Wide(kDialUp);
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, path.c_str(), nullptr, &folderList, nullptr), S_OK);
  IShellFolder* folder = nullptr;
  EXPECT_EQ(desktop->BindToObject(folderList, nullptr, IID_IUnknown, reinterpret_cast<void**>(&folder)),
            E_NOINTERFACE);
  ASSERT_EQ(desktop->BindToObject(folderList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  EXPECT_EQ(ItemNames(folder), (std::vector<std::string>{"Make New Connection", "Net-Server", "Busy"}));

  // An entry's item has nothing to run; a list that is not the shell's is
  // refused.
  IEnumIDList* items = nullptr;
  ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &items), S_OK);
  ITEMIDLIST* got[3] = {};
  ULONG fetched = 0;
  // Asking for exactly as many items as there are still gives S_OK; the end shows in the next
  // call.
  EXPECT_EQ(items->Next(3, got, &fetched), S_OK);
  EXPECT_EQ(items->Next(1, got, &fetched), S_FALSE);
  items->Release();
  {
    // The list to run starts at the desktop, so the folder's list and the item's (got[1],
    // Net-Server) are joined. Neither size counts a terminator; the 2 extra zero bytes close the
    // joined list as a cb of 0.
    const UINT folderSize = IdListSize(folderList), itemSize = IdListSize(got[1]);
    std::vector<BYTE> full(folderSize + itemSize + 2, 0);
    std::memcpy(full.data(), folderList, folderSize);
    std::memcpy(full.data() + folderSize, got[1], itemSize);
    SHELLEXECUTEINFOA info;
    info.fMask = SEE_MASK_INVOKEIDLIST | SEE_MASK_FLAG_NO_UI;
    info.lpIDList = full.data();
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), 1155u);
    // Well formed as a list: cb 4 covers itself and two data bytes, and a cb of 0 follows. The
    // refusal is therefore for its content, and gives 87 rather than 1155.
    const BYTE foreign[] = {4, 0, 9, 'x', 0, 0};
    info.lpIDList = const_cast<BYTE*>(foreign);
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), 87u);
  }
  for (ITEMIDLIST* item : got) allocator->Free(item);
  allocator->Free(folderList);
  folder->Release();
  desktop->Release();

  // With rasapi32.dll absent the path still parses and the folder still binds, but no phone-book
  // entries are listed.
  Use({{"absent", {{"rasapi32.dll", "1"}}}});
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, path.c_str(), nullptr, &folderList, nullptr), S_OK);
  ASSERT_EQ(desktop->BindToObject(folderList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  EXPECT_EQ(ItemNames(folder), std::vector<std::string>{"Make New Connection"});
  allocator->Free(folderList);
  folder->Release();
  desktop->Release();
}

}  // namespace
