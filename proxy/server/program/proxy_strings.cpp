// The program's string table.
#include "platform/ui/strings.h"

namespace {

// Texts looked up by id from the error boxes. InitInstance shows 104 when Winsock does not start
// and 57605 when it offers fewer than 100 sockets. ParseCommandLine shows 129 for missing quotes
// or an empty name, 131 for a name over 256 characters, 130 for an entry RAS does not know and 132
// for other RAS errors, whose code fills %1!d!. An id changed here must change at those calls too.
const qk::ui::ResourceString kStrings[] = {
    {104, "The Windows Sockets subsystem could not be started.\n\nThe Pelmor98 Proxy Server cannot continue."},
    {128, "Pelmor98 Proxy Server\n\nProxy\nProxy Files (*.qxv)\n.QXV\nQKProxyServer.Document\nProxy Document"},
    {129,
     "Command line usage error - the proper syntax is:\n\n qkproxyserver.exe [-{s | S}] [-{d | D} "
     "\"<Dialup Connection Name>\"]\n\n-s or -S : Show User Interface\n-d or -D : Use PPP Dialup Network "
     "Connection (vs LAN IP connection)\n\nNote: The Dialup Connection Name is not case sensitive.  The double "
     "quotes are mandatory."},
    {130,
     "Unknown dialup network connection name.  The entry could not be located.\n\nThe Pelmor98 Proxy Server "
     "cannot continue.  Please specify a valid name and retry."},
    {131,
     "Invalid dialup network connection name.  The name is too long.\n\nThe Pelmor98 Proxy Server cannot "
     "continue.\n\nPlease specify a valid name and retry."},
    {132,
     "Unexpected error (%1!d!) occurred when trying to check the existence of the specified dialup network "
     "connection name.\n\nThe Pelmor98 Proxy Server cannot continue."},
    {57605,
     "Warning: Your Window Socket subsystem will allow less than 100 sockets to be opened at a time.  This limit "
     "may be too low for the Pelmor98 Proxy Server depending on how much it is used.  Please reconfigure your "
     "socket subsystem and raise this limit. "},
};

}  // namespace

namespace qk::proxy {
// The table is a static array, so its entries last as long as the program.
void RegisterProxyStrings() { qk::ui::RegisterStringTable(kStrings); }
}  // namespace qk::proxy
