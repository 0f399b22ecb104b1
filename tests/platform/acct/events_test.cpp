/*
 * Checks named events that let one thread or process wake another. An event is identified by a
 * kind and a link name, is created or opened under them, and holds a signal until one wait takes
 * it. The tests go from threads in one process, through the counting of handles, to a signal sent
 * by a forked child. The data folder set by the fixture matters there, because it carries the
 * signal between processes.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/platform/acct/acct_fixture.h"

namespace {

using InterfaceEvents = AcctTest;

TEST_F(InterfaceEvents, ASignalWakesOneWaitAndIsConsumed) {
  InterfaceEventHandle ev = CreateEventForInterface("SmppReceiveAsync", "Link A");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(WaitEventForInterface(ev, 0), 0);

  std::thread setter([] { EXPECT_EQ(SetEventForInterface("SmppReceiveAsync", "Link A"), 1); });
  // The 60 seconds are only an upper limit; the wait returns as soon as the thread signals,
  // whichever of the two comes first.
  EXPECT_EQ(WaitEventForInterface(ev, 60000), 1);
  setter.join();
  EXPECT_EQ(WaitEventForInterface(ev, 10), 0);  // auto-reset

  // A signal given before the wait is kept until then.
  ASSERT_EQ(SetEventForInterface("SmppReceiveAsync", "Link A"), 1);
  EXPECT_EQ(WaitEventForInterface(ev, 0), 1);
  CloseEventForInterface(ev);
}

TEST_F(InterfaceEvents, NamesOpenTheSameEvent) {
  // Opening never creates: without a prior create the result is null.
  EXPECT_EQ(OpenEventForInterface("SmppSubmitAsync", "L1"), nullptr);
  InterfaceEventHandle a = CreateEventForInterface("SmppSubmitAsync", "L1");
  InterfaceEventHandle b = CreateEventForInterface("SmppSubmitAsync", "L1");
  InterfaceEventHandle c = OpenEventForInterface("SmppSubmitAsync", "L1");
  InterfaceEventHandle other = CreateEventForInterface("SmppSubmitAsync", "L2");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, other);

  ASSERT_EQ(SetEventForInterface("SmppSubmitAsync", "L2"), 1);
  EXPECT_EQ(WaitEventForInterface(a, 0), 0);
  EXPECT_EQ(WaitEventForInterface(other, 0), 1);

  // The event lives while any handle is open.
  CloseEventForInterface(a);
  CloseEventForInterface(b);
  // This open succeeds and so takes a further handle, equal to c. That is why c is closed twice
  // below before the event is gone.
  EXPECT_NE(OpenEventForInterface("SmppSubmitAsync", "L1"), nullptr);
  CloseEventForInterface(c);
  CloseEventForInterface(c);
  EXPECT_EQ(OpenEventForInterface("SmppSubmitAsync", "L1"), nullptr);
  CloseEventForInterface(other);
  EXPECT_EQ(WaitEventForInterface(nullptr, 0), 0);
  CloseEventForInterface(nullptr);
}

TEST_F(InterfaceEvents, ASignalFromAnotherProcessArrives) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // The child is made before the event exists here, so it has none of its
  // own and signals through the data folder.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    close(go[1]);
    // The byte holds the child back until the parent has created the event. If the parent ends
    // early, read returns 0 and the child leaves with 2.
    if (read(go[0], &c, 1) != 1) _exit(2);
    _exit(SetEventForInterface("SmppReceiveAsync", "Link/B") == 1 ? 0 : 1);
  }
  close(go[0]);
  InterfaceEventHandle ev = CreateEventForInterface("SmppReceiveAsync", "Link/B");
  ASSERT_NE(ev, nullptr);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  EXPECT_EQ(WaitEventForInterface(ev, 60000), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The signal from the other process was used up by the one wait, as a local one would be.
  EXPECT_EQ(WaitEventForInterface(ev, 0), 0);
  CloseEventForInterface(ev);
}

}  // namespace
