// The library's one writer: its queue's order, a body that asks the queue from inside it, tasks
// that wait for it, and the tickets that keep a later removal's families out of earlier staged
// work.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/writer.h"
#include "support/test_app.h"

using glyphbarn_lib::library::Writer;

namespace {

TEST(Writer, BodiesRunOneAtATimeInTheOrderReceived) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i)
    writer.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);  // the queue is the only writer of `order`
      std::this_thread::yield();
      running.fetch_sub(1);
    });
  writer.run([] {});  // received last: runs after all of them
  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
}

TEST(Writer, RunFromInsideTheQueueRunsAtOnceAndResultsAndFaultsReachTheCaller) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  EXPECT_FALSE(writer.in_queue());
  // Waiting for the queue from inside it would never end.
  EXPECT_EQ(writer.run([&] { return writer.run([&] { return writer.in_queue() ? 7 : 0; }) + 1; }), 8);
  EXPECT_THROW(writer.run([]() -> int { throw std::runtime_error("refused"); }), std::runtime_error);
  writer.post([] { throw std::runtime_error("logged, not propagated"); });
  EXPECT_EQ(writer.run([] { return 1; }), 1);  // the queue goes on after a fault
}

TEST(Writer, MoreWaitingTasksThanWorkersDoNotStarveTheQueue) {
  gbtest::TestApp app;  // four workers
  Writer writer(app.runtime());
  constexpr int kTasks = 16;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i)
    app.runtime().spawn([&] {
      writer.run([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      if (++done == kTasks) all.set_value();
    });
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Staged work sees the removals received after its place, and only those; once no staged work
// received before a removal is open, the removal is forgotten.
TEST(Writer, TicketsSeeTheRemovalsReceivedAfterThem) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  auto open = [&] {
    std::promise<Writer::Ticket> place;
    auto ticket = place.get_future();
    writer.post_staged([&place](Writer::Ticket t) { place.set_value(t); });
    return ticket.get();
  };
  using Names = std::set<std::string>;
  writer.run([&] { writer.note_removed({"Before"}); });  // nothing open: nothing to remember
  const Writer::Ticket first = open();
  writer.run([&] { writer.note_removed({"Alpha Sans"}); });
  const Writer::Ticket second = open();
  writer.run([&] { writer.note_removed({"BETA"}); });
  struct Case {
    Writer::Ticket ticket;
    Names removed;
  };
  for (const Case& c : {Case{first, {"alpha sans", "beta"}}, Case{second, {"beta"}}, Case{0, {}}})
    EXPECT_EQ(writer.run([&] { return writer.removed_since(c.ticket); }), c.removed) << c.ticket;
  writer.release(first);
  EXPECT_EQ(writer.removed_since(second), Names{"beta"});
  writer.release(second);
  const Writer::Ticket third = open();
  EXPECT_EQ(writer.removed_since(third), Names{});
  writer.release(third);
}

}  // namespace
