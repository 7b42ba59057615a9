/*
 * Hands the command line to VodezizaMain and returns its result as the exit status.
 */
#include "logtools/vodeziza/app.h"

int main(int argc, char** argv) { return qk::vodeziza::VodezizaMain(argc, argv); }
