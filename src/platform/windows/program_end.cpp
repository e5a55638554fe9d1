// The end of the program from outside on Windows. TerminateProcess, a crash,
// the end of a job the host put the program in and a closed console all end
// it without running any code of ours; what must not outlive it lives in the
// job objects of the KillTree children, which end their trees when their
// last handle closes with the program (see Child::start).
#include "platform/process.h"

namespace zur::platform {

void end_children_with_the_program() {}

}  // namespace zur::platform
