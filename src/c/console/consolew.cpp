// console_launcher PROGRAM ARGUMENT [...]: starts PROGRAM with ARGUMENT in a console window
// of its own and ends at once. It is a GUI-subsystem program, so starting it opens no
// console for the launcher itself, and it prints nothing.
#include "ConsoleLaunch.h"

int main(int argc, char** argv) {
  ConsoleLaunch launch;
  if (!launch.prepare(argc, argv)) {
    return 1;
  }
  // Not waited for and not reported: the handles go with the launcher's end.
  launch.start();
  return 0;
}
