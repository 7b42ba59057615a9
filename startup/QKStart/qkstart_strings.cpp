// The starter's string table.
#include "platform/ui/strings.h"

namespace {

// Ids 161 to 172 must stay equal to the constants in startutils.h, since ShowMessage looks texts
// up by number. It fills %1 with the product name and %2 with the caller's argument, so entry 166
// gets the log path and 172 the device path. Before the inserts are filled in, a caption may take
// 128 characters and a text 512.
const qk::ui::ResourceString kStrings[] = {
    {161,
     "QKStart starts the %1 software.\r\n\r\nStart options are:\r\n-disable  (disables autostart of core "
     "software)\r\n-enable  (enables autostart of core software)\r\n-setup  (prompts for enable/disable)\r\n-auto  "
     "(starts %1 and performs safety detection)  \r\n-help  (this message)\r\n\r\nOther QKStart options are:\r\n"
     "-nobat  (skips running QKload.bat)\r\n-symload  (runs batch file only)\r\n<name>  (loads VXD named <name> "
     "only)\r\n\r\n"},
    {162,
     "A previous attempt to start %1 resulted in a \r\nsystem failure. Starting %1 again might result \r\nin "
     "another system failure. \r\n\r\nIf this is the first occurrence of this problem, \r\ntry starting %1 to see "
     "if the error reappears.\r\nIf you choose to not restart %1, this message \r\nwill reappear when you restart "
     "your system.\r\n\r\nDo you wish to start %1?\r\n\r\n"},
    {163, "%1 Start Safety Check"},
    {164, "%1 System Start"},
    {165, "QKStart is already running."},
    {166, "%1 startup failed. \r\n\r\nSee the log file for more details:\r\n%2\r\n\r\n"},
    {167, "%1 startup failed. \r\n\r\nNo log file could be written.\r\n\r\n"},
    {168, "Do you want %1 to start \r\nwhenever the system is booted? \r\n\r\n"},
    {169, "Unable to enable %1 autostart \r\n\r\n"},
    {170, "Unable to disable %1 autostart \r\n\r\n"},
    {171, "A VXD name can be no longer than eight characters \r\n\r\n"},
    {172, "Unable to load VXD %2 \r\n\r\n"},
};

}  // namespace

namespace qk::startup {
// Must run before the first ShowMessage, which would otherwise find no string and show "UNKNOWN"
// and "UNKNOWN MESSAGE"; main therefore calls it first.
void RegisterStartStrings() { ui::RegisterStringTable(kStrings); }
}  // namespace qk::startup
