// Ids shared by program.rc and the test.
#pragma once
#define IDD_SETTINGS 201
#define IDC_NAME 1001
#define IDC_HIDDEN (IDC_NAME + 1)
#define IDM_MAIN 200
#define ID_FILE_EXIT 40002
#define IDS_SHARED 57345
