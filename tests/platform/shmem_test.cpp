#include "platform/shmem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/testsupport.h"

namespace {

// A name of this test's own, so parallel tests and a running gateway never
// meet it.
std::string TestName() { return "/QOR_TEST_ShMem_" + std::to_string(getpid()); }

int ChildExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SharedMemory, SecondInstanceIsKeptOutAndOthersCanStopTheFirst) {
  testsupport::TempDir dir;
  const std::string name = TestName();
  const std::string lock = dir.File("SMSGW.INSTANCE");
  SharedMemoryBlock first;
  int err = -1;
  ASSERT_EQ(CreateSharedMemory(name.c_str(), lock.c_str(), &first, &err), SharedMemoryOk);
  EXPECT_EQ(err, 0);
  for (size_t i = 0; i < kSharedMemorySize; ++i) ASSERT_EQ(first.data[i], 0);
  first.data[1] = 1;  // web port settled

  // Another process trying to start as a second instance is refused and
  // leaves the first one's block alone; then, as an outside program, it
  // opens the block by name and requests a stop through byte 0.
  pid_t pid = fork();
  if (pid == 0) {
    SharedMemoryBlock second;
    int e = 0;
    if (CreateSharedMemory(name.c_str(), lock.c_str(), &second, &e) != SharedMemoryAlreadyActive) _exit(10);
    if (second.data != nullptr) _exit(11);
    SharedMemoryBlock outside;
    if (!OpenSharedMemory(name.c_str(), &outside)) _exit(12);
    if (outside.data[1] != 1) _exit(13);
    outside.data[0] = 1;
    CloseSharedMemory(&outside, false);
    _exit(0);
  }
  ASSERT_EQ(ChildExitStatus(pid), 0);
  EXPECT_EQ(first.data[0], 1);
  EXPECT_EQ(first.data[1], 1);

  // After an orderly close the name is gone: readers see the program as
  // stopped, and a new instance starts with a zeroed block.
  CloseSharedMemory(&first, true);
  SharedMemoryBlock reader;
  EXPECT_EQ(OpenSharedMemory(name.c_str(), &reader), 0);
  SharedMemoryBlock again;
  ASSERT_EQ(CreateSharedMemory(name.c_str(), lock.c_str(), &again, &err), SharedMemoryOk);
  EXPECT_EQ(again.data[0], 0);
  CloseSharedMemory(&again, true);
}

TEST(SharedMemory, AnInstanceThatCrashedDoesNotKeepTheNextOut) {
  testsupport::TempDir dir;
  const std::string name = TestName();
  const std::string lock = dir.File("MMSC.INSTANCE");
  pid_t pid = fork();
  if (pid == 0) {
    SharedMemoryBlock b;
    int e = 0;
    if (CreateSharedMemory(name.c_str(), lock.c_str(), &b, &e) != SharedMemoryOk) _exit(10);
    b.data[0] = 1;  // left behind by the crash
    raise(SIGKILL);
    _exit(11);
  }
  ASSERT_EQ(ChildExitStatus(pid), 128 + SIGKILL);
  // The block outlived its owner, but the lock did not.
  SharedMemoryBlock stale;
  ASSERT_EQ(OpenSharedMemory(name.c_str(), &stale), 1);
  EXPECT_EQ(stale.data[0], 1);
  CloseSharedMemory(&stale, false);
  SharedMemoryBlock next;
  int err = 0;
  ASSERT_EQ(CreateSharedMemory(name.c_str(), lock.c_str(), &next, &err), SharedMemoryOk);
  EXPECT_EQ(next.data[0], 0);  // zeroed at creation: no stale stop request
  CloseSharedMemory(&next, true);
}

}  // namespace
