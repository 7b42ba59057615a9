// Setup's own resource ids and the library texts it shows.
#pragma once

// Every number in both groups must be distinct, since a text is looked up by its number alone.
#define IDS_DESKTOP_TITLE        102
#define IDS_INIT_FAILED          103
#define IDS_INSTALL_FAILED       104
#define IDS_UNINSTALL_FAILED     105
#define IDS_APP_TITLE            57344
#define IDS_REINSTALL_FAILED     57346
#define IDS_RESTART_NOT_DONE     57355
#define IDS_CLOSE                57357
#define IDS_UPGRADE_QUESTION     57365
#define IDS_NEWER_INSTALLED      57366
#define IDS_JOIN_QUESTION        57378
// InitInstance picks this title on an NT server and IDS_DESKTOP_TITLE elsewhere.
#define IDS_SERVER_TITLE         57381
#define IDS_INF_ERROR            57383
#define IDS_INF_MISSING          57384
#define IDS_LDC_TOO_LARGE        57385
#define IDS_BATCH_NO_UPGRADE     57386

// Texts of the installation library.
#define IDS_DEFAULT_POOL         502
#define IDS_SETUP_CAPTION        519
#define IDS_REMOVE_QUESTION      520
#define IDS_SEARCHING_POOLS      525
#define IDS_CHECKING_SYSTEM      533
#define IDS_DOMAIN_SECURITY      1058
// Shown by the batch modes and the interactive setup alike, each then ending with exit code 1.
#define IDS_NOT_ADMINISTRATOR    1071
