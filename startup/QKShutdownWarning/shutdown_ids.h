// The program's string table.
#pragma once

#define IDS_WILL_LACK_QUORUM 1
#define IDS_CAPTION 2
#define IDS_MAY_LOSE_DATA 4
#define IDS_PROVIDES_INTERNET 5
