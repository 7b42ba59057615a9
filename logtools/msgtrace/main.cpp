/*
 * Hands the command line to MsgTraceMain and exits with its status.
 */
#include "logtools/msgtrace/app.h"

int main(int argc, char** argv) { return qk::msgtrace::MsgTraceMain(argc, argv); }
