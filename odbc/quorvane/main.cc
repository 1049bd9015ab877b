// Quorvane [folder]: the rules viewer, opening `folder` as its rules
// directory when one is given.
#include "odbc/quorvane/quorvane.h"

int main(int argc, char** argv) {
  CQuorvaneApp theApp(argc, argv);
  if (!theApp.InitInstance()) return 1;
  return theApp.exec();
}
