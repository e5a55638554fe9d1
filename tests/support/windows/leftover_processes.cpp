// Every test program on Windows puts itself, and so everything it starts, in
// a job that is closed, and its processes ended, when the program ends. Some
// tests leave a process running on purpose (a grandchild of a batch file
// whose cmd.exe was ended, a released child); without the job it would
// outlive the test, and under Wine it would also keep the test's error
// output open (a Windows process there inherits its starter's descriptor 2),
// so the test runner would wait for it.
#include <windows.h>

namespace {

const bool kInJob = [] {
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // The handle stays open until the program ends: its closing ends the job.
  return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
         ::AssignProcessToJobObject(job, ::GetCurrentProcess());
}();

}  // namespace
