// Product status codes the log tools meet, and the tools' own codes.
#pragma once
#include <cstdint>

namespace qk::logtools {

inline constexpr std::uint32_t QKSTATUS_SUCCESS = 0;
inline constexpr std::uint32_t QKSTATUS_OUT_OF_MEMORY = 0xE666000Cu;
inline constexpr std::uint32_t QKSTATUS_TOO_BIG = 0xE6660045u;
inline constexpr std::uint32_t QKSTATUS_QKOG_FAILED = 0xE66600AEu;
inline constexpr std::uint32_t QKSTATUS_BAD_TLV_SIG = 0xE66600B9u;
inline constexpr std::uint32_t QKSTATUS_PARTIAL_TLV = 0xA66600BAu;
inline constexpr std::uint32_t QKSTATUS_TLV_TOO_BIG = 0xE66600BBu;
inline constexpr std::uint32_t QKSTATUS_VALUE_TOO_BIG = 0xE66600BCu;
inline constexpr std::uint32_t QKSTATUS_END_OF_TLV = 0xE66600BDu;
inline constexpr std::uint32_t QKSTATUS_WRONG_TAG = 0xE66600BEu;
inline constexpr std::uint32_t QKSTATUS_FORMATTED_TOO_BIG = 0xE66600C2u;
inline constexpr std::uint32_t QKSTATUS_BAD_MAGIC = 0xE66600C9u;
inline constexpr std::uint32_t QKSTATUS_BAD_FILEVER = 0xE66600CAu;
inline constexpr std::uint32_t QKSTATUS_EMPTY_FILE = 0xE66600CBu;

// Tool codes shared by the listers; each lister has its own texts.
inline constexpr std::uint32_t QKTOOL_BAD_MAGIC = 0x0EEE0000u;
inline constexpr std::uint32_t QKTOOL_BAD_VERSION = 0x0EEE0001u;
inline constexpr std::uint32_t QKTOOL_BAD_RECORD = 0x0EEE0002u;

}  // namespace qk::logtools
