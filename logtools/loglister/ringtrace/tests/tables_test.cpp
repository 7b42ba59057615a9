// The op, field, status and enumeration tables: complete, well formed and
// consistent with each other.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "logtools/loglister/ringtrace/rtdecode.h"
#include "logtools/loglister/ringtrace/rtnames.h"
#include "logtools/loglister/ringtrace/rtops.h"

namespace qk::ringtrace {
namespace {

TEST(RingTraceOpTables, FamiliesAreContiguousAndComplete) {
  struct Expect {
    std::uint32_t first, last;
    std::size_t rows;
  };
  const Expect expect[kRtFamilyCount] = {
      {0x5400, 0x548B, 140}, {0x5500, 0x5549, 74}, {0x5600, 0x561A, 27}, {0x5700, 0x5772, 115}, {0x5800, 0x5803, 4}};
  std::size_t total = 0;
  for (std::size_t f = 0; f < kRtFamilyCount; ++f) {
    const RtOpFamily& fam = kRtFamilies[f];
    EXPECT_EQ(fam.first, expect[f].first);
    EXPECT_EQ(fam.last, expect[f].last);
    // This must stop the test, since the loop below indexes rows by the expected count and could
    // run past a shorter table. For the first family, 0x548B - 0x5400 + 1 is 140.
    ASSERT_EQ(fam.last - fam.first + 1, expect[f].rows);
    // The high byte of an op identifies its family, so 0x57 has to belong to the family that
    // starts at 0x5700.
    EXPECT_EQ(fam.first >> 8, fam.high);
    for (std::uint32_t i = 0; i < expect[f].rows; ++i) {
      // Lookup by op - first works only while each row sits at its own offset. An inserted or
      // missing row would shift the names of those after it.
      EXPECT_EQ(fam.rows[i].op, fam.first + i) << "row " << i << " of family " << std::hex << fam.first;
      ++total;
    }
  }
  EXPECT_EQ(total, 360u);
}

TEST(RingTraceOpTables, EveryOpHasANameAndASoundLayout) {
  std::set<std::uint32_t> special;
  std::size_t entries = 0;
  for (const RtOpFamily& fam : kRtFamilies) {
    for (std::uint32_t op = fam.first; op <= fam.last; ++op) {
      const RtOpInfo& row = fam.rows[op - fam.first];
      SCOPED_TRACE(testing::Message() << std::hex << op << " " << row.name);
      EXPECT_NE(row.name, nullptr);
      EXPECT_GT(std::string(row.name).size(), 0u);
      EXPECT_LE(row.direction, kRtEvent);
      // An empty string means the layout has no error.
      EXPECT_EQ(RtLayoutError(row), "");
      // A layout that begins with '@' belongs to an op with its own rules. The set below pins
      // these to three ops of the first family and the whole 0x58 family.
      if (row.layout[0] == '@') special.insert(op);
      entries += RtLayoutEntryCount(row);
    }
  }
  EXPECT_EQ(special, (std::set<std::uint32_t>{0x5402, 0x5404, 0x5417, 0x5800, 0x5801, 0x5802, 0x5803}));
  // All operands but those of the seven ops with their own rules (14), the
  // owner part of RcsCsState counted as its two operands.
  EXPECT_EQ(entries, 1098u);
}

TEST(RingTraceOpTables, LayoutErrorsAreCaught) {
  // Apart from the first, these begin with a valid object, so the fault lies in what follows. A u8
  // has bits 0 to 7, which 0-9 exceeds, and the last range runs backwards.
  const char* bad[] = {
      "size",                    // no object first
      "[ctx]; nosuchfield",      // unknown field
      "[ctx]; [nokind]",         // unknown kind
      "[ctx]; status u32x",      // unknown width
      "[ctx]; qkaddr",           // a 16-byte field read as u32
      "[ctx]; status 16 bytes",  // a u32 field read as 16 bytes
      "[ctx]; u8 {am bits 0-9}", // beyond the byte
      "[ctx]; ?nothing retries", // condition on no operand
      "[ctx]; u8 {am bits 3-1}",
  };
  for (const char* layout : bad) {
    // The op, name and direction are the same for each layout, so just the layout string varies
    // between the cases.
    RtOpInfo row{0x5400, "x", kRtEntry, layout};
    EXPECT_NE(RtLayoutError(row), "") << layout;
  }
}

TEST(RingTraceOpTables, EntryAndExitPairsShareTheirName) {
  // An exit row directly after an entry row of the same name is the usual shape.
  std::size_t pairs = 0;
  for (const RtOpFamily& fam : kRtFamilies) {
    // Starting at 1 gives each row a predecessor, and comparing inside one family keeps a pair
    // from spanning two.
    for (std::uint32_t i = 1; i <= fam.last - fam.first; ++i) {
      const RtOpInfo& a = fam.rows[i - 1];
      const RtOpInfo& b = fam.rows[i];
      if (a.direction == kRtEntry && b.direction == kRtExit && std::string(a.name) == b.name) ++pairs;
    }
  }
  // This is a lower bound, so adding or renaming a few ops does not break the test.
  EXPECT_GT(pairs, 100u);
}

TEST(RingTraceOpTables, FindOpInfo) {
  EXPECT_STREQ(RtFindOpInfo(0)->name, "***the end***");
  EXPECT_STREQ(RtFindOpInfo(0x540B)->name, "Flush");
  EXPECT_EQ(RtFindOpInfo(0x540B)->direction, kRtEntry);
  EXPECT_STREQ(RtFindOpInfo(0x548B)->name, "UnmarshalPoFailed");
  // One past a family's last op must find the closing row and not run into the next table; 0x5773
  // and 0x5804 test the same edge. The result can be dereferenced here because an unknown op gets
  // a row too, one with the event direction.
  EXPECT_STREQ(RtFindOpInfo(0x548C)->name, "***BOGUS OP***");
  EXPECT_STREQ(RtFindOpInfo(0x5772)->name, "WriteFile");
  EXPECT_STREQ(RtFindOpInfo(0x5773)->name, "***BOGUS OP***");
  EXPECT_STREQ(RtFindOpInfo(0x5803)->name, "***Dropped Event; was too long***");
  EXPECT_STREQ(RtFindOpInfo(0x5804)->name, "***BOGUS OP***");
  EXPECT_STREQ(RtFindOpInfo(0x9001)->name, "***BOGUS OP***");
  EXPECT_EQ(RtFindOpInfo(0x9001)->direction, kRtEvent);
  EXPECT_STREQ(RtDirectionText(kRtEntry), ">> ");
  EXPECT_STREQ(RtDirectionText(kRtExit), "<< ");
  EXPECT_STREQ(RtDirectionText(kRtEvent), "   ");
}

TEST(RingTraceFieldTable, RowsAndFormatters) {
  ASSERT_EQ(kRtFieldDescCount, 164u);
  // The pointer list has one more element than the table has rows, a null that ends it.
  EXPECT_EQ(kRtFieldDescList[kRtFieldDescCount], nullptr);
  std::map<RtFormatter, int> byFormatter;
  std::map<std::string, int> names;
  for (std::size_t i = 0; i < kRtFieldDescCount; ++i) {
    // List and table share one order, so an index into either names the same field.
    EXPECT_EQ(kRtFieldDescList[i], &kRtFieldDescs[i]);
    ++byFormatter[kRtFieldDescs[i].format];
    ++names[kRtFieldDescs[i].name];
    if (kRtFieldDescs[i].format == RtFormatEnum) {
      // The enum formatter takes its names from the row, so such a row must have a table.
      EXPECT_NE(kRtFieldDescs[i].names, nullptr) << kRtFieldDescs[i].name;
    }
  }
  // These twelve counts add up to 164, the number of rows, so no row uses a formatter that is not
  // listed here.
  EXPECT_EQ(byFormatter[RtFormatHex64], 4);
  EXPECT_EQ(byFormatter[RtFormatDecimal], 4);
  EXPECT_EQ(byFormatter[RtFormatBool], 15);
  EXPECT_EQ(byFormatter[RtFormatQkid], 14);
  EXPECT_EQ(byFormatter[RtFormatQkaddr], 5);
  EXPECT_EQ(byFormatter[RtFormatText], 11);
  EXPECT_EQ(byFormatter[RtFormatEngineStatus], 3);
  EXPECT_EQ(byFormatter[RtFormatFsStatus], 1);
  EXPECT_EQ(byFormatter[RtFormatRef], 2);
  EXPECT_EQ(byFormatter[RtFormatEnum], 18);
  EXPECT_EQ(byFormatter[RtFormatLocalState], 1);
  EXPECT_EQ(byFormatter[RtFormatHex], 86);

  std::set<std::string> twice;
  for (const auto& [n, c] : names)
    if (c > 1) twice.insert(n);
  // Nine names occur more than once, and a plain lookup by name cannot tell their rows apart; the
  // nth argument does.
  EXPECT_EQ(twice, (std::set<std::string>{"famMemberId", "famState", "ld", "lda", "Length", "pages", "Flags", "nonce",
                                          "size"}));
  // The second row of a repeated name is the one that differs.
  EXPECT_EQ(RtFindFieldDesc("famState", 1)->format, RtFormatHex);
  EXPECT_EQ(RtFindFieldDesc("famState", 2)->format, RtFormatEnum);
  EXPECT_EQ(RtFindFieldDesc("Length", 2)->format, RtFormatHex64);
  EXPECT_EQ(RtFindFieldDesc("pages", 2)->format, RtFormatBool);
  // This mark on the second row is what makes the value show as ref or deref.
  EXPECT_EQ(RtFindFieldDesc("ld", 2)->reference, 1);
  EXPECT_EQ(RtFindFieldDesc("lda", 2)->reference, 1);
  EXPECT_EQ(RtFindFieldDesc("ld", 1)->kind, RtObjKind::kLd);
  EXPECT_EQ(RtFindFieldDesc("qkfs", 1)->kind, RtObjKind::kNone);
  // Fields marked low16 are looked up by the low half of their value, so 0x10011 finds the name of
  // 0x11.
  EXPECT_TRUE(RtFindFieldDesc("cleanTag")->low16);
  EXPECT_TRUE(RtFindFieldDesc("famMsgOpCode")->low16);
  EXPECT_FALSE(RtFindFieldDesc("am")->low16);
  EXPECT_EQ(RtFindFieldDesc("nosuch"), nullptr);
  // Asking for a third row of a name that has two gives null, the same as an unknown name.
  EXPECT_EQ(RtFindFieldDesc("size", 3), nullptr);
}

TEST(RingTraceFieldTable, ObjectKinds) {
  const char* names[] = {"qkfs", "ctx", "fam", "fmgr", "ld", "lda", "rcs"};
  for (std::size_t i = 0; i < kRtObjKindCount; ++i) {
    EXPECT_STREQ(kRtObjKinds[i].name, names[i]);
    // A kind's value is its index in the table, so reordering either one alone would give objects
    // the wrong name.
    EXPECT_EQ(static_cast<std::size_t>(kRtObjKinds[i].kind), i);
  }
}

// Checks one status table together with its lookup. The row just past the counted ones is the
// closing row, whose name is the answer for a code that is not found.
void CheckStatusTable(const RtStatusName* table, std::size_t rows, std::uint32_t facility,
                      const char* (*lookup)(std::uint32_t)) {
  EXPECT_STREQ(table[rows].name, "UnknownStatus");
  EXPECT_EQ(table[rows].code, 0xFFFFFFFFu);
  EXPECT_EQ(table[0].code, 0u);
  for (std::size_t i = 0; i < rows; ++i) {
    SCOPED_TRACE(table[i].name);
    if (i > 0) {
      // The low halves must rise strictly, which also rules out duplicates. Row 0 is success and
      // has no facility, so these checks start with the next row.
      EXPECT_LT(table[i - 1].code & 0xFFFF, table[i].code & 0xFFFF);
      // For 0xE6660045 the upper half is 0xE666, and masking off its top digit leaves the facility
      // 0x666.
      EXPECT_EQ((table[i].code >> 16) & 0xFFF, facility);
      EXPECT_NE(table[i].code & 0x20000000u, 0u);
    }
    // Looking up each row's full code must come back to that row's name.
    EXPECT_STREQ(lookup(table[i].code), table[i].name);
  }
  EXPECT_STREQ(lookup(0xFFFFFFFFu), "UnknownStatus");
}

TEST(RingTraceStatusNames, TablesComeBackByCode) {
  CheckStatusTable(kEngineStatusTable, kEngineStatusRows, 0x666, EngineStatusName);
  CheckStatusTable(kFsStatusTable, kFsStatusRows, 0x777, FsStatusName);
  EXPECT_STREQ(EngineStatusName(0), "QKSTATUS_SUCCESS");
  EXPECT_STREQ(FsStatusName(0), "QKFS_STATUS_SUCCESS");
  EXPECT_STREQ(EngineStatusName(0xE6660045u), "QKSTATUS_TOO_BIG");
  EXPECT_STREQ(EngineStatusName(0xE6660004u), "UnknownStatus");
  // The same code is tried in both tables: 0xE7770003 is known to the file system's and not to the
  // engine's.
  EXPECT_STREQ(EngineStatusName(0xE7770003u), "UnknownStatus");
  EXPECT_STREQ(FsStatusName(0xE7770003u), "QKFS_INVALID_OPERATION");
  EXPECT_STREQ(FsStatusName(0xE6660045u), "UnknownStatus");
  EXPECT_STREQ(EngineStatusName(0xE6660115u), "QKSTATUS_SMN_RECORDED_TOO_LATE");
  EXPECT_STREQ(FsStatusName(0xE777006Au), "QKFS_STATUS_MAX");
  // The severity bits are part of the code.
  EXPECT_STREQ(EngineStatusName(0x66660045u), "UnknownStatus");
}

TEST(RingTraceEnumNames, TablesComeBackByValue) {
  struct Expect {
    const char* table;
    std::size_t rows;
    const char* closing;
  };
  // The row counts leave out the closing row of each table. They add up to the 92 checked at the
  // end.
  const Expect expect[kEnumTableCount] = {
      {"action", 20, "*unknown PLR action*"},
      {"access mode", 11, "AM_*BOGUS*"},
      {"RcsAvail", 4, "Invalid_RcsAvailable_Value"},
      {"qktype", 3, "invalid QKaddr type"},
      {"cleanTag", 3, "invalid_GrdVal_type"},
      {"cs", 7, "Invalid_CS_Value"},
      {"grdVal", 3, "invalid GrdVal type"},
      {"objId", 10, "*unknown objIdSubsystem*"},
      {"cached", 4, "invalid DPageCached type"},
      {"phase", 4, "Invalid_PHASE_Value"},
      {"rn", 4, "Invalid_RN_Value"},
      {"famState", 3, "UNKNOWN"},
      {"famMsgOpCode", 12, "Invalid OpCode"},
      {"fmgrState", 4, "UNKNOWN"},
  };
  std::size_t total = 0;
  for (std::size_t t = 0; t < kEnumTableCount; ++t) {
    SCOPED_TRACE(expect[t].table);
    EXPECT_STREQ(kEnumTables[t].name, expect[t].table);
    const NameEntry* rows = kEnumTables[t].rows;
    std::size_t n = 0;
    // The closing row is recognized by its key, not by its value or name, so n ends up as its
    // index.
    while (rows[n].key != logtools::kNameTableEnd) {
      // Row addresses are compared, so two rows with the same value would fail here: the lookup
      // can return just one of them.
      EXPECT_EQ(logtools::FindNameByValue(rows, rows[n].value), &rows[n]) << rows[n].name;
      ++n;
    }
    EXPECT_EQ(n, expect[t].rows);
    EXPECT_STREQ(rows[n].name, expect[t].closing);
    EXPECT_EQ(rows[n].value, -1);
    // No table has a row for 1000, so the lookup falls through to the closing row instead of
    // returning null.
    EXPECT_STREQ(logtools::FindNameByValue(rows, 1000)->name, expect[t].closing);
    total += n;
  }
  EXPECT_EQ(total, 92u);
  EXPECT_STREQ(logtools::FindNameByValue(kQkTypeNames, 2)->name, "invalid");
  // The table holds 16-bit values, which is why the cleanTag field has to be cut to its low half
  // before the lookup.
  EXPECT_STREQ(logtools::FindNameByValue(kCleanTagNames, 0xAAAD)->name, "dirtyTag");
  EXPECT_STREQ(logtools::FindNameByValue(kFamMsgOpCodeNames, 38)->name, "OP_SHUTDOWN_NOTIFY");
  // Zero is not a listed value here, so it gets the closing name like an unknown number.
  EXPECT_STREQ(logtools::FindNameByValue(kObjIdNames, 0)->name, "*unknown objIdSubsystem*");
}

}  // namespace
}  // namespace qk::ringtrace
