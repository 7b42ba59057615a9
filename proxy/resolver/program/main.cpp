// QKProxyResolver: the application object and the program's entry.
#include "CQKProxyResolver.h"

namespace {
CQKProxyResolver theApp;
}

int main() { return qk::ui::RunApplication(theApp); }
