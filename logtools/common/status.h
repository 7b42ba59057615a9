// Product status codes the log tools meet, and the tools' own codes.
#pragma once
#include <cstdint>

namespace qk::logtools {

enum : std::uint32_t {
  QKSTATUS_SUCCESS = 0,
  QKSTATUS_OUT_OF_MEMORY = 0xE666000Cu,
  QKSTATUS_TOO_BIG = 0xE6660045u,
  QKSTATUS_QKOG_FAILED = 0xE66600AEu,
  QKSTATUS_BAD_TLV_SIG = 0xE66600B9u,
  QKSTATUS_PARTIAL_TLV = 0xA66600BAu,
  QKSTATUS_TLV_TOO_BIG = 0xE66600BBu,
  QKSTATUS_VALUE_TOO_BIG = 0xE66600BCu,
  QKSTATUS_END_OF_TLV = 0xE66600BDu,
  QKSTATUS_WRONG_TAG = 0xE66600BEu,
  QKSTATUS_FORMATTED_TOO_BIG = 0xE66600C2u,
  QKSTATUS_BAD_MAGIC = 0xE66600C9u,
  QKSTATUS_BAD_FILEVER = 0xE66600CAu,
  QKSTATUS_EMPTY_FILE = 0xE66600CBu,
};

// Tool codes shared by the listers; each lister has its own texts.
enum : std::uint32_t {
  QKTOOL_BAD_MAGIC = 0x0EEE0000u,
  QKTOOL_BAD_VERSION = 0x0EEE0001u,
  QKTOOL_BAD_RECORD = 0x0EEE0002u,
};

}  // namespace qk::logtools
