/*
 * Hands the command line to LogListerMain, whose result becomes the exit status.
 */
#include "logtools/loglister/app.h"

int main(int argc, char** argv) { return qk::loglister::LogListerMain(argc, argv); }
