/*
 * Finds a row in a name table by name, value, key, or value and key together. The finders share
 * one linear scan, differ just in the match test they pass to it, and end on the closing row when
 * nothing matches, so the state-name functions read the name straight from the result.
 */
#include "logtools/common/names.h"

#include <cctype>

namespace qk::logtools {

namespace {
// Comparing the two stopping characters makes a prefix differ: "norma" ends where "NORMAL" still
// has an L.
bool EqualNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The closing key is tested before the match, so an ordinary row must not have key -1: it would
// end the scan there.
template <typename Match>
const NameEntry* Scan(const NameEntry* table, Match match) {
  const NameEntry* row = table;
  for (; row->key != kNameTableEnd; ++row)
    if (match(*row)) return row;
  return row;
}
}  // namespace

const NameEntry* FindNameEntry(const NameEntry* table, const char* name) {
  return Scan(table, [&](const NameEntry& e) { return EqualNoCase(e.name, name); });
}
const NameEntry* FindNameByValue(const NameEntry* table, std::int32_t value) {
  return Scan(table, [&](const NameEntry& e) { return e.value == value; });
}
const NameEntry* FindEntryByKey(const NameEntry* table, std::int32_t key) {
  return Scan(table, [&](const NameEntry& e) { return e.key == key; });
}
const NameEntry* FindNameByPair(const NameEntry* table, std::int32_t value, std::int32_t key) {
  return Scan(table, [&](const NameEntry& e) { return e.value == value && e.key == key; });
}

const NameEntry LocalStateTable[] = {
    {"NOQUORUM", 0, 0},   {"LOSINGQUORUM", 1, 0},
    {"GAININGQUORUM", 2, 0}, {"NORMAL", 3, 0},
    {"SHUTDOWN", 4, 0},   {"LRCEMPTY", 5, 0},
    {"HALTING", 6, 0},    {"WAITSQ", 7, 0},
    {"SQSTART", 8, 0},    {"DOIT", 9, 0},
    {"QUIESCENT", 10, 0}, {"REBUILDING", 11, 0},
    {"TIDYING", 12, 0},   {"*unknown local state*", -1, kNameTableEnd},
};

const char* LocalStateName(std::int32_t value) { return FindNameByValue(LocalStateTable, value)->name; }
const char* GetLocalStateName(std::int32_t value) { return LocalStateName(value); }

}  // namespace qk::logtools
