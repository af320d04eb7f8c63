#pragma once

#ifndef _WIN32
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#endif

#include "sanitizers.h"

namespace zelk::testing {

#ifndef _WIN32

// How a child ended: its exit status, or minus the signal that killed it.
struct ChildEnd {
  int status = 0;
  int signal = 0;
  bool Exited(int expected) const { return signal == 0 && status == expected; }
};

// Runs body in a forked child, whose result becomes its exit status; nothing of the child's
// (its memory, its limits, its user) reaches the test.
template <class Body>
ChildEnd RunInChild(Body&& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  ChildEnd end{-1, 0};
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return end;
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

// The address space in use now, from the kernel's own count.
inline uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Lets the process grow by at most room bytes of address space from now on.
inline bool LimitAddressSpace(uint64_t room) {
  const uint64_t limit = AddressSpaceInUse() + room;
  const rlimit value{limit, limit};
  return setrlimit(RLIMIT_AS, &value) == 0;
}

// Becomes the unprivileged user nobody when running as root, so that permissions count.
inline bool BecomeNobody() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

#endif

}  // namespace zelk::testing
