// Name tables: rows of name, value and key closed by a row whose key is -1,
// whose name is the table's default text. Lookups always return a row.
#pragma once
#include <cstdint>

namespace qk::logtools {

struct NameEntry {
  const char* name;
  std::int32_t value;
  std::int32_t key;
};

inline constexpr std::int32_t kNameTableEnd = -1;

// Name compared without regard to letter case.
const NameEntry* FindNameEntry(const NameEntry* table, const char* name);
const NameEntry* FindNameByValue(const NameEntry* table, std::int32_t value);
const NameEntry* FindEntryByKey(const NameEntry* table, std::int32_t key);
const NameEntry* FindNameByPair(const NameEntry* table, std::int32_t value, std::int32_t key);

// The quorum states of a member.
extern const NameEntry LocalStateTable[];
const char* LocalStateName(std::int32_t value);
const char* GetLocalStateName(std::int32_t value);

}  // namespace qk::logtools
