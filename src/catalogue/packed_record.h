// A HeaderRecord packed small for keeping in memory. A record of the list
// is mostly runs of one byte (the "." fill of its item text, zeros), so
// each run of three or more equal bytes shrinks to two; a typical record of
// 3408 bytes packs into some 300.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/header_record.h"

namespace sqv64 {

std::string PackRecord(const HeaderRecord& record);

// Unpacks what PackRecord made into `record`; false, with `record`
// meaningless, when `packed` is anything else.
bool UnpackRecord(std::string_view packed, HeaderRecord& record);

}  // namespace sqv64
