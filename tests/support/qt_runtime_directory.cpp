// Linked into every test program that starts Qt: Qt's runtime directory (XDG_RUNTIME_DIR) is a
// temporary directory of the program's own, made before main() and removed when the program
// ends. Without one, Qt makes /tmp/runtime-USER and leaves it there. Processes the program
// starts inherit it; a forked child that ends with _exit() leaves it to the program.
#include "scratch_directory.h"

#include <cstdlib>

namespace {

class QtRuntimeDirectory {
  public:
    QtRuntimeDirectory() { setenv("XDG_RUNTIME_DIR", directory_.path().c_str(), 1); }

  private:
    rail::test::ScratchDirectory directory_;
};

const QtRuntimeDirectory runtime_directory;

} // namespace
