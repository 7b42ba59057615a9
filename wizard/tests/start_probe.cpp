// Runs CNSGUtil::StartProxyResolver from wherever it was copied to, so the
// process layer looks for the resolver only beside it; exit 10 for a
// success, 20 for a failure. The trace goes to the file given as argument.
#include "CNSGUtil.h"
#include "QKTrace.h"

int main(int argc, char** argv) {
  if (argc > 1) QKTracefile::Init(argv[1], 0, 1);
  const int result = CNSGUtil::StartProxyResolver() ? 10 : 20;
  QKTracefile::Close();
  return result;
}
