#include "runtime/message_port.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/wait.h"

namespace korvanta {
namespace {

int indexOf(const PortMessage& message) { return std::get<Event>(message).object.get<int>(); }

TEST(MessagePort, DeliversInOrderOfPosting) {
  std::vector<int> received;
  ReceivePort port([&](PortMessage&& message) { received.push_back(indexOf(message)); });
  for (int i = 0; i < 1000; ++i) port.sendPort().post(Event(EventType::TEST_EVENT, i));
  ASSERT_TRUE(testing::waitUntil([&] { return received.size() == 1000; }));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(received[static_cast<size_t>(i)], i);
}

TEST(MessagePort, PostsToAClosedOrDestroyedPortAreDropped) {
  int received = 0;
  SendPort sender;
  {
    ReceivePort port([&](PortMessage&&) { ++received; });
    sender = port.sendPort();
    sender.post(Event(EventType::TEST_EVENT, 1));  // still waiting to leave when the port goes
  }
  sender.post(Event(EventType::TEST_EVENT, 2));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace korvanta
