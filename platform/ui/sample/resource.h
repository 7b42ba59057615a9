// Ids shared by the sample's resources and its code.
#define IDD_MAIN 100
#define IDD_WAIT 101
#define IDM_MAIN 200
#define IDM_PANE 201
#define IDD_START 300
#define IDD_NAME 301
#define IDD_DONE 302

// The scripted end-to-end test writes these ids, and the menu ids further down, as plain numbers
// (type 1001, menu 40003), so a renumbering here has to be repeated there.
#define IDC_COMMAND 1001
#define IDC_PANE 1002
#define IDC_ROWS 1003
#define IDC_PROGRESS 1004
#define IDC_STATUS 1005
#define IDC_WIZARD 1006
#define IDC_FILL 1007
#define IDC_NAME 3011
#define IDC_HELLO 3021

#define ID_FILE_SAVEAS 40001
#define ID_FILE_EXIT 40002
#define ID_EDIT_COPY 40003
#define ID_EDIT_SELECTALL 40004
#define ID_EDIT_CLEAR 40005
#define ID_TOOLS_FONT 40006
#define ID_TOOLS_FOLDER 40007
